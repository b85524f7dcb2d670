// The packet loop and the call dispatch, with one handler replaced by a
// recorder so that the loop's own behaviour is seen.
#include <string>
#include <vector>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

// Written by RecordingTrampoline and replaced with a fresh value in SetUp. It is global because a
// trampoline is a plain function pointer with no context.
struct Recorded {
    int calls = 0;
    // -1 until the first call. It then holds MLAbort as the handler saw it.
    int abortAtCall = -1;
    MLink* stdlinkAtCall = nullptr;
    bool terminateDuringCall = false;
    bool abortDuringCall = false;
};

Recorded gRecorded;

// Reads its arguments as integers and answers with their count.
int RecordingTrampoline(MLink* link) {
    // The answer carries the running call count, so the second served call answers Answered[2] and
    // the order of answers shows which calls ran.
    ++gRecorded.calls;
    gRecorded.abortAtCall = MLAbort;
    gRecorded.stdlinkAtCall = stdlink;
    // These flags let a test raise terminate or abort from inside a call through the default
    // message handler.
    if (gRecorded.terminateDuringCall) MLDefaultHandler(link, MLMessageTerminate, 0);
    if (gRecorded.abortDuringCall) MLDefaultHandler(link, MLMessageAbort, 0);
    MLPutFunction(link, "Answered", 1);
    MLPutInteger(link, gRecorded.calls);
    return 1;
}

// Writes nothing and returns 0, so the dispatcher must answer $Failed itself.
int RefusingTrampoline(MLink*) { return 0; }

class DispatchTest : public ProgramLink {
protected:
    static constexpr int kRecorder = 3;

    void SetUp() override {
        ProgramLink::SetUp();
        gRecorded = Recorded();
        // The original entry is kept, and TearDown restores it so the table is unchanged for other
        // tests.
        saved = _tramps[kRecorder].trampoline;
        _tramps[kRecorder].trampoline = RecordingTrampoline;
    }

    void TearDown() override {
        _tramps[kRecorder].trampoline = saved;
        ProgramLink::TearDown();
    }

    // The host ends the loop with a packet that is no call.
    void SendEvaluate() {
        MLPutFunction(host, "EvaluatePacket", 1);
        MLPutSymbol(host, "x");
        MLEndPacket(host);
        MLFlush(host);
    }

    // Writes the index and arguments as arbitrary expressions, so non-integer or out-of-range
    // indices can be sent.
    void SendCallRaw(const std::string& index, const std::string& arguments) {
        MLPutFunction(host, "CallPacket", 2);
        ASSERT_TRUE(WriteExpression(host, index));
        ASSERT_TRUE(WriteExpression(host, arguments));
        MLEndPacket(host);
        MLFlush(host);
    }

    int (*saved)(MLink*) = nullptr;
};

// Each malformed call must be answered $Failed on its own and in order. The two recorder calls
// must still run and answer 1 and 2. The loop stops at the EvaluatePacket, whose type MLAnswer
// returns.
TEST_F(DispatchTest, BadCallsGetFailedAloneAndTheLoopGoesOn) {
    struct BadCall {
        std::string index;
        std::string arguments;
    };
    const BadCall bad[] = {
        {"20", "{1}"},        {"-1", "{1}"},          {"2147483647", "{}"}, {"x", "{1}"},
        {"1.5", "{1}"},       {"\"3\"", "{1}"},       {"{3}", "{1}"},       {"3", "7"},
        {"3", "f[1,2]"},      {"3", "VFunctionObject[1]"}, {"9", "{1}"},    {"9", "{None,None}"},
    };
    for (const BadCall& call : bad) SendCallRaw(call.index, call.arguments);
    SendCall(kRecorder, "{}");
    SendCall(kRecorder, "{1,2,3,4,5,6,7}");
    SendEvaluate();

    EXPECT_EQ(MLAnswer(program), MLPacketEvaluate);
    MLFlush(program);
    for (const BadCall& call : bad) EXPECT_EQ(ReadAnswer(), "$Failed") << call.index << " " << call.arguments;
    EXPECT_EQ(ReadAnswer(), "Answered[1]");
    EXPECT_EQ(ReadAnswer(), "Answered[2]");
    EXPECT_EQ(gRecorded.calls, 2);
    // stdlink points at the program's link while a call runs.
    EXPECT_EQ(gRecorded.stdlinkAtCall, program);
}

