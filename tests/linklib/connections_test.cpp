// Opening links from options: listen/connect over local sockets and TCPIP,
// launching a program, the handshake, bad options and the end of a link.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "link.h"
#include "link_test_support.h"

namespace {

// Each test gets a fresh environment and no prebuilt pair; it opens its links from option strings
// through Open.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { environment = MLInitialize(nullptr); }
    void TearDown() override { MLDeinitialize(environment); }
    // Opens a link from an option string. code starts at -1, so a caller sees -1 if MLOpenString
    // leaves the code unwritten. The code is reported only when error is non-null.
    MLink* Open(const std::string& options, int* error = nullptr) {
        int code = -1;
        MLink* link = MLOpenString(environment, options.c_str(), &code);
        if (error) *error = code;
        return link;
    }
    Watchdog watchdog;
    MLEnvironment environment = nullptr;
};

// Sends a call both ways over a connected pair of ends.
void ExpectExchange(MLink* host, MLink* program) {
    // The host sends CallPacket["ping"], and the program must see MLPacketCall with that string.
    // Its reply is a bare symbol, which the host sees as MLPacketReturn.
    ASSERT_TRUE(MLPutFunction(host, "CallPacket", 1));
    ASSERT_TRUE(MLPutString(host, "ping"));
    ASSERT_TRUE(MLEndPacket(host));
    ASSERT_EQ(MLNextPacket(program), MLPacketCall);
    const char* text;
    ASSERT_TRUE(MLGetString(program, &text));
    EXPECT_STREQ(text, "ping");
    MLReleaseString(program, text);
    ASSERT_TRUE(MLPutSymbol(program, "Null"));
    ASSERT_TRUE(MLEndPacket(program));
    ASSERT_EQ(MLNextPacket(host), MLPacketReturn);
    const char* symbol;
    ASSERT_TRUE(MLGetSymbol(host, &symbol));
    EXPECT_STREQ(symbol, "Null");
    MLDisownSymbol(host, symbol);
}

void ExpectMessageArrives(MLink* from, MLink* to) {
    // Static because the handler is a capture-less lambda, passed where a plain function is
    // expected. It is reset to 0 so a value left from an earlier call cannot pass the check.
    static std::atomic<int> received{0};
    received = 0;
    MLSetMessageHandler(to, [](MLink*, int message, int) { received = message; });
    ASSERT_TRUE(MLPutMessage(from, MLMessageAbort));
    // Polls every 1 ms for at most 2000 ms, stopping as soon as the handler has run.
    for (int i = 0; i < 2000 && received.load() == 0; ++i) usleep(1000);
    EXPECT_EQ(received.load(), MLMessageAbort);
}

// MLConnect on the listener waits for the connector, so it runs on its own thread while this
// thread connects. Both must succeed, each reporting its own error text on failure.
void ConnectBoth(MLink* listener, MLink* connector) {
    int accepted = 0;
    std::thread accept([&] { accepted = MLConnect(listener); });
    EXPECT_TRUE(MLConnect(connector)) << MLErrorMessage(connector);
    accept.join();
    EXPECT_TRUE(accepted) << MLErrorMessage(listener);
}

TEST_F(ConnectionTest, ListenAndConnectOverLocalSockets) {
    // The process id keeps the name apart from test runs going on at the same time.
    std::string name = "linklib-test-" + std::to_string(getpid());
    MLink* listener = Open("-linkname " + name + " -linkmode listen");
    ASSERT_NE(listener, nullptr);
    // MLName gives the socket path, which contains the chosen name.
    std::string path = MLName(listener);
    EXPECT_NE(path.find(name), std::string::npos);
    int busy = 0;
    // A second listener on the same name fails with code 11, and its text says the name is already
    // in use.
    EXPECT_EQ(Open("-linkname " + name + " -linkmode listen", &busy), nullptr);
    EXPECT_EQ(busy, 11);
    EXPECT_NE(std::string(MLErrorString(environment, busy)).find("already in use"), std::string::npos);
    // Option names and values are matched regardless of case, so Connect and LinkName work here.
    MLink* connector = Open("-linkmode Connect -LinkName " + name);
    ASSERT_NE(connector, nullptr);
    ConnectBoth(listener, connector);
    // Here the connector plays the host; the TCP test swaps the roles.
    ExpectExchange(connector, listener);
    ExpectMessageArrives(connector, listener);
    ExpectMessageArrives(listener, connector);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket file goes once connected";
    MLClose(connector);
    // Once the connector closes, the listener's next packet is 0 and an error is set.
    EXPECT_EQ(MLNextPacket(listener), 0);
    EXPECT_NE(MLError(listener), 0);
    MLClose(listener);
}

