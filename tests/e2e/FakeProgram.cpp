// A program that installs the way it is told to, for the host's refusals and
// its serving of evaluation requests:
//   e2e_fake_program MODE [link options]
// It goes on reading until the link closes, then exits 0.
#include <string.h>
#include <unistd.h>

#include <string>

#include "mathlink.h"

namespace {

void PutInstallString(MLink* link, const char* text) {
    MLPutNext(link, 34);
    MLPut8BitCharacters(link, 0, reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
}

void Define(MLink* link, const char* pattern, const char* argumentTemplate, int index) {
    MLPutFunction(link, "DefineExternal", 3);
    MLPutString(link, pattern);
    MLPutString(link, argumentTemplate);
    MLPutInteger(link, index);
}

// Evaluates text on the host and answers the call with what came back.
void Evaluate(MLink* link, const char* text) {
    MLPutFunction(link, "EvaluatePacket", 1);
    MLPutFunction(link, "ToExpression", 1);
    MLPutString(link, text);
    MLEndPacket(link);
    MLFlush(link);
}

// Serves Echo calls: each sends the evaluation requests below and answers
// with the list of the host's replies.
void Serve(MLink* link) {
    const char* requests[] = {
        "Message[Fake::err,\"a \\\"quoted\\\" text\"]",
        "Message[Fake::none,\"x\",2]",
        "Run[\"true\"]",
        "Message[Fake::err,",
    };
    for (;;) {
        const int code = MLNextPacket(link);
        if (code != MLPacketCall) {
            if (code == MLPacketNone) return;
            MLNewPacket(link);
            continue;
        }
        MLNewPacket(link);
        const char* replies[4];
        int count = 0;
        for (const char* request : requests) {
            Evaluate(link, request);
            if (MLNextPacket(link) != MLPacketReturn || !MLGetSymbol(link, &replies[count])) return;
            ++count;
            MLNewPacket(link);
        }
        MLPutFunction(link, "List", count);
        for (int i = 0; i < count; ++i) {
            MLPutSymbol(link, replies[i]);
            MLDisownSymbol(link, replies[i]);
        }
        MLEndPacket(link);
        MLFlush(link);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "exit") return 3;
    if (mode == "hang") {
        sleep(60);  // never connects; the host ends it
        return 5;
    }
    MLEnvironment environment = MLInitialize(nullptr);
    int code = 0;
    MLink* link = MLOpenArgcArgv(environment, argc - 1, argv + 1, &code);
    if (link == nullptr || !MLConnect(link)) return 4;
    if (mode == "junk") {
        MLPutInteger(link, 42);
    } else if (mode == "bad-pattern") {
        Define(link, "Foo[x_", "{ x }", 0);
    } else if (mode == "bad-template") {
        Define(link, "Foo[x_]", "x", 0);
    } else if (mode == "bad-definition") {
        MLPutFunction(link, "DefineExternal", 2);
        MLPutString(link, "Foo[x_]");
        MLPutString(link, "{ x }");
    } else if (mode == "duplicate-index") {
        Define(link, "Foo[x_]", "{ x }", 0);
        Define(link, "Bar[x_]", "{ x }", 0);
    } else if (mode == "bad-string") {
        PutInstallString(link, "Run[\"rm -rf /tmp/x\"];");
    } else if (mode == "no-definitions") {
        MLPutSymbol(link, "End");
    } else if (mode == "no-end") {
        Define(link, "Foo[x_]", "{ x }", 0);
        MLFlush(link);
        MLClose(link);
        MLDeinitialize(environment);
        return 0;
    } else if (mode == "echo" || mode == "silent-call") {
        PutInstallString(link, "Print[\"Fake 1\"];");
        PutInstallString(link, "Fake::err = \"`1` (fake).\";");
        Define(link, "Echo[ ]", "{ }", 0);
        MLPutSymbol(link, "End");
        MLFlush(link);
        if (mode == "echo") Serve(link);
    }
    // "silent" sends nothing; every mode then waits for the link to close
    MLFlush(link);
    while (MLNextPacket(link) != MLPacketNone) MLNewPacket(link);
    MLClose(link);
    MLDeinitialize(environment);
    return 0;
}
