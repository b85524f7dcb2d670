// A program whose host has gone, or has asked it to terminate, ends by itself:
// it neither computes on for nobody nor waits for a packet that never comes.
// Every wait is a liveness bound, far above what the program needs.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "E2e.h"
#include "channel.h"
#include "link.h"
#include "wire.h"

namespace {

Expr List(std::vector<Expr> elements) { return Expr::Function("List", std::move(elements)); }

// Starts VTimeEvolution[op, f, 0.01, 4, steps] with so many steps that only
// the end of the host ends it; the call is under way when this returns.
void StartEndlessEvolution(InstalledProgram& program, const Expr& function, const Expr& op) {
    std::string error;
    const Expr call = Expr::Function(
        "CallPacket", {Expr::Integer(19), List({op, function, Expr::Real(0.01), Expr::Integer(4),
                                                Expr::Integer(1000000000)})});
    ASSERT_TRUE(program.WritePacket(call, error)) << error;
    ASSERT_FALSE(program.WaitReadable(300)) << "the evolution answered at once";
}

struct EvolutionCase {
    const char* name;
    int dimensions;
};

void PrintTo(const EvolutionCase& c, std::ostream* os) { *os << c.name; }

class HostGone : public ::testing::TestWithParam<EvolutionCase> {};

TEST_P(HostGone, AnEvolutionStopsAndTheProgramEndsWithStatusOne) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    std::vector<Expr> line;
    for (int j = 0; j < 64; ++j) line.push_back(Expr::Real(j % 7 * 0.125));
    Expr function;
    Expr op;
    std::string error;
    if (GetParam().dimensions == 2) {
        const Expr matrix = List(std::vector<Expr>(64, List(line)));
        ASSERT_EQ(program->Call("VNewFunction", {matrix, matrix}, function, error),
                  InstalledProgram::CallResult::Answered)
            << error;
        ASSERT_EQ(program->Call("VSchroedinger2D", {}, op, error), InstalledProgram::CallResult::Answered) << error;
    } else {
        ASSERT_EQ(program->Call("VNewFunction", {List(line), List(line)}, function, error),
                  InstalledProgram::CallResult::Answered)
            << error;
        ASSERT_EQ(program->Call("VSchroedinger1D", {Expr::Real(1.0), Expr::Real(0.5)}, op, error),
                  InstalledProgram::CallResult::Answered)
            << error;
    }
    ASSERT_TRUE(function.hasHead("VFunctionObject", 1)) << function.inputForm();
    ASSERT_TRUE(op.hasHead("VOperatorObject", 1)) << op.inputForm();
    StartEndlessEvolution(*program, function, op);
    // Both connections close, as when the host is killed; no terminate request.
    EXPECT_EQ(program->CloseLink(error), 1) << error;
}

INSTANTIATE_TEST_SUITE_P(Evolutions, HostGone,
                         ::testing::Values(EvolutionCase{"TwoDimensional", 2}, EvolutionCase{"OneDimensional", 1}),
                         [](const ::testing::TestParamInfo<EvolutionCase>& info) { return info.param.name; });

// Element headers as the wire has them.
void PutFunctionHeader(std::vector<unsigned char>& bytes, const char* head, uint64_t count) {
    unsigned char header[13];
    header[0] = wire::kFunction;
    wire::Store64(header + 1, count);
    wire::Store32(header + 9, static_cast<uint32_t>(strlen(head)));
    bytes.insert(bytes.end(), header, header + sizeof header);
    bytes.insert(bytes.end(), head, head + strlen(head));
}

void PutInteger(std::vector<unsigned char>& bytes, int64_t value) {
    unsigned char element[9];
    element[0] = wire::kInteger;
    wire::Store64(element + 1, static_cast<uint64_t>(value));
    bytes.insert(bytes.end(), element, element + sizeof element);
}

// The address sanitizer marks the shadow of all 16 GiB that the reader
// allocates for the claimed leaves, which alone takes seconds; the program of
// a sanitizer build gets more time.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kArrayTimeout = 3 * kTestTimeout;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kArrayTimeout = 3 * kTestTimeout;
#else
constexpr int kArrayTimeout = kTestTimeout;
#endif
#else
constexpr int kArrayTimeout = kTestTimeout;
#endif

TEST(HostGoneDuringAnArray, AListClaimingFourBillionLeavesEndsTheProgramAtOnce) {
    struct Case {
        const char* name;
        bool endPacket;  // the packet ends after the first leaf, or the peer just goes
    } cases[] = {{"hang-up after one leaf", false}, {"packet end after one leaf, then hang-up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<InstalledProgram> program = InstallProgram();
        ASSERT_TRUE(program);
        // VNewFunction[{leaf, ...}]: CallPacket[0, {{{leaf, ...}}}], the
        // innermost list claiming 2^32 leaves. The array reader allocates them
        // (where the platform can) and then meets the end of what was sent.
        std::vector<unsigned char> bytes;
        PutFunctionHeader(bytes, "CallPacket", 2);
        PutInteger(bytes, 0);
        PutFunctionHeader(bytes, "List", 1);
        PutFunctionHeader(bytes, "List", 1);
        PutFunctionHeader(bytes, "List", uint64_t(1) << 32);
        PutInteger(bytes, 1);
        if (c.endPacket) bytes.push_back(wire::kEndPacket);
        const int fd = static_cast<SocketChannel*>(program->link()->data)->Descriptor();
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        std::string error;
        program->SetTimeout(kArrayTimeout);
        EXPECT_EQ(program->CloseLink(error), 1) << error;
    }
}

TEST(TerminateWhileIdle, EndsTheWaitForAPacketWithStatusZero) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    Expr result;
    std::string error;
    ASSERT_TRUE(program->CallIndex(9, List({}), result, error)) << error;
    // The link stays open: only the request can end the program's wait.
    ASSERT_TRUE(program->Terminate());
    EXPECT_TRUE(ExitsWithin(program->pid(), kTestTimeout));
    EXPECT_EQ(program->CloseLink(error), 0) << error;
}

TEST(TerminateWhileIdle, EndsTheWaitOfAFailureReportForTheHostsAnswer) {
    std::unique_ptr<InstalledProgram> program = InstallProgram();
    ASSERT_TRUE(program);
    std::string error;
    // A bad handle: the program asks for its message and waits for the answer.
    ASSERT_TRUE(program->WritePacket(ParseOrDie("CallPacket[2, {7}]"), error)) << error;
    Expr packet;
    ASSERT_TRUE(program->ReadPacket(packet, kTestTimeout, error)) << error;
    ASSERT_TRUE(packet.hasHead("EvaluatePacket", 1)) << packet.inputForm();
    ASSERT_TRUE(program->Terminate());
    EXPECT_TRUE(ExitsWithin(program->pid(), kTestTimeout));
    EXPECT_EQ(program->CloseLink(error), 0) << error;
}

}  // namespace