TEST_F(ConnectionTest, ListenAndConnectOverTcp) {
    MLink* listener = Open("-linkname 0 -linkmode listen -linkprotocol TCPIP");
    ASSERT_NE(listener, nullptr);
    std::string name = MLName(listener);
    ASSERT_NE(name.find("@127.0.0.1"), std::string::npos) << name;
    std::string port = name.substr(0, name.find('@'));
    int busy = 0;
    // Listening again on that port fails with code 11, and the text names the port.
    EXPECT_EQ(Open("-linkname " + port + " -linkmode listen -linkprotocol TCPIP", &busy), nullptr);
    EXPECT_EQ(busy, 11);
    EXPECT_NE(std::string(MLErrorString(environment, busy)).find("port " + port), std::string::npos)
        << MLErrorString(environment, busy);
    // An argv as a program receives it: argv[0] is the program name, seven entries are passed, and
    // the protocol is in lower case.
    char* argv[] = {const_cast<char*>("program"), const_cast<char*>("-linkname"), const_cast<char*>(port.c_str()),
                    const_cast<char*>("-linkprotocol"), const_cast<char*>("tcpip"), const_cast<char*>("-linkmode"),
                    const_cast<char*>("connect")};
    int error = -1;
    MLink* connector = MLOpenArgcArgv(environment, 7, argv, &error);
    ASSERT_NE(connector, nullptr) << MLErrorString(environment, error);
    // On success the error code is set to 0.
    EXPECT_EQ(error, 0);
    ConnectBoth(listener, connector);
    ExpectExchange(listener, connector);
    ExpectMessageArrives(listener, connector);
    // Closing the listener ends the link, so the connector's next packet is 0.
    MLClose(listener);
    EXPECT_EQ(MLNextPacket(connector), 0);
    EXPECT_FALSE(MLPutInteger(connector, 1) && MLEndPacket(connector)) << "writing to a closed peer fails, no SIGPIPE";
    MLClose(connector);
}

