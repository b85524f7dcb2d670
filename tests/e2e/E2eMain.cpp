/*
 * Defines the settings and helpers that the end-to-end tests share, then runs the tests. main lets
 * gtest take its own flags first, then copies the three required settings, and stops with status 2
 * if any is missing, unless tests are only being listed. ParseOrDie and InstallProgram report a
 * failure into the running test instead of aborting it.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "E2e.h"
#include "ExprParser.h"

std::string gProgram;
std::string gBanner;
std::string gFakeProgram;

Expr ParseOrDie(const std::string& text) {
    Expr e;
    ExprParser parser(text);
    if (!parser.Parse(e)) {
        ADD_FAILURE() << "test input " << text << ": " << parser.error();
        return Expr::Symbol("$Failed");
    }
    return e;
}

std::unique_ptr<InstalledProgram> InstallProgram() {
    std::unique_ptr<InstalledProgram> program(new InstalledProgram);
    program->SetTimeout(kTestTimeout);
    std::string error;
    if (!program->Install(gProgram, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    program->TakeEvents();
    return program;
}

bool ExitsWithin(pid_t pid, int milliseconds) {
    // Checks every 10 ms, including at the limit itself: a limit of 20 checks at 0, 10 and 20 ms.
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        // WNOWAIT leaves the child unreaped, so a later waitpid can still collect its status.
        // si_pid stays zero while the child runs, because info was zeroed first.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return false;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        // gtest has already removed its own flags from argv, so only the unknown ones remain to
        // match here.
        if (strncmp(argv[i], "--program=", 10) == 0) gProgram = argv[i] + 10;
        else if (strncmp(argv[i], "--banner=", 9) == 0) gBanner = argv[i] + 9;
        else if (strncmp(argv[i], "--fake=", 7) == 0) gFakeProgram = argv[i] + 7;
    }
    if ((gProgram.empty() || gBanner.empty() || gFakeProgram.empty()) && !testing::GTEST_FLAG(list_tests)) {
        fprintf(stderr, "usage: e2e_tests --program=COMMAND --banner=TEXT --fake=COMMAND [gtest options]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
