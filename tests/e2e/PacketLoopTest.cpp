// The program's packet loop seen from the host: raw call packets, abort
// requests, the refusal to act as a front end, and packets that end it.
#include <gtest/gtest.h>
#include <time.h>

#include "E2e.h"

namespace {

void Pause(long milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Reads the next packet as text; failures read "error: ...".
std::string NextPacket(InstalledProgram& program, int milliseconds = kTestTimeout) {
    Expr packet;
    std::string error;
    if (!program.ReadPacket(packet, milliseconds, error)) return "error: " + error;
    return packet.inputForm();
}

std::string CallInfo(InstalledProgram& program) {
    Expr result;
    std::string error;
    if (!program.CallIndex(9, Expr::Function("List", {}), result, error)) return "error: " + error;
    return result.inputForm();
}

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
    EXPECT_EQ(NextPacket(*program),
              ParseOrDie("EvaluatePacket[Module[{me = $ParentLink}, $ParentLink = LinkObject[\"front\", 7, 7]; "
                         "Message[$ParentLink::notfe, me]; me]]")
                  .inputForm());
    // Everything up to the suspend packet goes unanswered, calls included.
    ASSERT_TRUE(program->WritePacket(ParseOrDie("ReturnPacket[Null]"), error)) << error;
    ASSERT_TRUE(program->WritePacket(ParseOrDie("CallPacket[9, {}]"), error)) << error;
    ASSERT_TRUE(program->WritePacket(ParseOrDie("EvaluatePacket[1]"), error)) << error;
    EXPECT_EQ(NextPacket(*program, 300).substr(0, 7), "error: ");
    ASSERT_TRUE(program->WritePacket(ParseOrDie("SuspendPacket[]"), error)) << error;
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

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

TEST(PacketLoop, TheHostGivesUpWaitingAfterItsTimeout) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    Expr packet;
    std::string error;
    EXPECT_FALSE(program->ReadPacket(packet, 200, error));
    EXPECT_EQ(error, "the program sent no packet within 200 ms");
    EXPECT_EQ(CallInfo(*program), "{{}, {}, {}}");
    EXPECT_EQ(program->Uninstall(error), 0) << error;
}

}  // namespace
