// The installation glue shared by every build: the link globals, the main
// procedure, the installation, the packet loop and the call dispatch.
#include <cstring>

#include "MathLinkGlue.h"
#include "MathStubs.h"

// _MLMain fills these in, and _MLDoCallPacket points stdlink at the calling link just before each
// trampoline runs, because the handlers themselves take no link.
MLink* stdlink = nullptr;
MLEnvironment stdenv = nullptr;
MLMessageHandlerType stdhandler = nullptr;
MLYieldFunctionType stdyielder = nullptr;

// MLAbort is cleared by MLAnswer at the start of each call and when it returns. MLDone ends
// MLAnswer's loop and is the only way _MLMain returns 0.
std::atomic<int> MLAbort{0};
std::atomic<int> MLDone{0};

// MLMainArgv fills at most the first 128 slots and nulls all the others, so slot 128 is always
// null.
char* far_argv[129] = {};

// Group 0's pieces join into Print["<banner>"]. Group 1 defines the text of Velmora::err, which
// MLErrorReport fills through `1`. The third null ends the table.
const char* evalstrs[] = {
    "Print[\"", velmoraBannerText, "\"];", nullptr,
    "Velmora::err = \"`1`.\";", nullptr,
    nullptr,
};

// ---------------------------------------------------------------- trampolines

// A handler answers its call itself, failures included, so once it has run
// the call counts as answered.
static int CallHandler(MLink* link, void (*handler)()) {
    // A null link returns 0, so _MLDoCallPacket answers $Failed itself.
    if (link == nullptr) return 0;
    handler();
    return 1;
}

int _tr0(MLink* link) { return CallHandler(link, VNewFunction); }
int _tr1(MLink* link) { return CallHandler(link, VDisposeFunction); }
int _tr2(MLink* link) { return CallHandler(link, VGetArray); }
int _tr3(MLink* link) { return CallHandler(link, VGetFunctionInfo); }
int _tr4(MLink* link) { return CallHandler(link, VGetColorArray); }
int _tr5(MLink* link) { return CallHandler(link, VGetGrayArray); }
int _tr6(MLink* link) { return CallHandler(link, VGetRedBlueArray); }
int _tr7(MLink* link) { return CallHandler(link, VGetBlackWhiteArray); }
int _tr8(MLink* link) { return CallHandler(link, VGetAbsArray); }

// VInfo takes no arguments: the rest of the packet (the empty list's end) is
// dropped before it writes its answer.
int _tr9(MLink* link) {
    if (link == nullptr) return 0;
    // If dropping the rest of the packet fails, 0 sends the call down the $Failed path.
    if (!MLNewPacket(link)) return 0;
    VInfo();
    return 1;
}

int _tr10(MLink* link) { return CallHandler(link, VSchroedinger1D); }
int _tr11(MLink* link) { return CallHandler(link, VSchroedinger2D); }
int _tr12(MLink* link) { return CallHandler(link, VSchroedinger3D); }
int _tr13(MLink* link) { return CallHandler(link, VPauli2D); }
int _tr14(MLink* link) { return CallHandler(link, VPauli3D); }
int _tr15(MLink* link) { return CallHandler(link, VDirac2D); }
int _tr16(MLink* link) { return CallHandler(link, VDirac3D); }
int _tr17(MLink* link) { return CallHandler(link, VDisposeOperator); }
int _tr18(MLink* link) { return CallHandler(link, VGetOperatorInfo); }
int _tr19(MLink* link) { return CallHandler(link, VTimeEvolution); }

// manualFlag 2 lets a handler's list have any length, since argumentCount is 0. VInfo's flag 0
// demands exactly 0 elements, so VInfo[x] is refused with $Failed.
func _tramps[20] = {
    {0, 2, _tr0, "VNewFunction"},
    {0, 2, _tr1, "VDisposeFunction"},
    {0, 2, _tr2, "VGetArray"},
    {0, 2, _tr3, "VGetFunctionInfo"},
    {0, 2, _tr4, "VGetColorArray"},
    {0, 2, _tr5, "VGetGrayArray"},
    {0, 2, _tr6, "VGetRedBlueArray"},
    {0, 2, _tr7, "VGetBlackWhiteArray"},
    {0, 2, _tr8, "VGetAbsArray"},
    {0, 0, _tr9, "VInfo"},
    {0, 2, _tr10, "VSchroedinger1D"},
    {0, 2, _tr11, "VSchroedinger2D"},
    {0, 2, _tr12, "VSchroedinger3D"},
    {0, 2, _tr13, "VPauli2D"},
    {0, 2, _tr14, "VPauli3D"},
    {0, 2, _tr15, "VDirac2D"},
    {0, 2, _tr16, "VDirac3D"},
    {0, 2, _tr17, "VDisposeOperator"},
    {0, 2, _tr18, "VGetOperatorInfo"},
    {0, 2, _tr19, "VTimeEvolution"},
};

