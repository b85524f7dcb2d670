// Out-of-band messages reach the handler on the library's thread within
// milliseconds, while the receiving thread computes and reads nothing, and
// never after MLClose has returned.
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link.h"
#include "link_test_support.h"

namespace {

std::atomic<int> gLastMessage{0};
std::atomic<int> gCalls{0};
std::atomic<bool> gInHandler{false};

void RecordingHandler(MLink*, int message, int) {
    gLastMessage = message;
    ++gCalls;
}

void SlowHandler(MLink*, int, int) {
    gInHandler = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++gCalls;
    gInHandler = false;
}

class MessageTest : public PairTest {};

TEST_F(MessageTest, ArrivesWhileTheReceiverSpins) {
    gLastMessage = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, RecordingHandler));
    for (int message : {MLMessageInterrupt, MLMessageAbort, MLMessageTerminate}) {
        SCOPED_TRACE(message);
        gLastMessage = 0;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(MLPutMessage(a, message));
        // Busy, as a time evolution is: no read, no call into the library.
        while (gLastMessage.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(gLastMessage.load(), message);
        EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    }
}

TEST_F(MessageTest, HandlerRunsWhileTheMainThreadUsesTheLink) {
    gCalls = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, RecordingHandler));
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) MLPutMessage(a, MLMessageAbort);
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(MLPutInteger(a, i));
        ASSERT_TRUE(MLEndPacket(a));
        ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
        int value;
        ASSERT_TRUE(MLGetInteger(b, &value));
        ASSERT_EQ(value, i);
    }
    sender.join();
    for (int i = 0; i < 5000 && gCalls.load() < 100; ++i) usleep(1000);
    EXPECT_EQ(gCalls.load(), 100);
}

TEST_F(MessageTest, NoHandlerCallAfterClose) {
    gCalls = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, SlowHandler));
    ASSERT_TRUE(MLPutMessage(a, MLMessageAbort));
    ASSERT_TRUE(MLPutMessage(a, MLMessageAbort));
    while (!gInHandler.load()) usleep(100);
    MLClose(b);  // waits for the running call, drops the queued one
    b = nullptr;
    int calls = gCalls.load();
    EXPECT_FALSE(gInHandler.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(gCalls.load(), calls);
    EXPECT_EQ(calls, 1);
}

// A peer that sends terminate and then closes: the receiver must see the
// terminate before its read reports the end of the link, even when the message
// thread is still busy with an earlier message as the close arrives.
TEST_F(MessageTest, MessagesSentBeforeTheCloseArriveBeforeTheEndIsReported) {
    gCalls = 0;
    gLastMessage = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, [](MLink*, int message, int) {
        if (gCalls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gLastMessage = message;
        ++gCalls;
    }));
    ASSERT_TRUE(MLPutMessage(a, MLMessageAbort));
    ASSERT_TRUE(MLPutMessage(a, MLMessageTerminate));
    MLClose(a);
    a = nullptr;
    EXPECT_EQ(MLNextPacket(b), 0);
    EXPECT_EQ(gCalls.load(), 2);
    EXPECT_EQ(gLastMessage.load(), MLMessageTerminate);
}

// Waits until MLError reports something, or the time is up; 0 then.
int AwaitError(MLink* link, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 5) {
        int error = MLError(link);
        if (error != 0) return error;
        usleep(5000);
    }
    return MLError(link);
}

// A peer that goes is noticed without reading, as a computation that reads
// nothing must notice it; what it sent before going is read first.
TEST_F(MessageTest, APeerThatGoesIsReportedOnceWhatItSentHasBeenRead) {
    ASSERT_TRUE(MLPutInteger(a, 42));
    ASSERT_TRUE(MLEndPacket(a));
    MLClose(a);
    a = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(MLError(b), 0) << "the packet sent before the close is still to be read";
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    int value = 0;
    ASSERT_TRUE(MLGetInteger(b, &value));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(AwaitError(b, 10000), 1) << MLErrorMessage(b);
    EXPECT_EQ(MLClearError(b), 0);
    EXPECT_EQ(MLNextPacket(b), 0);
}

TEST_F(MessageTest, APeerThatClosesOnlyItsMessageConnectionIsGone) {
    // The data connection stays open and idle: only the message thread knows.
    shutdown(a->messageFd, SHUT_RDWR);
    EXPECT_EQ(AwaitError(b, 10000), 1);
    EXPECT_EQ(MLNextPacket(b), 0);
}

