// The installation glue: link globals, the main procedure, the packet loop.
#pragma once

#include <atomic>

#include "mathlink.h"

extern MLink* stdlink;
extern MLEnvironment stdenv;
extern MLMessageHandlerType stdhandler;
extern MLYieldFunctionType stdyielder;

// Set from the link library's message thread or a signal handler, so they
// must be lock-free.
extern std::atomic<int> MLAbort;
extern std::atomic<int> MLDone;
static_assert(std::atomic<int>::is_always_lock_free, "abort flags must be lock-free");

int MLMain(int argc, char** argv);
int MLMainString(char* options);
int MLMainArgv(char** start, char** end);
int _MLMain(char** start, char** end, char* options);

int MLInstall(MLink* link);
int MLAnswer(MLink* link);
int MLDoCallPacket(MLink* link);
int refuse_to_be_a_frontend(MLink* link);
int MLEvaluate(MLink* link, char* text);
int MLEvaluateString(MLink* link, char* text);
void MLDefaultHandler(MLink* link, int message, int argument);