TEST_F(ConnectionTest, BadOptionsGiveNoLinkAndATellingText) {
    // Each bad option string must give no link, the listed code and a text containing the listed
    // fragment. Port 70000 is above 65535, and the quoted empty launch name counts as no name at
    // all.
    const struct {
        const char* options;
        int code;
        const char* text;
    } cases[] = {
        {"-linkname x -linkmode sideways", 8, "unknown link mode \"sideways\""},
        {"-linkname x -linkmode listen -linkprotocol Carrier", 9, "unknown link protocol \"Carrier\""},
        {"-linkmode listen", 10, "no link name"},
        {"-linkmode connect -linkname", 15, "needs a value"},
        {"-linkname 'x -linkmode listen", 15, "unbalanced quote"},
        {"-linkname 70000 -linkmode listen -linkprotocol TCPIP", 19, "not a port"},
        {"-linkname /nonexistent-dir/link -linkmode connect", 12, "nothing listens"},
        {"-linkname 1@127.0.0.1 -linkmode connect -linkprotocol TCPIP", 12, "nothing listens on the TCPIP link 1@127.0.0.1"},
        {"-linkname '/nonexistent/program' -linkmode launch", 14, "cannot start the program /nonexistent/program"},
        {"-linkname '' -linkmode launch", 10, "no link name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        int error = -1;
        EXPECT_EQ(Open(c.options, &error), nullptr);
        EXPECT_EQ(error, c.code);
        std::string text = MLErrorString(environment, error);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    int error = -1;
    // A null environment also fails, with some nonzero code.
    EXPECT_EQ(MLOpenString(nullptr, "-linkname x", &error), nullptr);
    EXPECT_NE(error, 0);
}

// A TCP listener on a free loopback port, for fake peers; -1 on failure.
int ListenOnLoopback(int& port) {
    // Binding port 0 lets the kernel pick a free port, and getsockname reads back which one. The
    // || chain stops at the first failed step, so bind never runs on a failed socket. Any failure
    // closes the socket and returns -1.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(server, 1) != 0) {
        if (server >= 0) close(server);
        return -1;
    }
    // sin_port is in network byte order, hence ntohs.
    port = ntohs(address.sin_port);
    return server;
}

TEST_F(ConnectionTest, HandshakeRejectsAPeerThatIsNoLink) {
    int port = 0;
    int server = ListenOnLoopback(port);
    ASSERT_GE(server, 0);
    // The impostor reads the 16-byte hello the library sends, answers with an HTTP status line
    // instead and closes.
    std::thread impostor([&] {
        int fd = accept(server, nullptr, nullptr);
        const char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
        char hello[16];
        recv(fd, hello, sizeof hello, MSG_WAITALL);
        send(fd, reply, sizeof reply - 1, 0);
        close(fd);
    });
    MLink* link = Open("-linkname " + std::to_string(port) + " -linkprotocol TCPIP -linkmode connect");
    ASSERT_NE(link, nullptr);
    // Connect fails with code 13 and a message saying the peer is no link library. The link then
    // yields no packets.
    EXPECT_FALSE(MLConnect(link));
    EXPECT_EQ(MLError(link), 13);
    EXPECT_NE(std::string(MLErrorMessage(link)).find("not a link library"), std::string::npos) << MLErrorMessage(link);
    EXPECT_EQ(MLNextPacket(link), 0);
    impostor.join();
    close(server);
    MLClose(link);
}

// A handshake record as a peer written from the wire description sends it.
std::string Hello(uint16_t version, uint8_t kind, uint64_t token) {
    // 16 bytes: the four leading bytes as given, the version in bytes 4–5, the kind in byte 6,
    // byte 7 zero and the token in bytes 8–15. memcpy copies version and token in host byte order.
    unsigned char bytes[16] = {0x56, 0x4C, 0x4E, 0x4B};
    memcpy(bytes + 4, &version, 2);
    bytes[6] = kind;
    memcpy(bytes + 8, &token, 8);
    return std::string(reinterpret_cast<char*>(bytes), 16);
}

// Connects a Unix stream socket to path and returns the descriptor, or -1. snprintf bounds the
// path to the size of sun_path.
int ConnectToPath(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds from a monotonic clock, unaffected by changes to wall time: 5 s plus 250,000,000 ns
// gives 5250.
long long MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST_F(ConnectionTest, AHelloOfTheWrongKindOrVersionIsNamedAsSuch) {
    const struct {
        uint16_t version;
        uint8_t kind;
        const char* text;
    } cases[] = {
        {1, 1, "the peer sent a message-connection hello on the data connection"},
        {1, 9, "the peer sent a hello of unknown kind 9 on the data connection"},
        {2, 0, "the peer speaks wire version 2, this library 1"},
        {2, 1, "the peer speaks wire version 2, this library 1"},
    };
    // Each bad hello is met from both sides: first by a listener reading it raw, then by a
    // connector receiving it as the listener's answer. Version is judged before kind, so version 2
    // with kind 1 gets the version text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The listening end meets the bad hello.
        MLink* listener = Open("-linkname linklib-kind-" + std::to_string(getpid()) + " -linkmode listen");
        ASSERT_NE(listener, nullptr);
        int peer = ConnectToPath(MLName(listener));
        ASSERT_GE(peer, 0);
        const std::string hello = Hello(c.version, c.kind, 0);
        ASSERT_EQ(send(peer, hello.data(), hello.size(), 0), 16);
        EXPECT_FALSE(MLConnect(listener));
        EXPECT_EQ(MLError(listener), 13);
        EXPECT_NE(std::string(MLErrorMessage(listener)).find(c.text), std::string::npos) << MLErrorMessage(listener);
        unsigned char answer[16];
        EXPECT_EQ(recv(peer, answer, sizeof answer, MSG_WAITALL), 16) << "the listener answers all the same";
        // The listener's own hello carries kind byte 0 at offset 6.
        EXPECT_EQ(answer[6], 0);
        close(peer);
        MLClose(listener);

        // The connecting end meets it as the listener's answer.
        int port = 0;
        int server = ListenOnLoopback(port);
        ASSERT_GE(server, 0);
        // The fake listener reads the connector's hello first, then answers with the bad one and
        // keeps the socket open.
        std::thread fake([&] {
            int fd = accept(server, nullptr, nullptr);
            char theirs[16];
            recv(fd, theirs, sizeof theirs, MSG_WAITALL);
            send(fd, hello.data(), hello.size(), 0);
            char rest;
            recv(fd, &rest, 1, 0);  // until the connector gives up
            close(fd);
        });
        MLink* connector =
            Open("-linkname " + std::to_string(port) + " -linkprotocol TCPIP -linkmode connect");
        ASSERT_NE(connector, nullptr);
        EXPECT_FALSE(MLConnect(connector));
        EXPECT_EQ(MLError(connector), 13);
        EXPECT_NE(std::string(MLErrorMessage(connector)).find(c.text), std::string::npos) << MLErrorMessage(connector);
        MLClose(connector);
        fake.join();
        close(server);
    }
}

TEST_F(ConnectionTest, ASilentPeerFailsTheHandshakeAfterOneTimeout) {
    // RAII, so the global timeout goes back to its saved value even when an ASSERT ends the test
    // early.
    struct ShortTimeout {
        int saved = gHandshakeTimeoutMs;
        ShortTimeout() { gHandshakeTimeoutMs = 1000; }
        ~ShortTimeout() { gHandshakeTimeoutMs = saved; }
    } shortTimeout;
    MLink* listener = Open("-linkname linklib-silent-" + std::to_string(getpid()) + " -linkmode listen");
    ASSERT_NE(listener, nullptr);
    // The peer connects but never writes, so the listener's handshake waits out the whole timeout.
    int peer = ConnectToPath(MLName(listener));
    ASSERT_GE(peer, 0);
    const long long start = MonotonicMs();
    EXPECT_FALSE(MLConnect(listener));
    const long long waited = MonotonicMs() - start;
    EXPECT_EQ(MLError(listener), 13);
    EXPECT_NE(std::string(MLErrorMessage(listener)).find("the peer sent no handshake"), std::string::npos)
        << MLErrorMessage(listener);
    // One wait, not the probe test's and the read's one after the other
    // (which would take twice the timeout); the margin absorbs a loaded machine.
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 1900);
    close(peer);
    MLClose(listener);
}

