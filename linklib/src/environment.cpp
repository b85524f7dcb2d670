// The environment, error texts, alerts and the yield function.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

#include "errors.h"
#include "link.h"
#include "mathlink.h"

// Shared per-environment state: `detail` holds one text per error code, indexed by the code, and
// `lock` guards it. An empty first byte means that code has no detail, so MLErrorString falls back
// to the fixed text.
struct MLEnvironmentRecord {
    std::mutex lock;
    char detail[kErrorCount][256];
};

// Gives a static text that is never freed; any code outside the enum, negative ones included, gets
// the default text.
const char* LinkErrorText(int code) {
    switch (code) {
    case kErrorNone: return "no error";
    case kErrorDead: return "the link is closed: the peer closed it or ended";
    case kErrorMalformed: return "the peer sent bytes that are not a valid expression";
    case kErrorGetSequence: return "the next element is not of the kind that was asked for";
    case kErrorPastEnd: return "attempt to read past the end of the packet";
    case kErrorPutSequence: return "an element was written out of sequence";
    case kErrorMemory: return "out of memory";
    case kErrorIntegerRange: return "the integer does not fit the type it was read as";
    case kErrorBadMode: return "unknown link mode (use launch, listen or connect)";
    case kErrorBadProtocol: return "unknown link protocol (use Local or TCPIP)";
    case kErrorMissingName: return "no link name given (-linkname)";
    case kErrorAddressInUse: return "the link name or port is already in use";
    case kErrorConnect: return "could not connect to the link";
    case kErrorHandshake: return "the peer is not a Velmora link of the same wire version";
    case kErrorLaunch: return "could not launch the program";
    case kErrorBadOptions: return "malformed link options";
    case kErrorSystem: return "a system call failed on the link";
    case kErrorBadArgument: return "invalid argument (null pointer or negative size)";
    case kErrorTooLarge: return "the value is too large for this platform";
    case kErrorBadName: return "invalid link name";
    case kErrorNoEnvironment: return "no environment (MLInitialize was not called)";
    case kErrorTerminated: return "nothing more is read: the peer asked this end to terminate";
    default: return "unknown link error code";
    }
}

void EnvironmentSetDetail(MLEnvironmentRecord* environment, int code, const char* text) {
    // Code 0 and codes outside [1, kErrorCount) are dropped, so the row index always stays inside
    // `detail`.
    if (!environment || code <= 0 || code >= kErrorCount) return;
    std::lock_guard<std::mutex> guard(environment->lock);
    // The text is cut at 255 bytes plus the NUL. A null text stores an empty string, which makes
    // MLErrorString give the fixed text for that code again.
    snprintf(environment->detail[code], sizeof environment->detail[code], "%s", text ? text : "");
}

extern "C" {

MLEnvironment MLInitialize(void*) {
    MLEnvironment environment = new (std::nothrow) MLEnvironmentRecord;
    if (!environment) return nullptr;
    // Every detail starts empty, so until EnvironmentSetDetail runs, MLErrorString gives only the
    // fixed texts.
    memset(environment->detail, 0, sizeof environment->detail);
    return environment;
}

void MLDeinitialize(MLEnvironment environment) { delete environment; }

const char* MLErrorString(MLEnvironment environment, int code) {
    if (environment && code > 0 && code < kErrorCount) {
        std::lock_guard<std::mutex> guard(environment->lock);
        // The pointer goes into the record itself, so a later EnvironmentSetDetail for the same
        // code changes what it points at.
        if (environment->detail[code][0]) return environment->detail[code];
    }
    return LinkErrorText(code);
}

int MLAlert(MLEnvironment, const char* text) {
    // One line: embedded line breaks would split the alert.
    char line[1024];
    // Works on a copy cut to 1023 bytes, so the caller's text is never changed.
    snprintf(line, sizeof line, "%s", text ? text : "");
    for (char* p = line; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    // Always reports success, whatever was written to stderr.
    return 1;
}

int MLError(MLink* link) {
    if (!link) return kErrorBadArgument;
    // The message thread only records that the peer has gone; the error
    // state belongs to the caller's thread and changes here.
    if (!link->dead && link->peerGone.load() && !LinkInputPending(link))
        LinkSetDead(link, kErrorDead, "the peer closed the message connection");
    return link->error;
}

int MLClearError(MLink* link) {
    // A dead link keeps its error: this returns 0 for it, as it does for null.
    if (!link || link->dead) return 0;
    link->error = 0;
    link->errorText[0] = 0;
    return 1;
}

const char* MLErrorMessage(MLink* link) {
    if (!link) return LinkErrorText(kErrorBadArgument);
    if (link->errorText[0]) return link->errorText;
    return LinkErrorText(link->error);
}

int MLSetYieldFunction(MLink* link, MLYieldFunctionType function) {
    if (!link) return 0;
    link->yield.store(function);
    return 1;
}

MLYieldFunctionType MLYieldFunction(MLink* link) { return link ? link->yield.load() : nullptr; }

int MLCallYieldFunction(MLYieldFunctionType function, MLink* link, void* parameters) {
    return function ? function(link, parameters) : 0;
}

}  // extern "C"

void LinkSetError(MLink* link, int code, const char* detail) {
    // Example: a kErrorMemory that follows an unread kErrorGetSequence leaves code and text as the
    // sequence error.
    if (link->error != 0) return;  // the first error is the one that tells
    link->error = code;
    if (detail)
        snprintf(link->errorText, sizeof link->errorText, "%s: %s", LinkErrorText(code), detail);
    else
        link->errorText[0] = 0;
}

bool LinkInputPending(MLink* link) {
    // Inside a packed array every byte is data; elsewhere the buffer starts at
    // an element, and ends of packets alone are nothing left to read.
    if (link->array.active) return true;
    // Example: a buffer holding only two kEndPacket bytes counts as nothing pending.
    for (size_t i = link->inBegin; i < link->inEnd; ++i)
        if (link->in[i] != wire::kEndPacket) return true;
    // With no element left in the buffer, the answer comes from the transport without waiting.
    return link->data != nullptr && link->data->HasPendingBytes();
}

void LinkSetDead(MLink* link, int code, const char* detail) {
    if (!link->dead) {
        link->dead = true;
        // Clearing first lets the death replace an earlier error, which LinkSetError's first-error
        // rule would otherwise keep.
        link->error = 0;  // the death is what the caller must learn about
        link->errorText[0] = 0;
        LinkSetError(link, code, detail);
    }
}
