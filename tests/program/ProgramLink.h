// A connected pair of links in one process: the test plays the host on one
// end, the program's code runs on the other (stdlink).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathlink.h"

// The next expression on the link as Mathematica InputForm text:
// f[a,b], "str\"ing", symbol, 12, 1.5. Reals print with %.9g.
std::string ReadExpression(MLink* link);

// Writes expressions given as text in the same small syntax: {a,b} for List,
// f[a,b] for compounds, integers, reals (with a decimal point), "strings"
// and symbols. Returns false on a syntax error.
bool WriteExpression(MLink* link, const std::string& text);

class ProgramLink : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host sends CallPacket[index, arguments] (arguments as text, a list).
    void SendCall(int index, const std::string& arguments);
    // The host sends ReturnPacket[Null]; a report waits for it.
    void SendReturn();
    // The program reads the head of a call packet, as the packet loop does
    // before a handler runs: the index and the argument list's head.
    void BeginCall();
    // The program ends its answer, as the packet loop does after a handler.
    void EndCall();

    // The host reads the next packet: EvaluatePacket[ToExpression["..."]]
    // gives the string inside; any other packet fails the test.
    std::string ReadEvaluatedText();
    // The host reads the answer of a call (a bare expression) as text.
    std::string ReadAnswer();
    // The host reads one failure report and the $Failed that follows it, and
    // gives the failure text as the host's message shows it.
    std::string ReadReport();

    // Closes the host's end (the link breaks for the program).
    void CloseHost();

    MLEnvironment environment = nullptr;
    MLink* host = nullptr;
    MLink* program = nullptr;
};

// The failure text inside Message[Velmora::err,"..."], unescaped, or "" with
// a test failure when the expression has another form.
std::string FailureTextOf(const std::string& messageExpression);