// Builds -linkname '"<peer>" mode'. The peer path sits in double quotes inside the single-quoted
// value, so it stays one word and mode reaches the peer as its argument. A failed connect is
// reported, but the link is still returned.
MLink* Launch(MLEnvironment environment, const char* mode, const char* protocol = "Local") {
    std::string options = std::string("-linkmode launch -linkprotocol ") + protocol + " -linkname '\"" LINKLIB_TEST_PEER "\" " + mode + "'";
    int error = -1;
    MLink* link = MLOpenString(environment, options.c_str(), &error);
    EXPECT_NE(link, nullptr) << MLErrorString(environment, error);
    if (link) {
        EXPECT_TRUE(MLConnect(link)) << MLErrorMessage(link);
    }
    return link;
}

TEST_F(ConnectionTest, LaunchedProgramEchoes) {
    for (const char* protocol : {"Local", "TCPIP"}) {
        SCOPED_TRACE(protocol);
        MLink* link = Launch(environment, "echo", protocol);
        ASSERT_NE(link, nullptr);
        // A launched link reports the child's process id, which is positive.
        EXPECT_GT(MLLaunchedProcess(link), 0);
        const long dims[2] = {2, 2};
        const float values[4] = {1, -0.0f, 3, 4};
        // The puts are not checked one by one; the peer in echo mode sends the array back, and it
        // is read as a return packet.
        MLPutFunction(link, "EvaluatePacket", 1);
        MLPutFloatArray(link, values, dims, nullptr, 2);
        ASSERT_TRUE(MLEndPacket(link));
        ASSERT_EQ(MLNextPacket(link), MLPacketReturn);
        float* data;
        long* dimensions;
        long depth;
        ASSERT_TRUE(MLGetReal32Array(link, &data, &dimensions, nullptr, &depth));
        // Compared bytewise so that the -0.0f element counts; a float compare would accept 0.0.
        EXPECT_EQ(memcmp(data, values, 16), 0);
        MLReleaseReal32Array(link, data, dimensions, nullptr, depth);
        // The pid is taken before MLClose and reaped after it.
        pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
        MLClose(link);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer ends when the link closes";
    }
}

