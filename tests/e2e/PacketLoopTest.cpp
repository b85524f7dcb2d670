// The program's packet loop seen from the host: raw call packets, abort
// requests, the refusal to act as a front end, and packets that end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include "E2e.h"
#include "link.h"

namespace {

void Pause(long milliseconds) {
    // timespec needs whole seconds and nanoseconds below one second, so 1500 ms becomes {1,
    // 500000000}.
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Reads the next packet as text; failures read "error: ...".
std::string NextPacket(InstalledProgram& program, int milliseconds = kTestTimeout) {
    Expr packet;
    std::string error;
    // A timeout or a closed link becomes text starting with "error: ", which the tests compare by
    // prefix.
    if (!program.ReadPacket(packet, milliseconds, error)) return "error: " + error;
    return packet.inputForm();
}

std::string CallInfo(InstalledProgram& program) {
    Expr result;
    std::string error;
    // VInfo (index 9) with no arguments serves as a probe that the loop still answers calls. "{{},
    // {}, {}}" is its answer when no object has been made.
    if (!program.CallIndex(9, Expr::Function("List", {}), result, error)) return "error: " + error;
    return result.inputForm();
}

// The cases are: indices out of range (20, -1, one past the 32-bit range), an index that is not an
// integer, arguments that are not a List, and wrong argument counts for VInfo. Each must get only
// ReturnPacket[$Failed], with no evaluation request before it.
TEST(PacketLoop, BadCallPacketsAreAnsweredWithFailedAloneAndTheLoopGoesOn) {
    const char* packets[] = {
        "CallPacket[20, {}]",
        "CallPacket[-1, {}]",
        "CallPacket[2147483648, {}]",
        "CallPacket[1.5, {}]",
        "CallPacket[\"VInfo\", {}]",
        "CallPacket[VInfo, {}]",
        "CallPacket[2, None]",
        "CallPacket[2, f[VFunctionObject[1]]]",
        "CallPacket[2, \"{}\"]",
        "CallPacket[9, {1}]",
        "CallPacket[9, {None, None}]",
    };
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    for (const char* packet : packets) {
        std::string error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie(packet), error)) << error;
        // a message would come first, as an EvaluatePacket
        EXPECT_EQ(NextPacket(*program), "ReturnPacket[$Failed]") << packet;
        EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}") << "after " << packet;
    }
    EXPECT_TRUE(program->messages().empty());
    std::string error;
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

// The loop passes a call with no argument to index 1. Its handler finds the argument missing,
// reports one message and returns $Failed.
TEST(PacketLoop, AnyArgumentCountReachesTheHandlersThatReadTheirOwn) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    // VDisposeFunction with no arguments at all: its handler reads and reports
    Expr result;
    std::string error;
    ASSERT_TRUE(program->CallIndex(1, Expr::Function("List", {}), result, error)) << error;
    EXPECT_EQ(result.inputForm(), "$Failed");
    ASSERT_EQ(program->messages().size(), 1u);
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
}

// A failing handler sends EvaluatePacket[ToExpression[text]] and waits for the host's
// ReturnPacket. Only then does it answer the call with $Failed.
TEST(PacketLoop, AFailureReportAsksForTheMessageThenAnswersFailed) {
    struct Case {
        const char* call;
        const char* text;  // the string the host is asked to evaluate
    } cases[] = {
        {"CallPacket[2, {None}]", "Message[Velmora::err,\"invalid function ID\"]"},
        {"CallPacket[2, {7}]", "Message[Velmora::err,\"Function object or \\\"None\\\" expected\"]"},
        {"CallPacket[18, {VOperatorObject[1, 2]}]", "Message[Velmora::err,\"Operator object expected\"]"},
    };
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie(c.call), error)) << error;
        EXPECT_EQ(NextPacket(*program),
                  Expr::Function("EvaluatePacket", {Expr::Function("ToExpression", {Expr::String(c.text)})})
                      .inputForm());
        // While the report waits for the return packet, other packets are
        // discarded unanswered, calls included.
        ASSERT_TRUE(program->WritePacket(ParseOrDie("CallPacket[9, {}]"), error)) << error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie("EvaluatePacket[1]"), error)) << error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie("ReturnPacket[Null]"), error)) << error;
        // The $Failed comes only after the ReturnPacket. The call and EvaluatePacket sent before
        // it got no reply.
        EXPECT_EQ(NextPacket(*program), "ReturnPacket[$Failed]") << c.call;
        // Nothing else may arrive within 200 ms; a reply to the discarded call or evaluation would
        // show up here.
        EXPECT_FALSE(program->WaitReadable(200)) << c.call << ": a discarded packet was answered";
    }
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    std::string error;
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

