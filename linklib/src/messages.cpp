// Out-of-band messages: each link has a second connection served by a
// library thread, so a message reaches the handler while the main thread
// computes or uses the data connection.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "link.h"
#include "sockets.h"

namespace {

void* MessageLoop(void* argument) {
    MLink* link = static_cast<MLink*>(argument);
    struct EndMark {
        MLink* link;
        ~EndMark() { link->messageLoopEnded.store(true); }
    } endMark{link};
    unsigned char record[wire::kMessageSize];
    size_t have = 0;
    for (;;) {
        pollfd entries[2];
        entries[0].fd = link->messageFd;
        entries[0].events = POLLIN;
        entries[0].revents = 0;
        entries[1].fd = link->wakePipe[0];
        entries[1].events = POLLIN;
        entries[1].revents = 0;
        int n = poll(entries, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (entries[1].revents) return nullptr;  // the link is closing
        if (!entries[0].revents) continue;
        ssize_t got = recv(link->messageFd, record + have, sizeof record - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The peer is gone. Messages it sent before are handled already,
            // so a terminate followed by a close is seen in that order.
            link->peerGone.store(true);
            return nullptr;
        }
        have += static_cast<size_t>(got);
        if (have < sizeof record) continue;
        have = 0;
        int code = static_cast<int>(wire::Load32(record));
        int value = static_cast<int>(wire::Load32(record + 4));
        MLMessageHandlerType handler = link->handler.load();
        if (!handler) continue;
        handler(link, code, value);
        // An end told to terminate must not wait for its peer's next packet.
        if (code == MLMessageTerminate && !link->stopSignalled.exchange(true)) {
            char stop = 1;
            ssize_t ignored = write(link->stopPipe[1], &stop, 1);
            (void)ignored;
        }
    }
}

}  // namespace

bool MessagesStart(MLink* link) {
    if (link->messageThreadRunning || link->messageFd < 0) return true;
    if (link->stopPipe[0] < 0) {
        if (pipe2(link->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        if (link->data) link->data->SetStopDescriptor(link->stopPipe[0]);
    }
    if (pipe2(link->wakePipe, O_CLOEXEC) != 0) return false;
    link->messageLoopEnded.store(false);
    if (pthread_create(&link->messageThread, nullptr, MessageLoop, link) != 0) {
        close(link->wakePipe[0]);
        close(link->wakePipe[1]);
        link->wakePipe[0] = link->wakePipe[1] = -1;
        return false;
    }
    link->messageThreadRunning = true;
    return true;
}

void MessagesStop(MLink* link) {
    if (link->messageThreadRunning) {
        char wake = 1;
        ssize_t ignored = write(link->wakePipe[1], &wake, 1);
        (void)ignored;
        if (pthread_equal(pthread_self(), link->messageThread)) pthread_detach(link->messageThread);
        else pthread_join(link->messageThread, nullptr);
        link->messageThreadRunning = false;
    }
    if (link->wakePipe[0] >= 0) close(link->wakePipe[0]);
    if (link->wakePipe[1] >= 0) close(link->wakePipe[1]);
    link->wakePipe[0] = link->wakePipe[1] = -1;
}

// A peer that sends terminate and then closes the link may have its close
// seen on the data connection before the message thread has read the
// message; the handler must still run first, or the terminate is lost. The
// peer's close ends the message connection too, so the wait is short; it is
// bounded for a peer that keeps that connection open.
void MessagesSettle(MLink* link) {
    if (!link->messageThreadRunning) return;
    const timespec pause = {0, 1000000};
    for (int i = 0; i < 1000 && !link->messageLoopEnded.load(); ++i) nanosleep(&pause, nullptr);
}

extern "C" {

int MLSetMessageHandler(MLink* link, MLMessageHandlerType handler) {
    if (!link) return 0;
    link->handler.store(handler);
    return 1;
}

int MLPutMessage(MLink* link, int message) {
    // May be called from any thread: touches neither the data path nor the
    // link's error state.
    if (!link || link->messageFd < 0) return 0;
    unsigned char record[wire::kMessageSize];
    wire::Store32(record, static_cast<uint32_t>(message));
    wire::Store32(record + 4, 0);
    std::lock_guard<std::mutex> guard(link->messageSendLock);
    return WriteExactly(link->messageFd, record, sizeof record) ? 1 : 0;
}

}  // extern "C"
