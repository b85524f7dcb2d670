/*
 * Opens, accepts and drives the stream sockets that carry a link, over Unix-domain paths or TCP
 * hosts, and starts a peer program. Every entry point that can fail fills a SocketError through
 * Fail and returns -1 or false, so callers only pass the text on. Deadlines are absolute monotonic
 * milliseconds from NowMs, and a negative deadline means no limit. With a launched child's pid,
 * AcceptConnection waits in 50 ms steps and checks between them whether the child has ended, so a
 * program that dies before connecting fails at once instead of after the whole timeout.
 */
#include "sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include "errors.h"

#ifndef MSG_NOSIGNAL
// Where the flag does not exist, send passes no flag, and the SO_NOSIGPIPE option set by
// SetNoSigPipe is what keeps a write to a closed peer from raising SIGPIPE.
#define MSG_NOSIGNAL 0
#endif

namespace {

// The format takes up to two strings, and snprintf truncates to the 256-byte text. It returns -1
// so int-returning callers can return it directly; bool callers call it and then return false
// themselves.
int Fail(SocketError* error, int code, const char* format, const char* a = "", const char* b = "") {
    error->code = code;
    snprintf(error->text, sizeof error->text, format, a, b);
    return -1;
}

bool FillUnixAddress(const char* path, sockaddr_un* address, SocketError* error) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // strcpy also needs room for the terminating NUL, so a path exactly as long as sun_path is
    // refused too.
    if (strlen(path) >= sizeof address->sun_path) {
        Fail(error, kErrorBadName, "the local link name %s is too long for a socket path", path);
        return false;
    }
    strcpy(address->sun_path, path);
    return true;
}

// Takes only the first result getaddrinfo gives, IPv4 or IPv6 in the resolver's order. The port is
// passed as a decimal service string.
bool ResolveHost(const char* host, int port, sockaddr_storage* address, socklen_t* length, SocketError* error) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0 || !found) {
        Fail(error, kErrorConnect, "cannot resolve the link host %s", host);
        return false;
    }
    memcpy(address, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

// Returns 1 when poll reports the descriptor ready, 0 once the deadline has passed, and -1 on a
// poll error other than EINTR. With no deadline it loops on poll(-1).
int WaitReadable(int fd, long long deadline) {
    pollfd entry;
    entry.fd = fd;
    entry.events = POLLIN;
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            long long left = deadline - NowMs();
            if (left <= 0) return 0;
            // Each poll is capped at 100000 ms to stay in int range. For example, a deadline 150 s
            // away gives one 100000 ms poll, then a loop for the remaining 50000.
            wait = left > 100000 ? 100000 : static_cast<int>(left);
        }
        entry.revents = 0;
        int n = poll(&entry, 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n > 0) return 1;
    }
}

}  // namespace

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC, so changes to the wall clock never move a deadline. For example, 12 s and
    // 345678901 ns gives 12345.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SetNoSigPipe(int fd) {
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#else
    (void)fd;
#endif
}

// Backlog 8. On EADDRINUSE the path is probed with connect. Only a refused connection on a path
// that lstat confirms is a socket counts as stale; then the file is unlinked and bind tried once
// more. A successful connect, any other error, or a non-socket file gives kErrorAddressInUse.
int ListenLocal(const char* path, SocketError* error) {
    sockaddr_un address;
    if (!FillUnixAddress(path, &address, error)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, kErrorSystem, "cannot create a socket: %s", strerror(errno));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (listen(fd, 8) == 0) return fd;
            break;
        }
        // A second bind failure, or any error other than EADDRINUSE, falls through to the generic
        // error below.
        if (errno != EADDRINUSE || attempt > 0) break;
        // A socket file left behind by a link that ended is taken over; a live one is busy.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        bool refused = !live && errno == ECONNREFUSED;
        if (probe >= 0) close(probe);
        struct stat info;
        if (live || !refused || lstat(path, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            close(fd);
            return Fail(error, kErrorAddressInUse, "the local link name %s is already in use", path);
        }
        unlink(path);
    }
    // errno is saved before close, which may overwrite it.
    int saved = errno;
    close(fd);
    return Fail(error, kErrorSystem, "cannot listen on %s: %s", path, strerror(saved));
}

