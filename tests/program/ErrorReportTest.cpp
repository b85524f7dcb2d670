// The one failure path: Message[Velmora::err,"text"] evaluated by the host,
// then $Failed as the answer of the call.
#include <chrono>
#include <future>
#include <string>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

using ErrorReportTest = ProgramLink;

struct ReportCase {
    std::string text;
    std::string expression;  // exactly what the host is asked to evaluate
};

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string kHead = "Message[Velmora::err,\"";

TEST_F(ErrorReportTest, HostEvaluatesTheMessageExpressionThenReadsFailed) {
    const ReportCase cases[] = {
        {"out of sequence", kHead + "out of sequence\"]"},
        {"Function object or \"None\" expected", kHead + "Function object or \\\"None\\\" expected\"]"},
        {"", kHead + "\"]"},
        {"back\\slash", kHead + "back\\\\slash\"]"},
        // The cut keeps the first 192 characters.
        {Repeat("a", 192), kHead + Repeat("a", 192) + "\"]"},
        {Repeat("a", 191) + "bcdef", kHead + Repeat("a", 191) + "b\"]"},
        // The longest expression: every kept character needs an escape.
        {Repeat("\"", 192), kHead + Repeat("\\\"", 192) + "\"]"},
        {Repeat("\"", 300), kHead + Repeat("\\\"", 192) + "\"]"},
        {Repeat("\\", 193), kHead + Repeat("\\\\", 192) + "\"]"},
        // A quote at the cut is kept whole with its escape, one past it is dropped.
        {Repeat("a", 191) + "\"\"", kHead + Repeat("a", 191) + "\\\"\"]"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.text);
        SendCall(0, "{1,2,3}");
        SendReturn();
        BeginCall();
        EXPECT_EQ(MLErrorReport(program, c.text.c_str()), 1);
        EndCall();
        EXPECT_EQ(ReadEvaluatedText(), c.expression);
        EXPECT_EQ(ReadAnswer(), "$Failed");
    }
}

TEST_F(ErrorReportTest, QuotedTextArrivesWholeAsOneString) {
    SendCall(0, "{}");
    SendReturn();
    BeginCall();
    MLErrorReport(program, "Function object or \"None\" expected");
    EndCall();
    EXPECT_EQ(ReadReport(), "Function object or \"None\" expected");
}

TEST_F(ErrorReportTest, PacketsArrivingWhileWaitingAreDiscardedCallsIncluded) {
    SendCall(0, "{{1,2},{3,4}}");
    SendCall(5, "{VFunctionObject[1]}");
    MLPutFunction(host, "EvaluatePacket", 1);
    MLPutSymbol(host, "x");
    MLEndPacket(host);
    SendReturn();
    SendCall(3, "{VFunctionObject[7]}");

    BeginCall();
    EXPECT_EQ(MLErrorReport(program, "out of sequence"), 1);
    EndCall();
    EXPECT_EQ(ReadReport(), "out of sequence");

    // Only the call after the kernel's answer is left to serve.
    ASSERT_EQ(MLNextPacket(program), MLPacketCall);
    int index = -1;
    EXPECT_TRUE(MLGetInteger(program, &index));
    EXPECT_EQ(index, 3);
}

TEST_F(ErrorReportTest, PendingAbortSendsNoMessageButAnswersFailed) {
    SendCall(0, "{1}");
    SendReturn();
    BeginCall();
    MLAbort = 1;
    EXPECT_EQ(MLErrorReport(program, "out of memory"), 1);
    EndCall();
    EXPECT_EQ(ReadAnswer(), "$Failed");
    // Nothing was read while the abort was pending: the return packet is still there.
    EXPECT_EQ(MLNextPacket(program), MLPacketReturn);
}

TEST_F(ErrorReportTest, SuppressedReportTouchesNothing) {
    SendCall(0, "{7}");
    BeginCall();
    mlSuppressErrorReport = true;
    EXPECT_EQ(MLErrorReport(program, "out of memory"), 1);
    mlSuppressErrorReport = false;
    int argument = 0;
    EXPECT_TRUE(MLGetInteger(program, &argument));
    EXPECT_EQ(argument, 7);
}

TEST_F(ErrorReportTest, LinkBreakingWhileWaitingEndsTheWait) {
    SendCall(0, "{1}");
    BeginCall();
    std::future<long> report =
        std::async(std::launch::async, [this] { return MLErrorReport(program, "out of sequence"); });
    EXPECT_EQ(FailureTextOf(ReadEvaluatedText()), "out of sequence");
    CloseHost();
    ASSERT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(report.get(), 1);
    EXPECT_EQ(MLNextPacket(program), MLPacketNone);
}

}  // namespace
