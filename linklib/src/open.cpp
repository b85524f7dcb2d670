// Opening links from link options, connecting with the handshake, and
// closing them.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "link.h"
#include "options.h"
#include "sockets.h"

namespace {

// The most words SplitWords may return. The launch argv gets 8 more slots for the six added link
// options and the terminating null.
constexpr int kMaxWords = 256;
// Attempts at the message connection before the listener gives up.
constexpr int kMessageConnectionAttempts = 8;

// What is left of a wait that ends at the deadline; at least 1 ms, so that
// bytes already there are still read.
int Remaining(long long deadline) {
    // Example: a deadline 5 ms away gives 5; one already passed gives 1.
    long long left = deadline - NowMs();
    return left > 1 ? static_cast<int>(left) : 1;
}

const char* KindName(uint8_t kind) {
    switch (kind) {
    case wire::kDataConnection: return "data-connection";
    case wire::kMessageConnection: return "message-connection";
    // An unknown kind gives null, so CheckHello prints the number instead.
    default: return nullptr;
    }
}

MLink* NewLink(MLEnvironment environment) {
    MLink* link = new (std::nothrow) MLink;
    if (!link) return nullptr;
    link->environment = environment;
    // LinkDestroy frees whichever buffer was allocated.
    if (!LinkAllocateBuffers(link)) {
        LinkDestroy(link);
        return nullptr;
    }
    return link;
}

// Keeps `text` as the environment's detail for `code`, stores the code in *error, and destroys
// `link` (null allowed). Returns null so callers can return its result directly.
MLink* OpenFailed(MLEnvironment environment, MLink* link, int* error, int code, const char* text) {
    EnvironmentSetDetail(environment, code, text);
    if (error) *error = code;
    LinkDestroy(link);
    return nullptr;
}

// "port", "port@host": the port and, if given, the host.
bool ParseTcpName(const char* name, int* port, char* host, size_t hostSize) {
    // Examples: "8000" sets the port and leaves the host alone; "8000@h" also sets the host to
    // "h". "80x", "8000@", "-1" and "70000" are refused.
    char* end = nullptr;
    errno = 0;
    long value = strtol(name, &end, 10);
    // end == name means there were no digits; errno catches overflow of long.
    if (end == name || errno != 0 || value < 0 || value > 65535) return false;
    if (*end == '@') {
        if (!end[1]) return false;
        // The host is replaced only when a name gives one, so the caller's default stays
        // otherwise.
        snprintf(host, hostSize, "%s", end + 1);
    } else if (*end) {
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

// Opens the listening side of a link named `name` (listen and launch).
bool StartListening(MLink* link, const char* name, const char* hostOption, SocketError* error) {
    if (link->protocol == LinkProtocol::kTcp) {
        int port = 0;
        char host[256] = "127.0.0.1";
        if (hostOption) snprintf(host, sizeof host, "%s", hostOption);
        if (!ParseTcpName(name, &port, host, sizeof host)) {
            error->code = kErrorBadName;
            snprintf(error->text, sizeof error->text, "the TCPIP link name %s is not a port or port@host", name);
            return false;
        }
        int bound = 0;
        link->listenFd = ListenTcp(host, port, &bound, error);
        if (link->listenFd < 0) return false;
        // The name records the port that ListenTcp reports in `bound`, not the one asked for. The
        // host is cut to 200 bytes so the whole name fits in 256.
        snprintf(link->name, sizeof link->name, "%d@%.200s", bound, host);
        return true;
    }
    char path[256];
    // A name that contains a slash is taken as a path; any other name goes inside
    // LocalLinkDirectory.
    if (strchr(name, '/')) {
        snprintf(path, sizeof path, "%s", name);
    } else {
        char directory[200];
        if (!LocalLinkDirectory(directory, sizeof directory, error)) return false;
        // A snprintf result of at least the buffer size means the path was cut, so it is refused
        // rather than used truncated.
        if (snprintf(path, sizeof path, "%s/%s", directory, name) >= static_cast<int>(sizeof path)) {
            error->code = kErrorBadName;
            snprintf(error->text, sizeof error->text, "the local link name is too long");
            return false;
        }
    }
    link->listenFd = ListenLocal(path, error);
    if (link->listenFd < 0) return false;
    // socketPath is set only once listening succeeds, so cleanup unlinks only a socket this link
    // created.
    snprintf(link->socketPath, sizeof link->socketPath, "%s", path);
    snprintf(link->name, sizeof link->name, "%s", path);
    return true;
}

int ConnectTo(const MLink* link, SocketError* error) {
    // TCP uses the stored host and port; Local uses link->name as the socket path.
    if (link->protocol == LinkProtocol::kTcp) return ConnectTcp(link->connectHost, link->connectPort, error);
    return ConnectLocal(link->name, error);
}

MLink* OpenFromWords(MLEnvironment environment, int count, const char* const* words, int* error) {
    // *error is set to kErrorNone first, so a success leaves no stale code behind.
    if (error) *error = kErrorNone;
    if (!environment) {
        if (error) *error = kErrorNoEnvironment;
        return nullptr;
    }
    LinkOptions options;
    char detail[256];
    int code = ParseLinkOptions(count, words, &options, detail, sizeof detail);
    // No link exists yet, so nothing is destroyed.
    if (code) return OpenFailed(environment, nullptr, error, code, detail);

    MLink* link = NewLink(environment);
    if (!link) return OpenFailed(environment, nullptr, error, kErrorMemory, "out of memory");

    // Matching ignores case. No protocol, "SharedMemory" or "Pipes" all use local sockets.
    if (!options.protocol || strcasecmp(options.protocol, "Local") == 0 || strcasecmp(options.protocol, "SharedMemory") == 0 ||
        strcasecmp(options.protocol, "Pipes") == 0) {
        link->protocol = LinkProtocol::kLocal;
    } else if (strcasecmp(options.protocol, "TCPIP") == 0) {
        link->protocol = LinkProtocol::kTcp;
    } else {
        snprintf(detail, sizeof detail, "unknown link protocol \"%s\" (use Local or TCPIP)", options.protocol);
        return OpenFailed(environment, link, error, kErrorBadProtocol, detail);
    }
    // With no mode given, the link connects.
    if (!options.mode || strcasecmp(options.mode, "connect") == 0) link->mode = LinkMode::kConnect;
    else if (strcasecmp(options.mode, "listen") == 0) link->mode = LinkMode::kListen;
    else if (strcasecmp(options.mode, "launch") == 0) link->mode = LinkMode::kLaunch;
    else {
        snprintf(detail, sizeof detail, "unknown link mode \"%s\" (use launch, listen or connect)", options.mode);
        return OpenFailed(environment, link, error, kErrorBadMode, detail);
    }
    if (!options.name || !options.name[0])
        return OpenFailed(environment, link, error, kErrorMissingName, "no link name given (-linkname)");

    SocketError failure;
    // Listen mode returns without accepting; MLConnect later accepts and runs the handshake.
    if (link->mode == LinkMode::kListen) {
        if (!StartListening(link, options.name, options.host, &failure))
            return OpenFailed(environment, link, error, failure.code, failure.text);
        return link;
    }
    if (link->mode == LinkMode::kConnect) {
        if (link->protocol == LinkProtocol::kTcp) {
            snprintf(link->connectHost, sizeof link->connectHost, "%s", options.host ? options.host : "127.0.0.1");
            if (!ParseTcpName(options.name, &link->connectPort, link->connectHost, sizeof link->connectHost)) {
                snprintf(detail, sizeof detail, "the TCPIP link name %s is not a port or port@host", options.name);
                return OpenFailed(environment, link, error, kErrorBadName, detail);
            }
            snprintf(link->name, sizeof link->name, "%d@%.200s", link->connectPort, link->connectHost);
        } else {
            if (strchr(options.name, '/')) {
                snprintf(link->name, sizeof link->name, "%s", options.name);
            } else {
                char directory[200];
                if (!LocalLinkDirectory(directory, sizeof directory, &failure))
                    return OpenFailed(environment, link, error, failure.code, failure.text);
                snprintf(link->name, sizeof link->name, "%s/%s", directory, options.name);
            }
        }
        // Only the socket connection is made here; the handshake waits for MLConnect
        // (ConnectAsConnector).
        int fd = ConnectTo(link, &failure);
        if (fd < 0) return OpenFailed(environment, link, error, failure.code, failure.text);
        SetNoSigPipe(fd);
        // From here the SocketChannel holds the descriptor. It is closed by hand only when the
        // channel cannot be made.
        link->data = new (std::nothrow) SocketChannel(fd);
        if (!link->data) {
            close(fd);
            return OpenFailed(environment, link, error, kErrorMemory, "out of memory");
        }
        return link;
    }

    // Launch: a private listener, then the program told to connect to it.
    size_t nameLength = strlen(options.name);
    // `storage` receives the split words, and `argv` points into it.
    char* storage = new (std::nothrow) char[nameLength + 1];
    const char** argv = new (std::nothrow) const char*[kMaxWords + 8];
    if (!storage || !argv) {
        delete[] storage;
        delete[] argv;
        return OpenFailed(environment, link, error, kErrorMemory, "out of memory");
    }
    // In launch mode, -linkname holds a command line that is split into program and arguments.
    int argc = SplitWords(options.name, storage, argv, kMaxWords);
    bool started = false;
    if (argc <= 0) {
        // No words means no program; a negative count means an unbalanced quote or too many words.
        failure.code = argc == 0 ? kErrorMissingName : kErrorBadName;
        snprintf(failure.text, sizeof failure.text, "%s", argc == 0 ? "no program named to launch (-linkname)" :
                 "the program to launch has an unbalanced quote or too many argc");
    } else if (link->protocol == LinkProtocol::kTcp) {
        // Port 0 on loopback; the port actually bound goes into link->name for the child.
        started = StartListening(link, "0", "127.0.0.1", &failure);
    } else {
        snprintf(link->privateDirectory, sizeof link->privateDirectory, "/tmp/velmora-launch-XXXXXX");
        // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700.
        if (!mkdtemp(link->privateDirectory)) {
            // Clearing the template keeps LinkDestroy from calling rmdir on a path that was never
            // created.
            link->privateDirectory[0] = 0;
            failure.code = kErrorSystem;
            snprintf(failure.text, sizeof failure.text, "cannot create a private directory: %s", strerror(errno));
        } else {
            char path[256];
            snprintf(path, sizeof path, "%.200s/link", link->privateDirectory);
            // The path contains a slash, so StartListening uses it as it stands.
            started = StartListening(link, path, nullptr, &failure);
        }
    }
    if (started) {
        // The added options tell the child to connect to this listener. link->name was set by
        // StartListening and outlives argv.
        argv[argc++] = "-linkname";
        argv[argc++] = link->name;
        argv[argc++] = "-linkmode";
        argv[argc++] = "connect";
        argv[argc++] = "-linkprotocol";
        argv[argc++] = link->protocol == LinkProtocol::kTcp ? "TCPIP" : "Local";
        argv[argc] = nullptr;
        link->child = LaunchProgram(argv, &failure);
        started = link->child > 0;
        // Resetting to 0 makes MLLaunchedProcess report no process.
        if (!started) link->child = 0;
    }
    delete[] storage;
    delete[] argv;
    // Both arrays are freed before the return on either path; argv only pointed into storage and
    // the link.
    if (!started) return OpenFailed(environment, link, error, failure.code, failure.text);
    return link;
}

bool CheckHello(MLink* link, const unsigned char* bytes, uint8_t kind, const char* where) {
    // Checks magic, then version, then kind. The first mismatch kills the link with a detail
    // naming what differed.
    wire::Hello hello = wire::DecodeHello(bytes);
    char detail[200];
    if (hello.magic != wire::kMagic) {
        snprintf(detail, sizeof detail, "the peer on %s is not a link library (bad magic)", where);
        LinkSetDead(link, kErrorHandshake, detail);
        return false;
    }
    if (hello.version != wire::kVersion) {
        snprintf(detail, sizeof detail, "the peer speaks wire version %u, this library %u", hello.version, wire::kVersion);
        LinkSetDead(link, kErrorHandshake, detail);
        return false;
    }
    if (hello.kind != kind) {
        if (const char* name = KindName(hello.kind))
            snprintf(detail, sizeof detail, "the peer sent a %s hello on %s", name, where);
        else
            snprintf(detail, sizeof detail, "the peer sent a hello of unknown kind %u on %s", hello.kind, where);
        LinkSetDead(link, kErrorHandshake, detail);
        return false;
    }
    return true;
}

// The connector and the pair send token 0; only the listener's answer carries a real token.
void MakeHello(unsigned char* bytes, uint8_t kind, uint64_t token) {
    wire::Hello hello;
    hello.magic = wire::kMagic;
    hello.version = wire::kVersion;
    hello.kind = kind;
    hello.reserved = 0;
    hello.token = token;
    wire::EncodeHello(hello, bytes);
}

bool ConnectAsListener(MLink* link) {
    SocketError failure;
    unsigned char hello[wire::kHelloSize];
    int dataFd = -1;
    // The hello must arrive within one handshake timeout of the accept: the
    // probe test below and the read share that time.
    long long deadline = 0;
    // A connection that closes without a word is another opener probing
    // whether the name is in use: skip it.
    for (;;) {
        // The first accept waits with no timeout (-1).
        dataFd = AcceptConnection(link->listenFd, link->child, -1, &failure);
        if (dataFd < 0) {
            LinkSetDead(link, failure.code, failure.text);
            return false;
        }
        deadline = NowMs() + gHandshakeTimeoutMs;
        pollfd ready = {dataFd, POLLIN, 0};
        char first;
        // A connection is skipped only if it becomes readable within the timeout and a peek then
        // reads 0 bytes, which means closed without a word. One that sends a byte, or stays silent
        // until the deadline, is kept.
        if (poll(&ready, 1, Remaining(deadline)) > 0 && recv(dataFd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            close(dataFd);
            continue;
        }
        break;
    }
    SetNoSigPipe(dataFd);
    link->data = new (std::nothrow) SocketChannel(dataFd);
    if (!link->data) {
        close(dataFd);
        LinkSetDead(link, kErrorMemory);
        return false;
    }
    // A fresh token for each link; the connector must show it back on the message connection.
    uint64_t token = RandomToken();
    // Uses only what is left of the deadline set at accept.
    if (!ReadExactly(dataFd, hello, sizeof hello, Remaining(deadline))) {
        LinkSetDead(link, kErrorHandshake, "the peer sent no handshake");
        return false;
    }
    bool good = CheckHello(link, hello, wire::kDataConnection, "the data connection");
    MakeHello(hello, wire::kDataConnection, token);
    // The answer goes out even on a mismatch, so the peer can tell why.
    if (!WriteExactly(dataFd, hello, sizeof hello) && good) {
        LinkSetDead(link, kErrorHandshake, "the peer left during the handshake");
        return false;
    }
    if (!good) return false;
    // The message connection: the next connection that shows our token.
    for (int attempt = 0; attempt < kMessageConnectionAttempts; ++attempt) {
        int fd = AcceptConnection(link->listenFd, 0, gHandshakeTimeoutMs, &failure);
        if (fd < 0) break;
        if (ReadExactly(fd, hello, sizeof hello, gHandshakeTimeoutMs)) {
            wire::Hello peer = wire::DecodeHello(hello);
            if (peer.magic == wire::kMagic && peer.version == wire::kVersion && peer.kind == wire::kMessageConnection &&
                peer.token == token) {
                MakeHello(hello, wire::kMessageConnection, token);
                if (WriteExactly(fd, hello, sizeof hello)) {
                    SetNoSigPipe(fd);
                    link->messageFd = fd;
                    return true;
                }
            }
        }
        close(fd);
    }
    LinkSetDead(link, kErrorHandshake, "the peer opened no message connection");
    return false;
}

bool ConnectAsConnector(MLink* link) {
    // The data channel here is always the SocketChannel that OpenFromWords made for connect mode.
    int dataFd = static_cast<SocketChannel*>(link->data)->Descriptor();
    unsigned char hello[wire::kHelloSize];
    MakeHello(hello, wire::kDataConnection, 0);
    // The connector speaks first, then waits for the answer without a timeout (-1).
    if (!WriteExactly(dataFd, hello, sizeof hello) || !ReadExactly(dataFd, hello, sizeof hello, -1)) {
        LinkSetDead(link, kErrorHandshake, "the peer closed the connection during the handshake");
        return false;
    }
    if (!CheckHello(link, hello, wire::kDataConnection, "the data connection")) return false;
    // The token comes from the listener's answer and is echoed on the second connection.
    uint64_t token = wire::DecodeHello(hello).token;
    SocketError failure;
    // The message connection is a second connection to the same name.
    int fd = ConnectTo(link, &failure);
    if (fd < 0) {
        LinkSetDead(link, kErrorHandshake, failure.text);
        return false;
    }
    SetNoSigPipe(fd);
    MakeHello(hello, wire::kMessageConnection, token);
    if (!WriteExactly(fd, hello, sizeof hello) || !ReadExactly(fd, hello, sizeof hello, gHandshakeTimeoutMs) ||
        !CheckHello(link, hello, wire::kMessageConnection, "the message connection")) {
        close(fd);
        // If CheckHello has already killed the link, this leaves its more exact detail in place,
        // since LinkSetDead acts only once.
        LinkSetDead(link, kErrorHandshake, "the message connection was refused");
        return false;
    }
    link->messageFd = fd;
    return true;
}

}  // namespace

// 10 s, read by each step of the handshake.
int gHandshakeTimeoutMs = 10000;

bool LinkEnsureConnected(MLink* link) {
    // Links connect lazily: the first data operation that needs the connection runs MLConnect.
    if (link->connected) return true;
    return MLConnect(link) != 0;
}

extern "C" {

MLink* MLOpenArgcArgv(MLEnvironment environment, int argc, char** argv, int* error) {
    // A negative argc, or a null argv with words, is treated as no words.
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    return OpenFromWords(environment, argc, argv, error);
}

MLink* MLOpenString(MLEnvironment environment, const char* options, int* error) {
    // A null options string is treated like an empty one.
    if (!options) options = "";
    size_t length = strlen(options);
    char* storage = new (std::nothrow) char[length + 1];
    const char** words = new (std::nothrow) const char*[kMaxWords];
    MLink* link = nullptr;
    if (!storage || !words) {
        if (error) *error = kErrorMemory;
    } else {
        int count = SplitWords(options, storage, words, kMaxWords);
        if (count < 0) {
            // OpenFailed with a null link only records the detail and the code.
            OpenFailed(environment, nullptr, error, kErrorBadOptions, "the link options have an unbalanced quote or too many words");
        } else {
            link = OpenFromWords(environment, count, words, error);
        }
    }
    delete[] storage;
    delete[] words;
    return link;
}

int MLOpenPair(MLEnvironment environment, MLink** first, MLink** second) {
    if (!first || !second) return 0;
    *first = *second = nullptr;
    MLink* links[2] = {NewLink(environment), NewLink(environment)};
    int data[2] = {-1, -1};
    int messages[2] = {-1, -1};
    // Short-circuit evaluation: the sockets are made only once both links exist.
    bool ok = links[0] && links[1] && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) == 0 &&
              socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, messages) == 0;
    for (int i = 0; ok && i < 2; ++i) {
        links[i]->data = new (std::nothrow) SocketChannel(data[i]);
        if (!links[i]->data) ok = false;
        else data[i] = -1;
        links[i]->messageFd = messages[i];
        // The message descriptor now belongs to the link, and LinkDestroy closes it.
        messages[i] = -1;
    }
    // Both ends greet each other as over any other connection.
    unsigned char hello[2][wire::kHelloSize];
    // Both ends write before either reads; the socket buffers hold the hellos, so no read waits on
    // a write that has not happened yet.
    for (int i = 0; ok && i < 2; ++i) {
        MakeHello(hello[i], wire::kDataConnection, 0);
        ok = WriteExactly(static_cast<SocketChannel*>(links[i]->data)->Descriptor(), hello[i], wire::kHelloSize);
    }
    for (int i = 0; ok && i < 2; ++i) {
        ok = ReadExactly(static_cast<SocketChannel*>(links[i]->data)->Descriptor(), hello[i], wire::kHelloSize,
                         gHandshakeTimeoutMs) &&
             CheckHello(links[i], hello[i], wire::kDataConnection, "the pair");
        if (ok) {
            links[i]->connected = true;
            // Set before the message thread starts, so a pair link never calls MLConnect.
            ok = MessagesStart(links[i]);
        }
    }
    // Closes only the descriptors that never reached a link.
    for (int i = 0; i < 2; ++i) {
        if (data[i] >= 0) close(data[i]);
        if (messages[i] >= 0) close(messages[i]);
    }
    if (!ok) {
        // LinkDestroy ignores a null link, so a half-made pair is freed the same way.
        LinkDestroy(links[0]);
        LinkDestroy(links[1]);
        return 0;
    }
    *first = links[0];
    *second = links[1];
    return 1;
}

int MLConnect(MLink* link) {
    if (!link || link->dead) return 0;
    if (link->connected) return 1;
    // Every mode except connect accepts here: listen and launch links.
    bool ok = link->mode == LinkMode::kConnect ? ConnectAsConnector(link) : ConnectAsListener(link);
    // The listener's socket, file and directory are released whether or not the handshake
    // succeeded.
    if (link->listenFd >= 0) {
        close(link->listenFd);
        link->listenFd = -1;
    }
    if (link->socketPath[0]) {
        unlink(link->socketPath);
        link->socketPath[0] = 0;
    }
    if (link->privateDirectory[0]) {
        rmdir(link->privateDirectory);
        link->privateDirectory[0] = 0;
    }
    if (!ok) return 0;
    link->connected = true;
    // The message thread starts only on a connected link, once messageFd is set.
    if (!MessagesStart(link)) {
        LinkSetDead(link, kErrorSystem, "cannot start the message thread");
        return 0;
    }
    return 1;
}

void MLClose(MLink* link) {
    if (!link) return;
    MessagesStop(link);  // no handler call after this returns
    // Pending output gets one non-blocking send, and whatever the socket does not take is dropped.
    // Memory links are skipped because their channel is not a socket.
    if (link->connected && !link->dead && link->outLength > 0 && link->mode != LinkMode::kMemory) {
        SocketChannel* channel = static_cast<SocketChannel*>(link->data);
        // Best effort: a peer that reads nothing must not hold the close up.
        ssize_t n = send(channel->Descriptor(), link->out, link->outLength, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
    }
    LinkDestroy(link);
}

int MLReady(MLink* link) { return MLWaitReady(link, 0); }

int MLWaitReady(MLink* link, int milliseconds) {
    if (!link) return 0;
    // A dead link and buffered bytes both give 1 without touching the transport.
    if (link->dead || link->inEnd > link->inBegin) return 1;
    // An unconnected listen or launch link gives 0 rather than accepting.
    if (!link->connected || !link->data) return 0;
    return link->data->WaitReadable(milliseconds);
}

// 0 unless the link launched a program.
long MLLaunchedProcess(MLink* link) { return link ? static_cast<long>(link->child) : 0; }

// For a listener this is the socket path or the port@host it is listening on.
const char* MLName(MLink* link) { return link ? link->name : ""; }

}  // extern "C"