// ---------------------------------------------------------------- installation

namespace {

// Both strings go unchanged into DefineExternal[pattern, template, index] through _definepattern.
struct PatternDefinition {
    const char* pattern;
    const char* argumentTemplate;
};

// Indexed like _tramps: the index sent with each definition is the entry
// that answers the call.
const PatternDefinition kPatterns[20] = {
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

}  // namespace

// Skips whole groups to reach the one asked for. For group 1 it passes the four entries of group
// 0, null included. A group past the table stops at the final null and returns 0, which halts
// MLInstall.
int _doevalstr(MLink* link, int group) {
    const char** entry = evalstrs;
    for (int skipped = 0; skipped < group; ++skipped) {
        if (*entry == nullptr) break;
        while (*entry != nullptr) ++entry;
        ++entry;  // past the null that ends the group
    }
    if (*entry == nullptr) return 0;

    // The total is needed first because each MLPut8BitCharacters call states how many bytes still
    // follow that piece. For the Linux banner the pieces have 7, 24 and 3 bytes, so total is 34
    // and remaining is 27, 3 and then 0, which ends the single string.
    long total = 0;
    for (const char** piece = entry; *piece != nullptr; ++piece)
        total += static_cast<long>(std::strlen(*piece));

    MLPutNext(link, MLTypeString);
    long remaining = total;
    for (const char** piece = entry; *piece != nullptr; ++piece) {
        const long length = static_cast<long>(std::strlen(*piece));
        remaining -= length;
        MLPut8BitCharacters(link, remaining, reinterpret_cast<const unsigned char*>(*piece), length);
    }
    // The separate puts are not checked; only the link's error state at the end decides.
    return MLError(link) == 0;
}

int _definepattern(MLink* link, const char* pattern, const char* argumentTemplate, int index) {
    MLPutFunction(link, "DefineExternal", 3);
    MLPutString(link, pattern);
    MLPutString(link, argumentTemplate);
    MLPutInteger(link, index);
    return MLError(link) == 0;
}

// Order matters: connect, banner, message definition, then the 20 definitions in table order, then
// End, then a flush so the buffered output goes out. The first failure skips every later step.
int MLInstall(MLink* link) {
    int ok = MLConnect(link);
    if (ok) ok = _doevalstr(link, 0);
    if (ok) ok = _doevalstr(link, 1);
    for (int index = 0; ok && index < 20; ++index)
        ok = _definepattern(link, kPatterns[index].pattern, kPatterns[index].argumentTemplate, index);
    if (ok) ok = MLPutSymbol(link, "End");
    if (ok) ok = MLFlush(link);
    return ok;
}

// ---------------------------------------------------------------- packet loop

int _MLDoCallPacket(MLink* link, func* table, int count) {
    int answered = 0;
    int index = 0;
    // Example: index 9 with an empty List runs VInfo. Index 20, a negative index or a non-List is
    // answered $Failed.
    if (MLGetInteger(link, &index) && index >= 0 && index < count) {
        const func& entry = table[index];
        long length = 0;
        if (MLCheckFunction(link, "List", &length)) {
            const bool lengthFits = entry.manualFlag == 0 ? length == entry.argumentCount
                                                          : length >= entry.argumentCount;
            if (lengthFits) {
                stdlink = link;
                answered = entry.trampoline(link);
            }
        }
    }
    // A bad index or argument list gets $Failed and no message.
    if (!answered) answered = MLClearError(link) && MLPutSymbol(link, "$Failed");
    // The final MLNewPacket drops whatever of the call packet the handler did not read.
    return answered && MLEndPacket(link) && MLNewPacket(link);
}

int MLDoCallPacket(MLink* link) { return _MLDoCallPacket(link, _tramps, 20); }

// Returns the code of the first packet that is not a call, which _MLMain compares with
// MLPacketResume. If MLDone or a link error ends the loop, it returns the last code read, or 0
// after a failed dispatch.
int MLAnswer(MLink* link) {
    int packet = 0;
    while (!MLDone && MLError(link) == 0) {
        packet = MLNextPacket(link);
        if (packet != MLPacketCall) break;
        // An abort requested while idle must not cut short the call now starting.
        MLAbort = 0;
        if (!MLDoCallPacket(link)) packet = 0;
    }
    // Cleared so that an abort aimed at the finished call does not make the next MLEvaluate
    // refuse.
    MLAbort = 0;
    return packet;
}

// Sends EvaluatePacket[Module[{me = $ParentLink}, $ParentLink = <the expression following the
// resume packet>; Message[MessageName[$ParentLink, "notfe"], me]; me]]. MLTransferExpression
// copies that expression straight from the input into the output.
int refuse_to_be_a_frontend(MLink* link) {
    MLPutFunction(link, "EvaluatePacket", 1);
    MLPutFunction(link, "Module", 2);
    MLPutFunction(link, "List", 1);
    MLPutFunction(link, "Set", 2);
    MLPutSymbol(link, "me");
    MLPutSymbol(link, "$ParentLink");
    MLPutFunction(link, "CompoundExpression", 3);
    MLPutFunction(link, "Set", 2);
    MLPutSymbol(link, "$ParentLink");
    MLTransferExpression(link, link);
    MLPutFunction(link, "Message", 2);
    MLPutFunction(link, "MessageName", 2);
    MLPutSymbol(link, "$ParentLink");
    MLPutString(link, "notfe");
    MLPutSymbol(link, "me");
    MLPutSymbol(link, "me");
    MLEndPacket(link);

    int packet;
    // Every packet the kernel sends back is dropped, answers included, until it suspends the link
    // or no packet arrives.
    do {
        packet = MLNextPacket(link);
        MLNewPacket(link);
    } while (packet != MLPacketNone && packet != MLPacketSuspend);
    return MLError(link) == 0;
}

// Only sends the packet and does not wait. Callers such as MLErrorReport and MLEvaluateString read
// the answer themselves. While an abort is pending nothing is sent.
int MLEvaluate(MLink* link, char* text) {
    if (MLAbort) return 0;
    return MLPutFunction(link, "EvaluatePacket", 1) && MLPutFunction(link, "ToExpression", 1) &&
           MLPutString(link, text) && MLEndPacket(link);
}

int MLEvaluateString(MLink* link, char* text) {
    if (MLAbort) return 0;
    // MLAnswer services any calls the evaluation makes back into this program and stops at the
    // first other packet. That packet is dropped, and the loop goes on until the return packet or
    // none arrives.
    if (MLEvaluate(link, text)) {
        int packet;
        do {
            packet = MLAnswer(link);
            MLNewPacket(link);
        } while (packet != MLPacketNone && packet != MLPacketReturn);
    }
    return MLError(link) == 0;
}

// May run in a signal handler or on the link library's thread: it touches
// nothing but the two lock-free flags.
void MLDefaultHandler(MLink* /*link*/, int message, int /*argument*/) {
    switch (message) {
    // Terminate also sets MLDone, which ends MLAnswer's loop and makes _MLMain return 0.
    case MLMessageTerminate:
        MLDone = 1;
        MLAbort = 1;
        break;
    case MLMessageInterrupt:
    case MLMessageAbort:
        MLAbort = 1;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- main procedure

int _MLMain(char** start, char** end, char* options) {
    // An environment already present is reused. If initialization fails, the result is 1 unless
    // termination was already requested.
    if (stdenv == nullptr) stdenv = MLInitialize(nullptr);
    if (stdenv == nullptr) return MLDone ? 0 : 1;
    if (stdhandler == nullptr) stdhandler = MLDefaultHandler;

    int error = 0;
    // An options string takes precedence over the argument range.
    MLink* link = options != nullptr
                      ? MLOpenString(stdenv, options, &error)
                      : MLOpenArgcArgv(stdenv, static_cast<int>(end - start), start, &error);
    if (link == nullptr) {
        // A failed open is only reported, and teardown still follows.
        MLAlert(stdenv, MLErrorString(stdenv, error));
    } else {
        if (stdyielder != nullptr) MLSetYieldFunction(link, stdyielder);
        if (stdhandler != nullptr) MLSetMessageHandler(link, stdhandler);
        if (MLInstall(link)) {
            // Each resume packet is refused as a front end, and serving resumes. Any other
            // stopping packet ends the program.
            while (MLAnswer(link) == MLPacketResume && refuse_to_be_a_frontend(link)) {
            }
        }
        MLClose(link);
    }
    MLDeinitialize(stdenv);
    // Reset so that a later _MLMain initializes afresh.
    stdenv = nullptr;
    return MLDone ? 0 : 1;
}

int MLMain(int argc, char** argv) { return _MLMain(argv, argv + argc, nullptr); }

int MLMainString(char* options) { return _MLMain(nullptr, nullptr, options); }

int MLMainArgv(char** start, char** end) {
    const long available = end - start;
    // The count is clamped to 0..128. For example, 200 arguments copy 128, and a range with end
    // before start copies none.
    const int count = available <= 0 ? 0 : available < 128 ? static_cast<int>(available) : 128;
    for (int i = 0; i < count; ++i) far_argv[i] = start[i];
    for (int i = count; i < 129; ++i) far_argv[i] = nullptr;
    return _MLMain(far_argv, far_argv + count, nullptr);
}
