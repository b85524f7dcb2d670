// The main procedure over a real connection: the program runs MLMainString on
// a thread of this process and connects to a link on which the test listens.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

// Unlike ProgramLink, this uses a real listening link in a fresh temporary directory, because
// MLMainString opens its own link from an option string.
class MainProcedureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // MLDone and MLAbort are process-wide flags read by the main procedure. They are cleared
        // so that an earlier test's terminate cannot end this one at once.
        MLDone = 0;
        MLAbort = 0;
        // mkdtemp replaces the six X's in place, so the array must be writable. The link file
        // lives inside the new directory, and TearDown removes both.
        char directory[] = "/tmp/velmora-spine-XXXXXX";
        ASSERT_NE(mkdtemp(directory), nullptr);
        directory_ = directory;
        path_ = directory_ + "/link";
        environment_ = MLInitialize(nullptr);
        ASSERT_NE(environment_, nullptr);
        int error = 0;
        const std::string listen = "-linkmode listen -linkprotocol local -linkname " + path_;
        // Listening starts before the program runs, so the connect in StartProgram finds the link
        // name already present.
        host_ = MLOpenString(environment_, listen.c_str(), &error);
        ASSERT_NE(host_, nullptr) << error;
    }

    void TearDown() override {
        if (host_ != nullptr) MLClose(host_);
        if (environment_ != nullptr) MLDeinitialize(environment_);
        unlink(path_.c_str());
        rmdir(directory_.c_str());
        MLDone = 0;
        MLAbort = 0;
    }

    // Starts the program and reads its installation up to End.
    void StartProgram() {
        options_ = "-linkmode connect -linkprotocol local -linkname " + path_;
        // options_ is a member so it outlives the thread, and &options_[0] gives the writable char
        // buffer MLMainString takes. The future from std::async waits for the thread when
        // destroyed.
        exit_ = std::async(std::launch::async, [this] { return MLMainString(&options_[0]); });
        ASSERT_TRUE(MLConnect(host_));
        std::string last;
        // Reads at most 23 expressions (banner, message definition, twenty definitions, End) and
        // stops early at End.
        for (int i = 0; i < 23 && last != "End"; ++i) last = ReadExpression(host_);
        ASSERT_EQ(last, "End");
    }

    void SendBadCall() {
        // Index -1 matches no definition, so a $Failed answer proves the loop is answering calls.
        MLPutFunction(host_, "CallPacket", 2);
        MLPutInteger(host_, -1);
        MLPutFunction(host_, "List", 0);
        MLEndPacket(host_);
    }

    std::string ReadAnswer() {
        // A packet other than a return packet is left unread and gives a placeholder that fails
        // the comparison.
        if (MLNextPacket(host_) != MLPacketReturn) return "<no answer>";
        std::string answer = ReadExpression(host_);
        MLNewPacket(host_);
        return answer;
    }

    int ExitStatus() {
        // Waits at most 20 seconds and then aborts the process, because destroying the future
        // would otherwise wait forever on a stuck thread.
        if (exit_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the main procedure did not return";
            std::abort();
        }
        return exit_.get();
    }

    std::string directory_;
    std::string path_;
    std::string options_;
    MLEnvironment environment_ = nullptr;
    MLink* host_ = nullptr;
    std::future<int> exit_;
};

TEST_F(MainProcedureTest, LinkClosedWithoutTerminateGivesStatus1) {
    StartProgram();
    SendBadCall();
    EXPECT_EQ(ReadAnswer(), "$Failed");
    MLClose(host_);
    host_ = nullptr;
    EXPECT_EQ(ExitStatus(), 1);
    // The main procedure's environment must be released by the time it returns.
    EXPECT_EQ(stdenv, nullptr);
}

TEST_F(MainProcedureTest, TerminateRequestGivesStatus0) {
    StartProgram();
    SendBadCall();
    EXPECT_EQ(ReadAnswer(), "$Failed");
    ASSERT_TRUE(MLPutMessage(host_, MLMessageTerminate));
    // Polls up to 2000 times every 5 ms, about 10 seconds, for the terminate message to set
    // MLDone.
    for (int i = 0; i < 2000 && !MLDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(MLDone, 1);
    // The loop ends at its next test, or when the kernel then closes the link
    // if it was already waiting for a packet.
    MLClose(host_);
    host_ = nullptr;
    EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(MainProcedureTest, ResumePacketIsRefusedAndAnsweringGoesOn) {
    StartProgram();
    MLPutFunction(host_, "ResumePacket", 1);
    MLPutString(host_, "front-end");
    MLEndPacket(host_);
    // A ResumePacket is expected to be answered with an evaluation that keeps the parent link and
    // issues the notfe message.
    ASSERT_EQ(MLNextPacket(host_), MLPacketEvaluate);
    EXPECT_EQ(ReadExpression(host_),
              "Module[List[Set[me,$ParentLink]],CompoundExpression[Set[$ParentLink,\"front-end\"],"
              "Message[MessageName[$ParentLink,\"notfe\"],me],me]]");
    MLNewPacket(host_);
    // The SuspendPacket draws no reply; the bad call after it still gets its $Failed.
    MLPutFunction(host_, "SuspendPacket", 0);
    MLEndPacket(host_);
    SendBadCall();
    EXPECT_EQ(ReadAnswer(), "$Failed");

    // Any other packet ends the program.
    MLPutFunction(host_, "EvaluatePacket", 1);
    MLPutSymbol(host_, "x");
    MLEndPacket(host_);
    // The host end stays open here, so status 1 comes from the program's own decision to stop.
    EXPECT_EQ(ExitStatus(), 1);
}

TEST(MainProcedureOpenFailure, UnopenableLinkGivesStatus1Or0WhenTerminated) {
    char options[] = "-linkmode connect -linkprotocol local -linkname /nonexistent/velmora-spine";
    MLDone = 0;
    // A link that cannot open gives status 1 and no environment left behind. With MLDone set
    // beforehand, the same failure gives 0.
    EXPECT_EQ(MLMainString(options), 1);
    EXPECT_EQ(stdenv, nullptr);
    MLDone = 1;
    EXPECT_EQ(MLMainString(options), 0);
    MLDone = 0;
    MLAbort = 0;
}

}  // namespace