TEST_F(DispatchTest, TrampolineThatDoesNotAnswerGetsFailed) {
    // Entry 0 refuses. Going by the count rule noted below, entry 1 takes no arguments, so {} runs
    // the recorder and {1} is failed.
    func table[2] = {{0, 2, RefusingTrampoline, "Refusing"}, {0, 0, RecordingTrampoline, "Recording"}};
    SendCall(0, "{1}");
    SendCall(1, "{}");
    SendCall(1, "{1}");
    for (int i = 0; i < 3; ++i) {
        // Each call is read by hand and dispatched against the local table instead of _tramps. The
        // dispatcher returns 1 whether or not the call was failed.
        ASSERT_EQ(MLNextPacket(program), MLPacketCall);
        EXPECT_EQ(_MLDoCallPacket(program, table, 2), 1);
    }
    MLFlush(program);
    EXPECT_EQ(ReadAnswer(), "$Failed");
    EXPECT_EQ(ReadAnswer(), "Answered[1]");
    EXPECT_EQ(ReadAnswer(), "$Failed");  // a fixed-length entry takes exactly its count
}

// An abort raised before the loop starts must be cleared before the call is served, so the
// recorder sees 0.
TEST_F(DispatchTest, AbortWhileIdleDoesNotReachTheNextCall) {
    SendCall(kRecorder, "{}");
    SendEvaluate();
    MLDefaultHandler(program, MLMessageAbort, 0);
    EXPECT_EQ(MLAnswer(program), MLPacketEvaluate);
    EXPECT_EQ(gRecorded.abortAtCall, 0);
    EXPECT_EQ(MLAbort, 0);
}

// An abort raised inside a call is cleared when control comes back to the loop, which goes on to
// the EvaluatePacket.
TEST_F(DispatchTest, AbortDuringCallLastsUntilTheLoopComesBack) {
    gRecorded.abortDuringCall = true;
    SendCall(kRecorder, "{}");
    SendEvaluate();
    EXPECT_EQ(MLAnswer(program), MLPacketEvaluate);
    EXPECT_EQ(MLAbort, 0);
    EXPECT_EQ(MLDone, 0);
}

// A terminate raised inside the first call sets MLDone. The loop returns at once with the call
// packet type, leaving the second call unread.
TEST_F(DispatchTest, TerminateDuringCallEndsTheLoopBeforeTheNextPacket) {
    gRecorded.terminateDuringCall = true;
    SendCall(kRecorder, "{}");
    SendCall(kRecorder, "{}");
    EXPECT_EQ(MLAnswer(program), MLPacketCall);
    EXPECT_EQ(gRecorded.calls, 1);
    EXPECT_EQ(MLDone, 1);
    EXPECT_EQ(MLAbort, 0);
    EXPECT_EQ(MLNextPacket(program), MLPacketCall);  // left unread
}

// A null link is passed, since the handler only sets flags here. Terminate sets both flags,
// interrupt and abort set only MLAbort, and other messages set neither.
TEST_F(DispatchTest, MessageHandlerSetsOnlyTheFlags) {
    const struct {
        int message;
        int done;
        int abort;
    } cases[] = {{MLMessageTerminate, 1, 1}, {MLMessageInterrupt, 0, 1}, {MLMessageAbort, 0, 1}, {0, 0, 0}, {4, 0, 0}};
    for (const auto& c : cases) {
        MLDone = 0;
        MLAbort = 0;
        MLDefaultHandler(nullptr, c.message, 0);
        EXPECT_EQ(MLDone, c.done) << c.message;
        EXPECT_EQ(MLAbort, c.abort) << c.message;
    }
}

