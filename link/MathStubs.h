// The installation glue: link globals, the main procedure, the packet loop.
#pragma once

#include <atomic>
#include <cstdint>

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

// One entry of the trampoline table.
struct func {
    int32_t argumentCount;  // 0 in every entry
    int32_t manualFlag;     // nonzero: the list may hold more than argumentCount elements
    int (*trampoline)(MLink* link);  // nonzero when the call has been answered
    const char* handlerName;
};

// "Velmora 1.2 " and the platform words: the one thing each build's stubs
// file defines; all the rest of the glue is shared.
extern const char velmoraBannerText[];

extern func _tramps[20];
// Groups of pieces, each group ended by a null; a null where a group would
// begin ends the table. Group 0 is the banner, group 1 the message definition.
extern const char* evalstrs[];
// One slot more than the 128 arguments passed, so the copy stays null-terminated.
extern char* far_argv[129];

int MLMain(int argc, char** argv);
int MLMainString(char* options);
int MLMainArgv(char** start, char** end);
int _MLMain(char** start, char** end, char* options);

int MLInstall(MLink* link);
int _doevalstr(MLink* link, int group);
int _definepattern(MLink* link, const char* pattern, const char* argumentTemplate, int index);
int MLAnswer(MLink* link);
int MLDoCallPacket(MLink* link);
int _MLDoCallPacket(MLink* link, func* table, int count);
int refuse_to_be_a_frontend(MLink* link);
int MLEvaluate(MLink* link, char* text);
int MLEvaluateString(MLink* link, char* text);
void MLDefaultHandler(MLink* link, int message, int argument);
