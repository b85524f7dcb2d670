/*
 * Provides two byte channels under the link. SocketChannel wraps a connected socket whose receive
 * can be broken off through a second "stop" descriptor. MemoryChannel reads from a fixed buffer
 * and records everything sent, which is what tests need. Receive returns the byte count, 0 at end
 * of input or on a reset, -1 on error, or kStopped; Send either delivers every byte or fails.
 */
#include "channel.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // platforms without it set SO_NOSIGPIPE on the socket
#endif

// Only fd_ is closed here; stopFd_ is left alone.
SocketChannel::~SocketChannel() {
    if (fd_ >= 0) close(fd_);
}

long SocketChannel::Receive(void* buffer, size_t size, bool mayStop) {
    // Without a usable stop descriptor the receive blocks plainly in recv.
    const bool stoppable = mayStop && stopFd_ >= 0;
    for (;;) {
        // Bytes that are there are taken first; only a receive that would
        // wait looks at the stop descriptor.
        ssize_t n = recv(fd_, buffer, size, stoppable ? MSG_DONTWAIT : 0);
        // 0 here is an orderly close by the peer. A reset at 817 is reported the same way.
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return 0;
        if (!stoppable || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        pollfd entries[2];
        entries[0].fd = fd_;
        entries[0].events = POLLIN;
        entries[0].revents = 0;
        entries[1].fd = stopFd_;
        entries[1].events = POLLIN;
        entries[1].revents = 0;
        // Waits with no timeout until the socket or the stop descriptor becomes readable. EINTR
        // just repeats the loop.
        int ready = poll(entries, 2, -1);
        if (ready < 0 && errno != EINTR) return -1;
        // The stop wins only when the socket has nothing. If both are ready, the loop receives the
        // data first.
        if (ready > 0 && entries[0].revents == 0 && entries[1].revents != 0) return kStopped;
    }
}

bool SocketChannel::Send(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        // Partial sends advance the pointer until every byte is out.
        ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int SocketChannel::WaitReadable(int milliseconds) {
    struct pollfd entry;
    entry.fd = fd_;
    entry.events = POLLIN;
    entry.revents = 0;
    for (;;) {
        int n = poll(&entry, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        // An error or hang-up counts as readable: the read then reports it.
        return n != 0 ? 1 : 0;
    }
}

bool SocketChannel::HasPendingBytes() {
    char byte;
    for (;;) {
        // Peeks one byte without consuming it. A closed peer, an error or an empty socket all give
        // false.
        ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void SocketChannel::Shutdown() {
    // The descriptor stays open until the destructor closes it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

MemoryChannel::~MemoryChannel() { delete[] written_; }

long MemoryChannel::Receive(void* buffer, size_t size, bool) {
    // Never blocks, so mayStop is ignored. For example, with 10 bytes held, position 8 and 5
    // asked, it copies 2, and at the end it returns 0.
    size_t n = size_ - position_;
    if (n > size) n = size;
    if (n > 0) memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<long>(n);
}

bool MemoryChannel::Send(const void* bytes, size_t size) {
    // Output is kept for tests up to 64 MiB; beyond that it is counted only.
    const size_t kKeep = size_t(64) << 20;
    if (writtenSize_ + size <= kKeep) {
        if (writtenSize_ + size > writtenCapacity_) {
            // Capacity doubles from 4096. For example, 4000 bytes held plus 200 sent grows 4096 to
            // 8192. A send that would pass the cap is not stored, yet still returns true.
            size_t capacity = writtenCapacity_ ? writtenCapacity_ : 4096;
            while (capacity < writtenSize_ + size) capacity *= 2;
            unsigned char* grown = new (std::nothrow) unsigned char[capacity];
            if (!grown) return false;
            if (writtenSize_) memcpy(grown, written_, writtenSize_);
            delete[] written_;
            written_ = grown;
            writtenCapacity_ = capacity;
        }
        memcpy(written_ + writtenSize_, bytes, size);
        writtenSize_ += size;
    }
    return true;
}

// Always reports readable because Receive returns at once.
int MemoryChannel::WaitReadable(int) { return 1; }