// Calls between ResumePacket and SuspendPacket are discarded. The refusal returns 1 and has the
// host evaluate the Module expression, and only the call after the suspend is answered, as
// Answered[1].
TEST_F(DispatchTest, ResumePacketIsRefusedAndTheLoopResumes) {
    MLPutFunction(host, "ResumePacket", 1);
    MLPutString(host, "front-end-link");
    MLEndPacket(host);
    SendCall(kRecorder, "{}");  // discarded: the kernel is not answered until it suspends
    SendEvaluate();
    MLPutFunction(host, "SuspendPacket", 0);
    MLEndPacket(host);
    SendCall(kRecorder, "{}");
    SendEvaluate();

    ASSERT_EQ(MLAnswer(program), MLPacketResume);
    EXPECT_EQ(refuse_to_be_a_frontend(program), 1);
    EXPECT_EQ(MLAnswer(program), MLPacketEvaluate);
    MLFlush(program);

    ASSERT_EQ(MLNextPacket(host), MLPacketEvaluate);
    EXPECT_EQ(ReadExpression(host),
              "Module[List[Set[me,$ParentLink]],CompoundExpression[Set[$ParentLink,\"front-end-link\"],"
              "Message[MessageName[$ParentLink,\"notfe\"],me],me]]");
    MLNewPacket(host);
    EXPECT_EQ(ReadAnswer(), "Answered[1]");
    EXPECT_EQ(gRecorded.calls, 1);
}

// With an abort pending, both requests return 0 and write nothing, as "Marker" arriving first
// shows. Once the abort is cleared, a call queued ahead of the return is served while the
// evaluation waits.
TEST_F(DispatchTest, EvaluationRequests) {
    MLAbort = 1;
    char text[] = "1+1";
    EXPECT_EQ(MLEvaluate(program, text), 0);
    EXPECT_EQ(MLEvaluateString(program, text), 0);
    MLAbort = 0;
    MLPutSymbol(program, "Marker");
    MLEndPacket(program);
    MLFlush(program);
    EXPECT_EQ(ReadAnswer(), "Marker") << "nothing may be written while an abort is pending";

    // The evaluation's answer may be preceded by calls, which are served.
    SendCall(kRecorder, "{}");
    SendReturn();
    EXPECT_EQ(MLEvaluateString(program, text), 1);
    MLFlush(program);
    EXPECT_EQ(ReadEvaluatedText(), "1+1");
    EXPECT_EQ(ReadAnswer(), "Answered[1]");
}

TEST_F(DispatchTest, MainArgvPassesAtMost128Arguments) {
    // Pairs that no link can be opened from, so the main procedure only
    // reports and returns.
    static char mode[] = "-linkmode";
    static char bogus[] = "bogus";
    std::vector<char*> arguments;
    for (int i = 0; i < 200; ++i) arguments.push_back(i % 2 == 0 ? mode : bogus);
    // Prefilled with a non-null value, so the null expected after the copied arguments must have
    // been written by MLMainArgv.
    for (int i = 0; i < 129; ++i) far_argv[i] = bogus;

    // Of 200 arguments, only the first 128 are copied, and slot 128 is set to null. No environment
    // is left behind when no link opens.
    EXPECT_EQ(MLMainArgv(arguments.data(), arguments.data() + arguments.size()), 1);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(far_argv[i], arguments[i]) << i;
    EXPECT_EQ(far_argv[128], nullptr);
    EXPECT_EQ(stdenv, nullptr);

    // With three arguments, the null terminator goes right after them, in slot 3.
    EXPECT_EQ(MLMainArgv(arguments.data(), arguments.data() + 3), 1);
    EXPECT_EQ(far_argv[3], nullptr);
}

}  // namespace