TEST(PacketLoop, EveryStandardPacketButTheReturnPacketIsDiscardedWhileAReportWaits) {
    // One of each standard head other than ReturnPacket; none may end the wait.
    const char* packets[] = {
        "InputPacket[]",
        "TextPacket[\"Out[1]= 2\"]",
        "ReturnTextPacket[\"2\"]",
        "MessagePacket[Velmora, err]",
        "MenuPacket[1, \"Interrupt> \"]",
        "CallPacket[9, {}]",
        "InputNamePacket[\"In[2]:= \"]",
        "OutputNamePacket[\"Out[2]= \"]",
        "SyntaxPacket[3]",
        "DisplayPacket[\"x\"]",
        "DisplayEndPacket[\"x\"]",
        "EvaluatePacket[1]",
        "EnterTextPacket[\"1\"]",
        "EnterExpressionPacket[1]",
        "ReturnExpressionPacket[2]",
        "SuspendPacket[]",
        "ResumePacket[LinkObject[\"front\", 7, 7]]",
        "BeginDialogPacket[1]",
        "EndDialogPacket[1]",
        "InputStringPacket[\"? \"]",
    };
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    for (const char* packet : packets) {
        std::string error;
        // Index 2 with None always starts a failure report, which gives a known point at which the
        // program waits.
        ASSERT_TRUE(program->WritePacket(ParseOrDie("CallPacket[2, {None}]"), error)) << error;
        // The first 15 characters are compared because only the head matters here; the message
        // text is checked in the test above.
        ASSERT_EQ(NextPacket(*program).substr(0, 15), "EvaluatePacket[") << packet;
        ASSERT_TRUE(program->WritePacket(ParseOrDie(packet), error)) << error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie("ReturnPacket[Null]"), error)) << error;
        EXPECT_EQ(NextPacket(*program), "ReturnPacket[$Failed]") << packet;
        // Had the packet ended the wait, the return packet would have ended the program.
        ASSERT_EQ(CallInfo(*program), "{{}, {}, {}}") << "after " << packet;
    }
    std::string error;
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

// Sends CallPacket[index, {argument}] where the argument is raw wire bytes.
bool SendRawArgument(InstalledProgram& program, int index, const std::string& argument) {
    // The raw bytes are read through an in-memory link and moved into the call by
    // MLTransferExpression. The argument therefore reaches the program exactly as the bytes give
    // it, without passing through Expr.
    MLink* link = program.link();
    MLink* raw = LinkOpenMemory(reinterpret_cast<const unsigned char*>(argument.data()), argument.size());
    const bool sent = raw != nullptr && MLPutFunction(link, "CallPacket", 2) && MLPutInteger(link, index) &&
                      MLPutFunction(link, "List", 1) && MLTransferExpression(link, raw) && MLEndPacket(link) &&
                      MLFlush(link);
    // The memory link is destroyed whether or not the send succeeded.
    if (raw != nullptr) LinkDestroy(raw);
    return sent;
}

