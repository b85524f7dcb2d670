// Byte transports under a link's data path: a connected socket, or bytes in
// memory (the decoder's fuzzer and tests read through those without a socket).
#pragma once

#include <stddef.h>
#include <stdint.h>

class Channel {
public:
    // What Receive gives when it stopped waiting because the stop descriptor
    // became readable.
    static constexpr long kStopped = -2;

    virtual ~Channel() {}
    // Bytes received (>0), 0 at the end of the stream, -1 on failure. With
    // mayStop, kStopped when no byte is there and the stop descriptor is readable.
    virtual long Receive(void* buffer, size_t size, bool mayStop = false) = 0;
    // All bytes sent, or false.
    virtual bool Send(const void* bytes, size_t size) = 0;
    // 1 when Receive would not block, 0 on timeout (milliseconds; <0 waits).
    virtual int WaitReadable(int milliseconds) = 0;
    // Once `fd` is readable, a Receive that may stop no longer waits for
    // bytes: it takes what is there and otherwise gives kStopped. Transports
    // that never wait ignore it.
    virtual void SetStopDescriptor(int /*fd*/) {}
    // Whether bytes wait to be received, without waiting for any.
    virtual bool HasPendingBytes() = 0;
};

class SocketChannel final : public Channel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override;
    long Receive(void* buffer, size_t size, bool mayStop = false) override;
    bool Send(const void* bytes, size_t size) override;
    int WaitReadable(int milliseconds) override;
    int Descriptor() const { return fd_; }
    // Makes a blocked Receive or Send of another thread return.
    void Shutdown();
    void SetStopDescriptor(int fd) override { stopFd_ = fd; }
    bool HasPendingBytes() override;

private:
    int fd_;
    int stopFd_ = -1;
};

// Reads a fixed byte string and keeps what is written (up to a bound).
class MemoryChannel final : public Channel {
public:
    MemoryChannel(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    ~MemoryChannel() override;
    long Receive(void* buffer, size_t size, bool mayStop = false) override;
    bool Send(const void* bytes, size_t size) override;
    int WaitReadable(int milliseconds) override;
    bool HasPendingBytes() override { return position_ < size_; }
    const unsigned char* Written() const { return written_; }
    size_t WrittenSize() const { return writtenSize_; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t position_ = 0;
    unsigned char* written_ = nullptr;
    size_t writtenSize_ = 0;
    size_t writtenCapacity_ = 0;
};
