// Out-of-band messages reach the handler on the library's thread within
// milliseconds, while the receiving thread computes and reads nothing, and
// never after MLClose has returned.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