// Wire bytes: a fixed-width little-endian number, a symbol, a compound.
template <typename T>
std::string Word(T value) {
    // Copies the value's bytes in host memory order; sizeof gives the width, 4 for uint32_t and 8
    // for uint64_t or int64_t.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// A tag character, a 4-byte length, then the name: Symbol("None") is 1 + 4 + 4 = 9 bytes.
std::string Symbol(const std::string& name) { return "Y" + Word(static_cast<uint32_t>(name.size())) + name; }
std::string Compound(const std::string& head, uint64_t count) {
    // A tag character, an 8-byte argument count, a 4-byte head length, then the head. The count's
    // arguments must follow it.
    return "C" + Word(count) + Word(static_cast<uint32_t>(head.size())) + head;
}

// Each name holds a NUL at the end, in the middle or at the start. The handler must match neither
// None nor VFunctionObject, and must name what it expected.
TEST(PacketLoop, ANameWithANulByteIsNoHandle) {
    const std::string nul(1, '\0');
    // A tag character and an 8-byte 1: the single argument that the compound case declares.
    const std::string one = "I" + Word(int64_t{1});
    const struct {
        std::string argument;
        const char* message;
    } cases[] = {
        {Symbol("None" + nul + "X"), "Velmora::err: Function object or \"None\" expected."},
        {Symbol("None" + nul), "Velmora::err: Function object or \"None\" expected."},
        {Symbol(nul + "None"), "Velmora::err: Function object or \"None\" expected."},
        {Compound("VFunctionObject" + nul + "X", 1) + one, "Velmora::err: Function object expected."},
    };
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(SendRawArgument(*program, 2, c.argument));  // VGetArray
        Expr result;
        std::string error;
        ASSERT_TRUE(program->AwaitReturn(result, error)) << error;
        EXPECT_EQ(result.inputForm(), "$Failed");
        ASSERT_FALSE(program->messages().empty());
        EXPECT_EQ(program->messages().back(), c.message);
        EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    }
    // Four cases, each adding exactly one message.
    EXPECT_EQ(program->messages().size(), 4u);
    std::string error;
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

// The abort and interrupt arrive while no call runs. The next failing call must still send its
// message, which it does only when no abort is pending, so the idle requests must not stay
// pending.
TEST(PacketLoop, AnAbortOrInterruptWhileIdleDoesNotTouchTheNextCall) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->Abort());
    ASSERT_TRUE(program->Interrupt());
    Pause(200);  // the requests travel on their own connection
    // A failure report issues its message only while no abort is pending.
    Expr result;
    std::string error;
    ASSERT_EQ(program->Call("VGetArray", {Expr::Symbol("None")}, result, error),
              InstalledProgram::CallResult::Answered)
        << error;
    EXPECT_EQ(result.inputForm(), "$Failed");
    ASSERT_EQ(program->messages().size(), 1u);
    EXPECT_EQ(program->messages()[0], "Velmora::err: invalid function ID.");
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

TEST(PacketLoop, AResumePacketIsRefusedAndPacketsUpToSuspendAreDiscarded) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    std::string error;
    ASSERT_TRUE(program->WritePacket(ParseOrDie("ResumePacket[LinkObject[\"front\", 7, 7]]"), error)) << error;
    // The reply is an evaluation that sets $ParentLink to the given link, issues
    // $ParentLink::notfe naming the program's own link, and returns that link.
    EXPECT_EQ(NextPacket(*program),
              ParseOrDie("EvaluatePacket[Module[{me = $ParentLink}, $ParentLink = LinkObject[\"front\", 7, 7]; "
                         "Message[$ParentLink::notfe, me]; me]]")
                  .inputForm());
    // Everything up to the suspend packet goes unanswered, calls included.
    ASSERT_TRUE(program->WritePacket(ParseOrDie("ReturnPacket[Null]"), error)) << error;
    ASSERT_TRUE(program->WritePacket(ParseOrDie("CallPacket[9, {}]"), error)) << error;
    ASSERT_TRUE(program->WritePacket(ParseOrDie("EvaluatePacket[1]"), error)) << error;
    // Nothing comes back within 300 ms: the ReturnPacket, the call and the evaluation were all
    // dropped.
    EXPECT_EQ(NextPacket(*program, 300).substr(0, 7), "error: ");
    ASSERT_TRUE(program->WritePacket(ParseOrDie("SuspendPacket[]"), error)) << error;
    // After the SuspendPacket the loop answers calls again.
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

// None of these packets is expected in the idle loop, so each ends the program. Reading then
// fails, and CloseLink collects status 1.
TEST(PacketLoop, AnyOtherPacketEndsTheProgramWithStatusOne) {
    const char* packets[] = {
        "EvaluatePacket[ToExpression[\"1 + 1\"]]",
        "SuspendPacket[]",
        "ReturnPacket[Null]",
        "EnterTextPacket[\"1\"]",
        "{1, 2}",
    };
    for (const char* packet : packets) {
        std::unique_ptr<InstalledProgram> program = InstallProgram();
        ASSERT_TRUE(program);
        std::string error;
        ASSERT_TRUE(program->WritePacket(ParseOrDie(packet), error)) << error;
        EXPECT_TRUE(ExitsWithin(program->pid(), kTestTimeout)) << packet;
        EXPECT_EQ(NextPacket(*program).substr(0, 7), "error: ") << packet;
        EXPECT_EQ(program->CloseLink(error), 1) << packet << ": " << error;
    }
}