// A terminate ends a wait for the next packet; other messages do not, and
// bytes that are there are still read.
TEST_F(MessageTest, ATerminateEndsAReadThatWaits) {
    gLastMessage = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, RecordingHandler));
    std::thread peer([&] {
        MLPutMessage(a, MLMessageAbort);
        MLPutMessage(a, MLMessageInterrupt);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MLPutInteger(a, 7);
        MLEndPacket(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MLPutMessage(a, MLMessageTerminate);
    });
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    int value = 0;
    ASSERT_TRUE(MLGetInteger(b, &value));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(MLNextPacket(b), 0);  // the link stays open: only the terminate ends this
    peer.join();
    EXPECT_EQ(gLastMessage.load(), MLMessageTerminate);
    EXPECT_EQ(MLError(b), 21) << MLErrorMessage(b);
    EXPECT_EQ(MLClearError(b), 0);
}

TEST_F(MessageTest, ATerminateBeforeTheReadEndsItAtOnceYetBytesThereAreRead) {
    gLastMessage = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, RecordingHandler));
    ASSERT_TRUE(MLPutString(a, "before"));
    ASSERT_TRUE(MLEndPacket(a));
    ASSERT_TRUE(MLPutMessage(a, MLMessageTerminate));
    for (int i = 0; i < 5000 && gLastMessage.load() == 0; ++i) usleep(1000);
    ASSERT_EQ(gLastMessage.load(), MLMessageTerminate);
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    const char* text = nullptr;
    ASSERT_TRUE(MLGetString(b, &text));
    EXPECT_STREQ(text, "before");
    MLReleaseString(b, text);
    EXPECT_EQ(MLNextPacket(b), 0);
    EXPECT_EQ(MLError(b), 21);
}

// The call under way is answered: a packet that has begun to arrive is read
// whole, however long its rest takes; only the wait for the next one ends.
TEST_F(MessageTest, ATerminateDoesNotCutAPacketThatHasBegun) {
    gLastMessage = 0;
    ASSERT_TRUE(MLSetMessageHandler(b, RecordingHandler));
    ASSERT_TRUE(MLPutFunction(a, "f", 2));
    ASSERT_TRUE(MLPutInteger(a, 1));
    ASSERT_TRUE(MLFlush(a));
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        MLPutMessage(a, MLMessageTerminate);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MLPutInteger(a, 2);
        MLEndPacket(a);
    });
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    long count = 0;
    ASSERT_TRUE(MLCheckFunction(b, "f", &count));
    EXPECT_EQ(count, 2);
    int first = 0, second = 0;
    EXPECT_TRUE(MLGetInteger(b, &first));
    EXPECT_TRUE(MLGetInteger(b, &second));  // waits past the terminate
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(gLastMessage.load(), MLMessageTerminate);
    EXPECT_EQ(MLNextPacket(b), 0);
    EXPECT_EQ(MLError(b), 21);
    peer.join();
}

TEST_F(MessageTest, WithoutAHandlerATerminateStopsNoRead) {
    ASSERT_TRUE(MLPutMessage(a, MLMessageTerminate));
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        MLPutInteger(a, 5);
        MLEndPacket(a);
    });
    EXPECT_EQ(MLNextPacket(b), MLPacketReturn);
    int value = 0;
    EXPECT_TRUE(MLGetInteger(b, &value));
    EXPECT_EQ(value, 5);
    peer.join();
}

TEST(MessageLaunch, ReachesALaunchedProgramThatComputes) {
    Watchdog watchdog;
    MLEnvironment environment = MLInitialize(nullptr);
    int error = -1;
    MLink* link = MLOpenString(environment, "-linkmode launch -linkname '\"" LINKLIB_TEST_PEER "\" messages'", &error);
    ASSERT_NE(link, nullptr) << MLErrorString(environment, error);
    ASSERT_TRUE(MLConnect(link));
    ASSERT_TRUE(MLPutMessage(link, MLMessageInterrupt));
    ASSERT_EQ(MLNextPacket(link), MLPacketReturn);
    int message = 0;
    ASSERT_TRUE(MLGetInteger(link, &message));
    EXPECT_EQ(message, MLMessageInterrupt);
    pid_t pid = static_cast<pid_t>(MLLaunchedProcess(link));
    MLClose(link);
    waitpid(pid, nullptr, 0);
    MLDeinitialize(environment);
}

}  // namespace
