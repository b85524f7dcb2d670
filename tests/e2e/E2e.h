// Shared by the end-to-end tests: which program they drive, and helpers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "Expr.h"
#include "InstalledProgram.h"

// Set from the command line: --program=COMMAND --banner=TEXT --fake=COMMAND.
// A command is a path, maybe after an emulator that runs it.
extern std::string gProgram;
extern std::string gBanner;
extern std::string gFakeProgram;

// Waits in the tests are short enough to fail fast, long enough for sanitizers.
constexpr int kTestTimeout = 20000;

Expr ParseOrDie(const std::string& text);
// Launches gProgram and reads its installation; null (with a test failure) if
// that fails.
std::unique_ptr<InstalledProgram> InstallProgram();
// True when the process has exited within the time (it is not reaped).
bool ExitsWithin(pid_t pid, int milliseconds);