TEST_F(ConnectionTest, LaunchedProgramInheritsNoStrayDescriptors) {
    std::string strayPath = "/tmp/linklib-stray-" + std::to_string(getpid());
    int stray = open(strayPath.c_str(), O_RDWR | O_CREAT, 0600);  // not close-on-exec
    ASSERT_GE(stray, 3);
    // In fds mode the peer answers with a List of strings, one per open descriptor it reports;
    // none may name the stray file.
    MLink* link = Launch(environment, "fds");
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(MLNextPacket(link), MLPacketReturn);
    long count;
    ASSERT_TRUE(MLCheckFunction(link, "List", &count));
    for (long i = 0; i < count; ++i) {
        const char* target;
        ASSERT_TRUE(MLGetString(link, &target));
        EXPECT_EQ(std::string(target).find("linklib-stray"), std::string::npos) << target;
        MLReleaseString(link, target);
    }
    pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
    MLClose(link);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    close(stray);
    unlink(strayPath.c_str());
}

TEST_F(ConnectionTest, PeerThatDiesMidPacketEndsTheLinkWithoutHanging) {
    MLink* link = Launch(environment, "die");
    ASSERT_NE(link, nullptr);
    // Waiting for the peer to exit first means all it will ever send is already there: a call head
    // and one integer.
    pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The packet head and its first integer arrived; the rest of the packet never will.
    EXPECT_EQ(MLNextPacket(link), MLPacketCall);
    int index;
    ASSERT_TRUE(MLGetInteger(link, &index));
    EXPECT_EQ(MLGetType(link), MLTypeError) << "the rest never came";
    EXPECT_NE(MLError(link), 0);
    EXPECT_FALSE(MLClearError(link)) << "a dead link stays dead";
    EXPECT_EQ(MLNextPacket(link), 0);
    EXPECT_FALSE(MLNewPacket(link));
    EXPECT_TRUE(MLWaitReady(link, 1000)) << "nothing to wait for on a dead link";
    // Writing to it fails instead of raising SIGPIPE.
    EXPECT_FALSE(MLPutString(link, "x") && MLEndPacket(link));
    MLClose(link);
}

TEST_F(ConnectionTest, LaunchedProgramThatEndsBeforeConnectingFailsConnect) {
    int error = -1;
    // The launched shell exits at once without connecting, and MLConnect fails with code 14.
    MLink* link = MLOpenString(environment, "-linkmode launch -linkname 'sh -c \"exit 0\"'", &error);
    ASSERT_NE(link, nullptr) << MLErrorString(environment, error);
    pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
    EXPECT_FALSE(MLConnect(link));
    EXPECT_EQ(MLError(link), 14);
    EXPECT_EQ(MLNextPacket(link), 0);
    MLClose(link);
    int status;
    EXPECT_EQ(waitpid(pid, &status, 0), pid) << "the launching side reaps the child itself";
}

