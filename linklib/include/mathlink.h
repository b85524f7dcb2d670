// The link library: the connection between the Velmora program and its host.
//
// Both ends of a link use this one interface. The program calls the operations
// under "program side" exactly as it would call the platform's link library;
// the host stand-in and the tests use the extra operations under "host side"
// as well. The wire format is described in docs/wire-format.md.
//
// Conventions: nonzero means success unless stated otherwise; a failed read
// consumes nothing and leaves the link in a sticky error state until
// MLClearError; nothing throws.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MLEnvironmentRecord* MLEnvironment;
typedef struct MLinkRecord MLink;

// Called with the link, a message code (MLMessageTerminate, ...) and an
// argument; may run on a thread of the library while the main thread uses the
// link, so it must only touch lock-free state.
typedef void (*MLMessageHandlerType)(MLink* link, int message, int argument);
typedef int (*MLYieldFunctionType)(MLink* link, void* parameters);

// Kinds of the next element, as MLGetType reports them.
enum MLElementType {
    MLTypeError = 0,
    MLTypeString = 34,
    MLTypeSymbol = 35,
    MLTypeReal = 42,
    MLTypeInteger = 43,
    MLTypeFunction = 70
};

// Packet codes, as MLNextPacket reports them: the platform's standard set.
enum MLPacketCode {
    MLPacketNone = 0,
    MLPacketInput = 1,
    MLPacketText = 2,
    MLPacketReturn = 3,
    MLPacketReturnText = 4,
    MLPacketMessage = 5,
    MLPacketMenu = 6,
    MLPacketCall = 7,
    MLPacketInputName = 8,
    MLPacketOutputName = 9,
    MLPacketSyntax = 10,
    MLPacketDisplay = 11,
    MLPacketDisplayEnd = 12,
    MLPacketEvaluate = 13,
    MLPacketEnterText = 14,
    MLPacketEnterExpression = 15,
    MLPacketReturnExpression = 16,
    MLPacketSuspend = 17,
    MLPacketResume = 18,
    MLPacketBeginDialog = 19,
    MLPacketEndDialog = 20,
    MLPacketInputString = 21
};

// Out-of-band messages.
enum MLMessageCode {
    MLMessageTerminate = 1,
    MLMessageInterrupt = 2,
    MLMessageAbort = 3
};

// ---------------------------------------------------------------- program side

MLEnvironment MLInitialize(void* parameters);
void MLDeinitialize(MLEnvironment environment);

MLink* MLOpenArgcArgv(MLEnvironment environment, int argc, char** argv, int* error);
MLink* MLOpenString(MLEnvironment environment, const char* options, int* error);
const char* MLErrorString(MLEnvironment environment, int code);
int MLAlert(MLEnvironment environment, const char* text);

int MLConnect(MLink* link);
int MLFlush(MLink* link);
void MLClose(MLink* link);

int MLSetMessageHandler(MLink* link, MLMessageHandlerType handler);
int MLSetYieldFunction(MLink* link, MLYieldFunctionType function);
MLYieldFunctionType MLYieldFunction(MLink* link);
int MLCallYieldFunction(MLYieldFunctionType function, MLink* link, void* parameters);

int MLNextPacket(MLink* link);
int MLNewPacket(MLink* link);
int MLEndPacket(MLink* link);
// Copies the next expression read from source to the output of destination;
// both may be the same link.
int MLTransferExpression(MLink* destination, MLink* source);

int MLGetType(MLink* link);
int MLCheckFunction(MLink* link, const char* head, long* count);
int MLGetInteger(MLink* link, int* value);
int MLGetLongInteger(MLink* link, long* value);
int MLGetReal32(MLink* link, float* value);
int MLGetFloat(MLink* link, float* value);
int MLGetSymbol(MLink* link, const char** name);
void MLDisownSymbol(MLink* link, const char* name);

int MLPutFunction(MLink* link, const char* head, int count);
int MLPutSymbol(MLink* link, const char* name);
int MLPutString(MLink* link, const char* text);
int MLPutInteger(MLink* link, int value);
int MLPutLongInteger(MLink* link, long value);
// Both take a float widened to double; MLPutReal32 sends it as a 32-bit real.
int MLPutReal32(MLink* link, double value);
int MLPutDouble(MLink* link, double value);
// Nested lists of 32-bit reals; heads null means List at every level.
int MLPutFloatArray(MLink* link, const float* data, const long* dimensions, const char** heads,
                    long depth);
int MLPutNext(MLink* link, int type);
int MLPut8BitCharacters(MLink* link, long remaining, const unsigned char* bytes, long length);

int MLError(MLink* link);
int MLClearError(MLink* link);

// ------------------------------------------------------------------- host side

// A connected pair of links in one process (local protocol), for tests.
int MLOpenPair(MLEnvironment environment, MLink** first, MLink** second);

int MLGetString(MLink* link, const char** text);
void MLReleaseString(MLink* link, const char* text);
// Strings may hold any bytes, NUL included.
int MLGetByteString(MLink* link, const unsigned char** bytes, long* length);
void MLReleaseByteString(MLink* link, const unsigned char* bytes);
int MLPutByteString(MLink* link, const unsigned char* bytes, long length);

int MLGetDouble(MLink* link, double* value);
// 32 or 64 when the next element is a real of that width, else 0; peeks only.
int MLGetRealWidth(MLink* link);
int MLGetInteger64(MLink* link, int64_t* value);
int MLPutInteger64(MLink* link, int64_t value);
int MLGetFunction(MLink* link, const char** head, long* count);

// Reads a whole nested list of reals in one call.
int MLGetReal32Array(MLink* link, float** data, long** dimensions, char*** heads, long* depth);
void MLReleaseReal32Array(MLink* link, float* data, long* dimensions, char** heads, long depth);

int MLPutMessage(MLink* link, int message);

// Nonzero when a packet or element can be read without blocking.
int MLReady(MLink* link);
// Waits up to the given milliseconds for something to read; nonzero when ready.
int MLWaitReady(MLink* link, int milliseconds);

// Text of the link's current error; never null.
const char* MLErrorMessage(MLink* link);
// The process id of the program a launch link started, or 0.
long MLLaunchedProcess(MLink* link);
// What a peer connects to: the socket path of a local link, "port@host" of
// a TCPIP link (a listen link named "0" gets a free port); "" for a pair.
const char* MLName(MLink* link);

#ifdef __cplusplus
}
#endif