int ListenTcp(const char* host, int port, int* boundPort, SocketError* error) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ResolveHost(host, port, &address, &length, error)) return -1;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, kErrorSystem, "cannot create a socket: %s", strerror(errno));
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while old connections on it linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int saved = errno;
        close(fd);
        char portText[16];
        snprintf(portText, sizeof portText, "%d", port);
        if (saved == EADDRINUSE) return Fail(error, kErrorAddressInUse, "the TCPIP port %s on %s is already in use", portText, host);
        return Fail(error, kErrorSystem, "cannot listen on %s: %s", host, strerror(saved));
    }
    if (listen(fd, 8) != 0) {
        int saved = errno;
        close(fd);
        return Fail(error, kErrorSystem, "cannot listen: %s", strerror(saved));
    }
    sockaddr_storage bound;
    socklen_t boundLength = sizeof bound;
    // With port 0 the kernel picks the port. The real one is read back from the bound address,
    // using the port field of that address's own family.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    *boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

int ConnectLocal(const char* path, SocketError* error) {
    sockaddr_un address;
    if (!FillUnixAddress(path, &address, error)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, kErrorSystem, "cannot create a socket: %s", strerror(errno));
    // There is no retry: if nothing listens at the path yet, this fails at once with
    // kErrorConnect.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        close(fd);
        return Fail(error, kErrorConnect, "nothing listens on the local link %s (%s)", path, strerror(saved));
    }
    return fd;
}

int ConnectTcp(const char* host, int port, SocketError* error) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ResolveHost(host, port, &address, &length, error)) return -1;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, kErrorSystem, "cannot create a socket: %s", strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int saved = errno;
        close(fd);
        char where[128];
        // The %.100s precisions keep the host and strerror text within the 128-byte where buffer
        // and the 256-byte error text.
        snprintf(where, sizeof where, "%d@%.100s", port, host);
        return Fail(error, kErrorConnect, "nothing listens on the TCPIP link %.100s (%.100s)", where, strerror(saved));
    }
    int one = 1;
    // TCP_NODELAY turns off Nagle's algorithm, so small element writes go out without being held
    // back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int AcceptConnection(int listenFd, pid_t child, int timeoutMs, SocketError* error) {
    long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        // With a child, each wait lasts at most 50 ms, clipped to the overall deadline. For
        // example, a 1000 ms timeout gives about 20 waits with a child check after each one.
        long long step = child > 0 ? NowMs() + 50 : deadline;
        if (deadline >= 0 && step > deadline) step = deadline;
        int ready = WaitReadable(listenFd, step);
        if (ready < 0) return Fail(error, kErrorSystem, "waiting for a connection failed: %s", strerror(errno));
        if (ready > 0) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on local sockets
                return fd;
            }
            // These errors mean the pending connection went away or the call was interrupted, so
            // the loop simply waits again.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                return Fail(error, kErrorSystem, "accept failed: %s", strerror(errno));
        }
        if (child > 0) {
            // WNOWAIT: the host reaps the child itself.
            siginfo_t info;
            memset(&info, 0, sizeof info);
            // While the child runs, WNOHANG returns 0 and leaves si_pid at 0. That is why info is
            // zeroed and si_pid is compared with the child.
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
                return Fail(error, kErrorLaunch, "the launched program ended before it connected");
        }
        if (deadline >= 0 && NowMs() >= deadline)
            return Fail(error, kErrorConnect, "no peer connected in time");
    }
}

