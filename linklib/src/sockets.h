// Socket plumbing for links: local (Unix-domain) and TCP listeners and
// connections, handshakes with deadlines, and launching a program.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Each returns a descriptor (close-on-exec) or -1 with an error code and text.
struct SocketError {
    int code = 0;
    char text[256] = {0};
};

int ListenLocal(const char* path, SocketError* error);
int ListenTcp(const char* host, int port, int* boundPort, SocketError* error);
int ConnectLocal(const char* path, SocketError* error);
int ConnectTcp(const char* host, int port, SocketError* error);

// Waits for a connection; with a child pid, gives up when the child ends.
// timeout in milliseconds, <0 without limit.
int AcceptConnection(int listenFd, pid_t child, int timeoutMs, SocketError* error);

// Reads or writes exactly size bytes within the deadline (<0: none).
bool ReadExactly(int fd, void* buffer, size_t size, int timeoutMs);
bool WriteExactly(int fd, const void* buffer, size_t size);

// The per-user directory for local link names that are not paths, made
// private (0700) if needed and refused when someone else could enter it.
bool LocalLinkDirectory(char* out, size_t size, SocketError* error);

// Starts argv[0] with fork and exec, no shell, no descriptors beyond 0-2.
pid_t LaunchProgram(const char* const* argv, SocketError* error);

// Milliseconds of the monotonic clock, for deadlines.
long long NowMs();

uint64_t RandomToken();
void SetNoSigPipe(int fd);
