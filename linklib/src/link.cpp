// Creating and destroying link objects; links over memory for the decoder's
// tests and fuzzer.
#include "link.h"

#include <string.h>
#include <unistd.h>

#include <new>

namespace {
// 64 KiB each, for both the input and the output buffer.
constexpr size_t kBufferSize = 64 * 1024;
}

bool LinkAllocateBuffers(MLink* link) {
    link->in = new (std::nothrow) unsigned char[kBufferSize];
    link->out = new (std::nothrow) unsigned char[kBufferSize];
    // If only one allocation succeeds, it stays in the link for LinkDestroy to free, and both
    // capacities stay 0.
    if (!link->in || !link->out) return false;
    link->inCapacity = kBufferSize;
    link->outCapacity = kBufferSize;
    return true;
}

void LinkDestroy(MLink* link) {
    if (!link) return;
    // The message thread stops first, so no handler runs while the link's fields are being freed.
    MessagesStop(link);
    delete link->data;
    if (link->stopPipe[0] >= 0) close(link->stopPipe[0]);
    if (link->stopPipe[1] >= 0) close(link->stopPipe[1]);
    if (link->messageFd >= 0) close(link->messageFd);
    if (link->listenFd >= 0) close(link->listenFd);
    // The socket file is removed before its directory, because rmdir removes only an empty
    // directory.
    if (link->socketPath[0]) unlink(link->socketPath);
    if (link->privateDirectory[0]) rmdir(link->privateDirectory);
    delete[] link->in;
    delete[] link->out;
    delete[] link->array.heads;
    ArrayBlockFree(link->spareArray);
    delete link;
}

MLink* LinkOpenMemory(const unsigned char* data, size_t size) {
    MLink* link = new (std::nothrow) MLink;
    if (!link) return nullptr;
    link->mode = LinkMode::kMemory;
    link->data = new (std::nothrow) MemoryChannel(data, size);
    // LinkDestroy also frees a partly built link.
    if (!link->data || !LinkAllocateBuffers(link)) {
        LinkDestroy(link);
        return nullptr;
    }
    // Memory links start out connected, so LinkEnsureConnected never calls MLConnect for them.
    link->connected = true;
    return link;
}

const unsigned char* LinkMemoryOutput(MLink* link, size_t* size) {
    LinkFlushOutput(link);
    // Holds only for links made by LinkOpenMemory, whose data channel is a MemoryChannel.
    MemoryChannel* channel = static_cast<MemoryChannel*>(link->data);
    *size = channel->WrittenSize();
    return channel->Written();
}