// The deadline covers the whole read, not each recv. It returns false on timeout, on a poll or
// recv error, or on end of stream, and the caller cannot tell these apart. A partial read stays in
// the buffer.
bool ReadExactly(int fd, void* buffer, size_t size, int timeoutMs) {
    long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        if (WaitReadable(fd, deadline) <= 0) return false;
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// There is no deadline: send blocks until the kernel takes the bytes. It fails on any error, or on
// a zero return.
bool WriteExactly(int fd, const void* buffer, size_t size) {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool LocalLinkDirectory(char* out, size_t size, SocketError* error) {
    // The directory is under /tmp and named by the user's uid. EEXIST is accepted here, because
    // the checks below decide whether an existing one can be used.
    snprintf(out, size, "/tmp/velmora-links-%lu", static_cast<unsigned long>(getuid()));
    if (mkdir(out, 0700) != 0 && errno != EEXIST) {
        Fail(error, kErrorSystem, "cannot create the link directory %s: %s", out, strerror(errno));
        return false;
    }
    struct stat info;
    // lstat rather than stat, so a symbolic link at that name is refused rather than followed. The
    // directory must be owned by this uid and have no group or other permission bits.
    if (lstat(out, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        Fail(error, kErrorSystem, "the link directory %s is not private to this user", out);
        return false;
    }
    return true;
}

pid_t LaunchProgram(const char* const* argv, SocketError* error) {
    int status[2];
    // The close-on-exec pipe reports exec failure. A successful execvp closes the child's write
    // end, so the parent reads end of file. A failed one writes errno into the pipe.
    if (pipe2(status, O_CLOEXEC) != 0) {
        Fail(error, kErrorSystem, "cannot create a pipe: %s", strerror(errno));
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(status[0]);
        close(status[1]);
        Fail(error, kErrorLaunch, "cannot start %s: %s", argv[0], strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent may have threads.
        long maxFd = sysconf(_SC_OPEN_MAX);
        // This caps the fallback close loop at 65536 descriptors.
        if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
#if defined(SYS_close_range)
        // Closes everything from 3 upward except the pipe's write end, which exec closes through
        // O_CLOEXEC. If status[1] is 3, the first range is empty, the call fails, and the loop
        // below runs instead.
        bool closedAll = syscall(SYS_close_range, 3u, static_cast<unsigned>(status[1] - 1), 0u) == 0 &&
                         syscall(SYS_close_range, static_cast<unsigned>(status[1] + 1), ~0u, 0u) == 0;
#else
        bool closedAll = false;
#endif
        if (!closedAll)
            for (long fd = 3; fd < maxFd; ++fd)
                if (fd != status[1]) close(static_cast<int>(fd));
        execvp(argv[0], const_cast<char* const*>(argv));
        int code = errno;
        ssize_t ignored = write(status[1], &code, sizeof code);
        (void)ignored;
        // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent must close its write end first; otherwise read would never see end of file after
    // a successful exec.
    close(status[1]);
    int code = 0;
    ssize_t n;
    do n = read(status[0], &code, sizeof code);
    while (n < 0 && errno == EINTR);
    close(status[0]);
    // Only a full errno value counts as a failed exec. The exiting child is then reaped here, so
    // it does not linger.
    if (n == static_cast<ssize_t>(sizeof code)) {
        waitpid(pid, nullptr, 0);
        Fail(error, kErrorLaunch, "cannot start the program %s: %s", argv[0], strerror(code));
        return -1;
    }
    return pid;
}

uint64_t RandomToken() {
    uint64_t token = 0;
#if defined(__linux__)
    // getrandom is tried first on Linux, then /dev/urandom. If both fail, token stays 0 and the
    // result comes from the clock and the pid alone.
    if (getrandom(&token, sizeof token, 0) == static_cast<ssize_t>(sizeof token)) return token;
#endif
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, &token, sizeof token);
        (void)n;
        close(fd);
    }
    return token ^ static_cast<uint64_t>(NowMs()) ^ (static_cast<uint64_t>(getpid()) << 32);
}
