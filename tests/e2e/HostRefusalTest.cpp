// The host against a stand-in program: malformed installations are refused
// with a clear error and the program is ended and reaped; evaluation requests
// are served as the kernel would, as far as the host can.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "E2e.h"

namespace {

std::string Fake(const char* mode) { return gFakeProgram + " " + mode; }

// Signal 0 only probes the process. ESRCH means the process no longer exists, which holds only
// after it is reaped; an unreaped zombie still passes the probe.
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Each error is matched as a substring, so detail after it may vary, such as the parser's reason
// for bad-pattern. The 1500 ms timeout is what the silent mode's message quotes.
TEST(HostRefusal, MalformedInstallationsAreRefusedAndTheProgramReaped) {
    struct Case {
        const char* mode;
        const char* error;
    } cases[] = {
        {"junk", "unexpected 42 in the installation"},
        {"bad-pattern", "pattern \"Foo[x_\": "},
        {"bad-template", "template \"x\" is not a list"},
        {"bad-definition", "malformed definition DefineExternal[\"Foo[x_]\", \"{ x }\"]"},
        {"duplicate-index", "index 0 is defined twice"},
        {"bad-string", "the host cannot evaluate the installation string \"Run[\\\"rm -rf /tmp/x\\\"];\""},
        {"no-definitions", "it defines no function"},
        {"no-end", "the link is closed"},
        {"silent", "the program sent no expression within 1500 ms"},
    };
    for (const Case& c : cases) {
        InstalledProgram program;
        program.SetTimeout(1500);
        std::string error;
        EXPECT_FALSE(program.Install(Fake(c.mode), error)) << c.mode;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.mode << ": " << error;
        EXPECT_FALSE(program.installed());
        // This is an ASSERT so that Gone never probes pid 0, which kill would take as the caller's
        // own process group.
        ASSERT_GT(program.pid(), 0) << c.mode;
        EXPECT_TRUE(program.reaped()) << c.mode;
        EXPECT_TRUE(Gone(program.pid())) << c.mode;
    }
}

// The exit mode quits before connecting, and a missing path cannot start, so both fail without
// waiting. The hang mode sleeps without connecting, so only the 300 ms connect limit ends it, and
// the host must then reap it.
TEST(HostRefusal, AProgramThatNeverConnectsFailsTheLaunch) {
    InstalledProgram program;
    program.SetTimeout(2000);
    std::string error;
    EXPECT_FALSE(program.Install(Fake("exit"), error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
    EXPECT_FALSE(program.Install("/nonexistent/program", error));
    EXPECT_FALSE(error.empty());

    InstalledProgram hanging;
    hanging.SetTimeout(300);
    EXPECT_FALSE(hanging.Install(Fake("hang"), error));
    EXPECT_NE(error.find("did not connect within 300 ms"), std::string::npos) << error;
    EXPECT_TRUE(hanging.reaped());
    EXPECT_TRUE(Gone(hanging.pid()));
}

TEST(HostRefusal, EvaluationRequestsAreServedAsTheKernelWould) {
    InstalledProgram program;
    program.SetTimeout(kTestTimeout);
    std::string error;
    ASSERT_TRUE(program.Install(Fake("echo"), error)) << error;
    // This drops the installation's Print event, so the events checked below are only this call's.
    program.TakeEvents();
    Expr result;
    ASSERT_EQ(program.Call("Echo", {}, result, error), InstalledProgram::CallResult::Answered) << error;
    EXPECT_EQ(result.inputForm(), "{Null, Null, $Failed, $Failed}");
    const std::vector<InstalledProgram::Event> events = program.TakeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "Fake::err: a \"quoted\" text (fake).");
    EXPECT_EQ(events[1].text, "Fake::none: -- Message text not found -- (x) (2)");
    EXPECT_EQ(events[2].kind, InstalledProgram::Event::Kind::Note);
    EXPECT_EQ(events[2].text, "the host cannot evaluate ToExpression[\"Run[\\\"true\\\"]\"]");
    EXPECT_EQ(events[3].kind, InstalledProgram::Event::Kind::Note);
    EXPECT_EQ(events[3].text.find("the host cannot read the evaluation request"), 0u) << events[3].text;
    // Only the two Message requests count as messages; the Notes do not.
    EXPECT_EQ(program.messages().size(), 2u);
    // not sent: no pattern matches
    EXPECT_EQ(program.Call("Echo", {Expr::Integer(1)}, result, error), InstalledProgram::CallResult::Unmatched);
    // Because the call was never sent, result holds the unevaluated call.
    EXPECT_EQ(result.inputForm(), "Echo[1]");
    EXPECT_EQ(program.Uninstall(error), 0) << error;
}

// silent-call installs but never answers. After the first timeout, the second call fails at once
// with a different error instead of waiting again.
TEST(HostRefusal, ACallThatIsNeverAnsweredTimesOutAndStopsFurtherCalls) {
    InstalledProgram program;
    program.SetTimeout(300);
    std::string error;
    ASSERT_TRUE(program.Install(Fake("silent-call"), error)) << error;
    Expr result;
    EXPECT_EQ(program.Call("Echo", {}, result, error), InstalledProgram::CallResult::Failed);
    EXPECT_EQ(error, "the program sent no answer within 300 ms");
    EXPECT_EQ(program.Call("Echo", {}, result, error), InstalledProgram::CallResult::Failed);
    EXPECT_NE(error.find("did not answer an earlier call in time"), std::string::npos) << error;
    EXPECT_EQ(program.Uninstall(error), 0) << error;
}

}  // namespace