// A 64 x 64 complex function and a two-dimensional Schroedinger operator,
// then an evolution over so many steps that only a request ends it soon.
void StartLongEvolution(InstalledProgram& program) {
    std::vector<Expr> rows;
    for (int i = 0; i < 64; ++i) {
        std::vector<Expr> row;
        // (i*64 + j) mod 7 times 0.125 cycles from 0 to 0.75, so the values are not all zero. For
        // i=0, j=9: 9 mod 7 = 2, which gives 0.25.
        for (int j = 0; j < 64; ++j) row.push_back(Expr::Real((i * 64 + j) % 7 * 0.125));
        rows.push_back(Expr::Function("List", row));
    }
    const Expr matrix = Expr::Function("List", rows);
    Expr function;
    Expr op;
    std::string error;
    ASSERT_EQ(program.Call("VNewFunction", {matrix, matrix}, function, error), InstalledProgram::CallResult::Answered)
        << error;
    ASSERT_TRUE(function.hasHead("VFunctionObject", 1)) << function.inputForm();
    // No arguments given, so every parameter of VSchroedinger2D takes its pattern default.
    ASSERT_EQ(program.Call("VSchroedinger2D", {}, op, error), InstalledProgram::CallResult::Answered) << error;
    ASSERT_TRUE(op.hasHead("VOperatorObject", 1)) << op.inputForm();
    // Index 19 is VTimeEvolution, called with timestep 0.001, fractal 4 and 100000000 steps.
    const Expr call = Expr::Function(
        "CallPacket", {Expr::Integer(19), Expr::Function("List", {op, function, Expr::Real(0.001), Expr::Integer(4),
                                                                  Expr::Integer(100000000)})});
    ASSERT_TRUE(program.WritePacket(call, error)) << error;
    // the evolution is under way when nothing has come back yet
    ASSERT_FALSE(program.WaitReadable(300));
}

// The abort ends the evolution with ReturnPacket[Abort[]]. VInfo afterwards still lists
// VFunctionObject[1], so the function made before survives the abort.
TEST(PacketLoop, AnAbortDuringAnEvolutionEndsItWithAbortAndTheNextCallIsAnswered) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    StartLongEvolution(*program);
    ASSERT_TRUE(program->Abort());
    EXPECT_EQ(NextPacket(*program), "ReturnPacket[Abort[]]");
    EXPECT_EQ(CallInfo(*program).substr(0, 20), "{{{VFunctionObject[1");
    std::string error;
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

// Terminate gets the same Abort[] answer, after which the program exits on its own. CloseLink then
// collects status 0.
TEST(PacketLoop, ATerminateDuringAnEvolutionEndsItAndTheProgramWithStatusZero) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    StartLongEvolution(*program);
    ASSERT_TRUE(program->Terminate());
    EXPECT_EQ(NextPacket(*program), "ReturnPacket[Abort[]]");
    // it ends by itself, without reading another packet
    EXPECT_TRUE(ExitsWithin(program->pid(), kTestTimeout));
    std::string error;
    EXPECT_EQ(program->CloseLink(error), 0) << error;
}

// SIGKILL in the middle of the evolution closes the link, so AwaitReturn fails at once instead of
// waiting out the timeout. CloseLink reports -1 with the signal number.
TEST(PacketLoop, AProgramThatDiesDuringACallFailsTheCallAtOnce) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    StartLongEvolution(*program);
    ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
    Expr result;
    std::string error;
    EXPECT_FALSE(program->AwaitReturn(result, error));
    EXPECT_NE(error.find("the link closed while waiting for the answer"), std::string::npos) << error;
    EXPECT_EQ(program->CloseLink(error), -1);
    EXPECT_EQ(error, "the program ended abnormally (signal 9)");
}

TEST(PacketLoop, TheHostGivesUpWaitingAfterItsTimeout) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    Expr packet;
    std::string error;
    // ReadPacket's own 200 ms limit applies here, not the program's timeout. The VInfo answer
    // after it shows that the failed read left the link usable.
    EXPECT_FALSE(program->ReadPacket(packet, 200, error));
    EXPECT_EQ(error, "the program sent no packet within 200 ms");
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

}  // namespace