TEST_F(ConnectionTest, WaitReadyHonoursTheTimeout) {
    MLink* a;
    MLink* b;
    // A local pair needs no connect step.
    ASSERT_TRUE(MLOpenPair(environment, &a, &b));
    EXPECT_FALSE(MLReady(b));
    // With nothing sent, a 50 ms wait returns false.
    EXPECT_FALSE(MLWaitReady(b, 50));
    MLPutInteger(a, 1);
    MLEndPacket(a);
    // Once a packet is sent, the wait returns true within its 5000 ms limit.
    EXPECT_TRUE(MLWaitReady(b, 5000));
    EXPECT_TRUE(MLReady(b));
    MLClose(a);
    MLClose(b);
}

}  // namespace

namespace {

// Another build of the peer (e.g. the i386 one, possibly behind an emulator
// command) named by LINKLIB_EXTRA_PEER: values cross between word sizes unchanged.
TEST(CrossBuild, ValuesCrossBetweenWordSizes) {
    const char* peer = getenv("LINKLIB_EXTRA_PEER");
    // Skipped when the variable is unset or empty.
    if (!peer || !*peer) GTEST_SKIP() << "LINKLIB_EXTRA_PEER not set";
    // A longer watchdog of 60, for a peer that may run under an emulator.
    Watchdog watchdog(60);
    MLEnvironment environment = MLInitialize(nullptr);
    // Unlike Launch, the peer command is not quoted as one word, so a command with an emulator
    // prefix splits into a program and its arguments.
    std::string options = std::string("-linkmode launch -linkname '") + peer + " echo'";
    int error = -1;
    MLink* link = MLOpenString(environment, options.c_str(), &error);
    ASSERT_NE(link, nullptr) << MLErrorString(environment, error);
    ASSERT_TRUE(MLConnect(link)) << MLErrorMessage(link);
    const long dims[2] = {2, 2};
    const float values[4] = {FloatFromBits(0x7fc01234u), -0.0f, 1e-45f, 3.5f};
    // A List of 4 mixing widths: 2^40 needs more than 32 bits, a double given by its bits, a
    // string, and a 2×2 array holding a special bit pattern, -0.0 and the subnormal 1e-45f.
    MLPutFunction(link, "List", 4);
    MLPutInteger64(link, INT64_C(1) << 40);
    MLPutDouble(link, DoubleFromBits(0xfff0000000000001u));
    MLPutString(link, "Velmora");
    MLPutFloatArray(link, values, dims, nullptr, 2);
    ASSERT_TRUE(MLEndPacket(link));
    ASSERT_EQ(MLNextPacket(link), MLPacketReturn);
    long n;
    ASSERT_TRUE(MLCheckFunction(link, "List", &n));
    int64_t big;
    ASSERT_TRUE(MLGetInteger64(link, &big));
    EXPECT_EQ(big, INT64_C(1) << 40);
    double d;
    ASSERT_TRUE(MLGetDouble(link, &d));
    // Compared by bits, so any change to the pattern on the way is caught.
    EXPECT_EQ(BitsOf(d), 0xfff0000000000001u);
    const char* text;
    ASSERT_TRUE(MLGetString(link, &text));
    EXPECT_STREQ(text, "Velmora");
    MLReleaseString(link, text);
    float* data;
    long* dimensions;
    long depth;
    ASSERT_TRUE(MLGetReal32Array(link, &data, &dimensions, nullptr, &depth));
    EXPECT_EQ(memcmp(data, values, 16), 0);
    MLReleaseReal32Array(link, data, dimensions, nullptr, depth);
    pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
    MLClose(link);
    // Reaps the peer once the link has closed.
    waitpid(pid, nullptr, 0);
    MLDeinitialize(environment);
}

}  // namespace
