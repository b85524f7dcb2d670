// The program's installation, its exit status, and its start with bad link
// options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "E2e.h"
#include "mathlink.h"

// Handed to posix_spawn so that the directly run program inherits the tests' environment.
extern char** environ;

namespace {

struct Definition {
    const char* pattern;
    const char* argumentTemplate;
};

// Index order; the templates are sent blank for blank.
const Definition kDefinitions[] = {
    {"VNewFunction[ arrays__ ]", "{ { arrays } }"},
    {"VDisposeFunction[ function_ ]", "{ function }"},
    {"VGetArray[ function_ ]", "{ function }"},
    {"VGetFunctionInfo[ function_ ]", "{ function }"},
    {"VGetColorArray[ function_ ]", "{ function }"},
    {"VGetGrayArray[ function_ ]", "{ function }"},
    {"VGetRedBlueArray[ function_ ]", "{ function }"},
    {"VGetBlackWhiteArray[ function_ ]", "{ function }"},
    {"VGetAbsArray[ function_ ]", "{ function }"},
    {"VInfo[ ]", "{ }"},
    {"VSchroedinger1D[scalar_:None,mass_,dx_]", "{ scalar, mass, dx  }"},
    {"VSchroedinger2D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VSchroedinger3D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VPauli2D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VPauli3D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VDirac2D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VDirac3D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
     "{ scalar, vector, domain, mass, charge, units }"},
    {"VDisposeOperator[ operator_ ]", "{ operator }"},
    {"VGetOperatorInfo[ operator_ ]", "{ operator }"},
    {"VTimeEvolution[ operator_, function_, timestep_, fractal_:4, steps_:1 ]",
     "{ operator, function, timestep, fractal, steps }"},
};

// Launch and ReadInstallation keep the expressions read, in order. The expected list is the banner
// Print string, the message template assignment, one DefineExternal per table row with indices
// from 0, then End.
TEST(Installation, SendsBannerMessageTwentyDefinitionsAndEndInOrder) {
    InstalledProgram program;
    program.SetTimeout(kTestTimeout);
    std::string error;
    ASSERT_TRUE(program.Launch(gProgram, error)) << error;
    ASSERT_TRUE(program.ReadInstallation(error)) << error;

    std::vector<Expr> expected;
    expected.push_back(Expr::String("Print[\"" + gBanner + "\"];"));
    expected.push_back(Expr::String("Velmora::err = \"`1`.\";"));
    // Indices follow table order, so VGetArray is 2, VInfo is 9, VGetOperatorInfo is 18 and
    // VTimeEvolution is 19. These are the CallPacket numbers the packet-loop tests use.
    int index = 0;
    for (const Definition& d : kDefinitions) {
        expected.push_back(Expr::Function(
            "DefineExternal", {Expr::String(d.pattern), Expr::String(d.argumentTemplate), Expr::Integer(index++)}));
    }
    expected.push_back(Expr::Symbol("End"));
    ASSERT_EQ(program.installation().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(program.installation()[i], expected[i]) << "element " << i << ": "
                                                          << program.installation()[i].inputForm();
    }
    // The banner's Print gives exactly one event, carrying its text. The err assignment is stored
    // as a template, not as an event.
    const std::vector<InstalledProgram::Event> events = program.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, gBanner);
    EXPECT_EQ(program.messageTemplates().at("Velmora::err"), "`1`.");
    EXPECT_EQ(program.Uninstall(error), 0) << error;
}

// Each case first gets one VInfo call (index 9) answered, so the program is in its packet loop.
// Uninstall must then give status 0, while only closing the link gives 1.
TEST(Installation, ExitStatusIsZeroAfterTerminateAndOneWhenTheLinkJustCloses) {
    struct Case {
        bool terminate;
        int status;
    } cases[] = {{true, 0}, {false, 1}};
    for (const Case& c : cases) {
        std::unique_ptr<InstalledProgram> program = InstallProgram();
        ASSERT_TRUE(program);
        Expr result;
        std::string error;
        ASSERT_TRUE(program->CallIndex(9, Expr::Function("List", {}), result, error)) << error;
        EXPECT_EQ(c.terminate ? program->Uninstall(error) : program->CloseLink(error), c.status)
            << (c.terminate ? "terminate: " : "close: ") << error;
    }
}

// Splits on single spaces and skips empty words, with no quoting. For "a  b": "a" is pushed for
// 0..1, the empty word 2..2 is skipped, and "b" is pushed for 3..4. A path inside gProgram
// therefore cannot contain a space.
std::vector<std::string> Words(const std::string& command) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < command.size()) {
        size_t end = command.find(' ', start);
        if (end == std::string::npos) end = command.size();
        if (end > start) words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Runs the program directly with the arguments; its exit status and what it
// wrote, or -1 when it did not end in time.
int RunDirectly(const std::vector<std::string>& arguments, std::string& output) {
    // The emulator and program words come first, then the extra arguments.
    const std::vector<std::string> command = Words(gProgram);
    if (command.empty()) return -1;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both stdout and stderr go to the pipe's write end, so output holds what the program writes
    // to either.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // Standard input comes from /dev/null, so any read of input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first word must be a usable path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read loop below ends once the child's copies are
    // closed.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    const bool exited = ExitsWithin(pid, kTestTimeout);
    // A child that overruns the timeout is killed, and either way waitpid reaps it, so it is never
    // left as a zombie.
    if (!exited) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // -1 covers both a timeout and an end by a signal. Only a normal exit gives its status.
    if (!exited || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The text the link library gives for opening a link with these options.
std::string OpenErrorText(const std::vector<std::string>& arguments) {
    // Opens the same options in-process, behind a placeholder argv[0], so the expected text comes
    // from the link library itself. An empty result means the options opened a link.
    MLEnvironment environment = MLInitialize(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("program"));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    int code = 0;
    MLink* link = MLOpenArgcArgv(environment, static_cast<int>(argv.size()), argv.data(), &code);
    std::string text;
    if (link != nullptr) {
        MLClose(link);
    } else {
        text = MLErrorString(environment, code);
    }
    MLDeinitialize(environment);
    return text;
}

// An unknown mode, an unknown protocol, and connect mode with no link name. For each, the program
// must print exactly the library's error text plus a newline, and exit 1.
TEST(Installation, BadLinkOptionsShowTheLinkErrorAndExitWithOne) {
    const std::vector<std::vector<std::string>> cases = {
        {"-linkmode", "sideways"},
        {"-linkmode", "connect", "-linkprotocol", "Carrier-Pigeon", "-linkname", "x"},
        {"-linkmode", "connect"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const std::string expected = OpenErrorText(arguments);
        // arguments[1] is the mode value, which names the case in the failure message.
        ASSERT_FALSE(expected.empty()) << arguments[1] << ": the link library opened this link";
        std::string output;
        EXPECT_EQ(RunDirectly(arguments, output), 1) << output;
        EXPECT_EQ(output, expected + "\n");
    }
}

}  // namespace
