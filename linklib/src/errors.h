// Error codes of links and of opening them, shared by MLError, MLErrorString
// and the open functions' error argument.
#pragma once

enum LinkError {
    kErrorNone = 0,
    kErrorDead = 1,
    kErrorMalformed = 2,
    kErrorGetSequence = 3,
    kErrorPastEnd = 4,
    kErrorPutSequence = 5,
    kErrorMemory = 6,
    kErrorIntegerRange = 7,
    kErrorBadMode = 8,
    kErrorBadProtocol = 9,
    kErrorMissingName = 10,
    kErrorAddressInUse = 11,
    kErrorConnect = 12,
    kErrorHandshake = 13,
    kErrorLaunch = 14,
    kErrorBadOptions = 15,
    kErrorSystem = 16,
    kErrorBadArgument = 17,
    kErrorTooLarge = 18,
    kErrorBadName = 19,
    kErrorNoEnvironment = 20,
    kErrorTerminated = 21,
    kErrorCount = 22
};

const char* LinkErrorText(int code);

struct MLEnvironmentRecord;
// Keeps a detailed text for an open error, which MLErrorString(environment,
// code) gives until the next error of that code.
void EnvironmentSetDetail(MLEnvironmentRecord* environment, int code, const char* text);
