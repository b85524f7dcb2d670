/*
 * Test helpers that drive both ends of an in-process link pair. A small text syntax is parsed into
 * Node trees and written out with MLPut calls, and ReadExpression turns whatever arrives back into
 * the same compact text, so tests can compare plain strings. ProgramLink::SetUp opens the pair,
 * points the global stdlink at the program end and clears MLAbort and MLDone, which TearDown
 * clears again. SendCall and SendReturn act as the host. BeginCall and EndCall act as the
 * program's packet loop around a handler. ReadEvaluatedText, ReadAnswer and ReadReport consume the
 * host end, where a report is an evaluation packet followed by a $Failed answer.
 */
#include "ProgramLink.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "MathLinkUtilities.h"
#include "MathStubs.h"

namespace {

std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A parsed expression of the writer's small syntax.
struct Node {
    // A default-constructed Node is a symbol with empty text; ParseNode overwrites kind and text
    // for every form it accepts.
    enum Kind { kInteger, kReal, kString, kSymbol, kCompound } kind = kSymbol;
    std::string text;  // symbol name, head, string bytes or number text
    std::vector<Node> arguments;
};

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    // Succeeds only when one expression fills the whole text apart from blanks. For example, "f[a]
    // b" fails because b is left over.
    bool Parse(Node& node) {
        if (!ParseNode(node)) return false;
        SkipBlanks();
        return position_ == text_.size();
    }

private:
    void SkipBlanks() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    }

    // The empty case "{}" or "f[]" is handled first. Otherwise arguments must be separated by
    // commas and end in close. "{a,}" fails because ParseNode meets '}' and consumes nothing.
    bool ParseArguments(char close, std::vector<Node>& arguments) {
        SkipBlanks();
        if (position_ < text_.size() && text_[position_] == close) {
            ++position_;
            return true;
        }
        for (;;) {
            Node argument;
            if (!ParseNode(argument)) return false;
            arguments.push_back(argument);
            SkipBlanks();
            if (position_ >= text_.size()) return false;
            const char c = text_[position_++];
            if (c == close) return true;
            if (c != ',') return false;
        }
    }

    // Dispatches on the first non-blank character: '{' for List, '"' for a string, '-' or a digit
    // for a number, and otherwise a name that becomes a compound head when '[' follows at once.
    bool ParseNode(Node& node) {
        SkipBlanks();
        if (position_ >= text_.size()) return false;
        const char c = text_[position_];
        if (c == '{') {
            ++position_;
            node.kind = Node::kCompound;
            node.text = "List";
            return ParseArguments('}', node.arguments);
        }
        if (c == '"') {
            ++position_;
            node.kind = Node::kString;
            while (position_ < text_.size() && text_[position_] != '"') {
                if (text_[position_] == '\\' && position_ + 1 < text_.size()) ++position_;
                node.text += text_[position_++];
            }
            if (position_ >= text_.size()) return false;
            ++position_;
            return true;
        }
        const size_t start = position_;
        // A number is '-' or a digit followed by digits, '.', 'e' or '-', and any '.' or 'e' makes
        // it real. So "12" is an integer while "1.5" and "1e-3" are reals.
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            ++position_;
            bool real = false;
            while (position_ < text_.size() &&
                   (std::isdigit(static_cast<unsigned char>(text_[position_])) || text_[position_] == '.' ||
                    text_[position_] == 'e' || text_[position_] == '-')) {
                if (text_[position_] == '.' || text_[position_] == 'e') real = true;
                ++position_;
            }
            node.kind = real ? Node::kReal : Node::kInteger;
            node.text = text_.substr(start, position_ - start);
            return true;
        }
        // Name characters are letters, digits, '$' and '`', so $Failed and a`b each parse as one
        // symbol.
        while (position_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[position_])) || text_[position_] == '$' ||
                text_[position_] == '`'))
            ++position_;
        if (position_ == start) return false;
        node.text = text_.substr(start, position_ - start);
        // '[' must follow the name with no blank between. "f [a]" parses f as a symbol and then
        // fails on the leftover text.
        if (position_ < text_.size() && text_[position_] == '[') {
            ++position_;
            node.kind = Node::kCompound;
            return ParseArguments(']', node.arguments);
        }
        node.kind = Node::kSymbol;
        return true;
    }

    // Only a reference is held, so the text must outlive the parser. WriteExpression's argument
    // lives for the whole parse.
    const std::string& text_;
    size_t position_ = 0;
};

// Writes depth first: a compound's head and argument count go out before its arguments, as
// MLPutFunction needs. Integers go out as 64-bit values and reals as doubles.
void Write(MLink* link, const Node& node) {
    switch (node.kind) {
    case Node::kInteger:
        MLPutInteger64(link, std::strtoll(node.text.c_str(), nullptr, 10));
        break;
    case Node::kReal:
        MLPutDouble(link, std::strtod(node.text.c_str(), nullptr));
        break;
    case Node::kString:
        MLPutString(link, node.text.c_str());
        break;
    case Node::kSymbol:
        MLPutSymbol(link, node.text.c_str());
        break;
    case Node::kCompound:
        MLPutFunction(link, node.text.c_str(), static_cast<int>(node.arguments.size()));
        for (const Node& argument : node.arguments) Write(link, argument);
        break;
    }
}

}  // namespace

// Reads one expression, recursing into function arguments. A failed get or an unexpected type
// gives a bracketed placeholder such as "<error>", so a comparison fails instead of the test
// stopping.
std::string ReadExpression(MLink* link) {
    switch (MLGetType(link)) {
    case MLTypeInteger: {
        int64_t value = 0;
        if (!MLGetInteger64(link, &value)) return "<bad integer>";
        return std::to_string(value);
    }
    case MLTypeReal: {
        double value = 0;
        if (!MLGetDouble(link, &value)) return "<bad real>";
        char text[64];
        // %.9g gives up to nine significant digits, enough to tell floats apart. For example, 0.1f
        // prints as 0.100000001.
        std::snprintf(text, sizeof text, "%.9g", value);
        return text;
    }
    case MLTypeString: {
        const char* text = nullptr;
        if (!MLGetString(link, &text)) return "<bad string>";
        std::string quoted = Quote(text);
        // Once copied, strings are released and symbols disowned, so a read holds no link memory
        // afterwards.
        MLReleaseString(link, text);
        return quoted;
    }
    case MLTypeSymbol: {
        const char* name = nullptr;
        if (!MLGetSymbol(link, &name)) return "<bad symbol>";
        std::string symbol = name;
        MLDisownSymbol(link, name);
        return symbol;
    }
    case MLTypeFunction: {
        const char* head = nullptr;
        long count = 0;
        if (!MLGetFunction(link, &head, &count)) return "<bad function>";
        std::string text = head;
        MLDisownSymbol(link, head);
        text += '[';
        for (long i = 0; i < count; ++i) {
            if (i > 0) text += ',';
            text += ReadExpression(link);
        }
        return text + ']';
    }
    default:
        return "<error>";
    }
}

// On a syntax error nothing is written, although SendCall has already put the packet head by then.
bool WriteExpression(MLink* link, const std::string& text) {
    Node node;
    if (!Parser(text).Parse(node)) return false;
    Write(link, node);
    return true;
}

void ProgramLink::SetUp() {
    environment = MLInitialize(nullptr);
    ASSERT_NE(environment, nullptr);
    // MLOpenPair gives both ends in one process. stdlink is set to the program end so code under
    // test that writes to stdlink reaches host.
    ASSERT_TRUE(MLOpenPair(environment, &host, &program));
    stdlink = program;
    MLAbort = 0;
    MLDone = 0;
    // mlSuppressErrorReport is cleared so every test starts with it off, whatever the previous
    // test set.
    mlSuppressErrorReport = false;
}

void ProgramLink::TearDown() {
    if (host != nullptr) MLClose(host);
    if (program != nullptr) MLClose(program);
    if (environment != nullptr) MLDeinitialize(environment);
    stdlink = nullptr;
    MLAbort = 0;
    MLDone = 0;
}

// arguments should be list text such as "{1,2.5}", since BeginCall checks for a List head.
// Flushing makes the packet readable on the program end at once.
void ProgramLink::SendCall(int index, const std::string& arguments) {
    MLPutFunction(host, "CallPacket", 2);
    MLPutInteger(host, index);
    ASSERT_TRUE(WriteExpression(host, arguments)) << arguments;
    ASSERT_TRUE(MLEndPacket(host));
    ASSERT_TRUE(MLFlush(host));
}

void ProgramLink::SendReturn() {
    MLPutFunction(host, "ReturnPacket", 1);
    MLPutSymbol(host, "Null");
    ASSERT_TRUE(MLEndPacket(host));
    ASSERT_TRUE(MLFlush(host));
}

// Consumes the packet head, the index and the List head, and leaves the list's elements for the
// handler under test. The index is not compared.
void ProgramLink::BeginCall() {
    ASSERT_EQ(MLNextPacket(program), MLPacketCall);
    int index = -1;
    ASSERT_TRUE(MLGetInteger(program, &index));
    long length = 0;
    ASSERT_TRUE(MLCheckFunction(program, "List", &length));
}

void ProgramLink::EndCall() {
    MLEndPacket(program);
    MLFlush(program);
}

// A wrong packet yields "<packet N>" after the test failure. On success the rest of the packet is
// dropped with MLNewPacket, so the next read starts at a new packet.
std::string ProgramLink::ReadEvaluatedText() {
    const int packet = MLNextPacket(host);
    EXPECT_EQ(packet, MLPacketEvaluate);
    if (packet != MLPacketEvaluate) return "<packet " + std::to_string(packet) + ">";
    long count = 0;
    EXPECT_TRUE(MLCheckFunction(host, "ToExpression", &count));
    EXPECT_EQ(count, 1);
    const char* text = nullptr;
    if (!MLGetString(host, &text)) {
        ADD_FAILURE() << "no string in the evaluation";
        return "";
    }
    std::string result = text;
    MLReleaseString(host, text);
    MLNewPacket(host);
    return result;
}

std::string ProgramLink::ReadAnswer() {
    // The answer of a call is a bare expression: the content of a return packet.
    const int packet = MLNextPacket(host);
    if (packet != MLPacketReturn) return "<packet " + std::to_string(packet) + ">";
    std::string answer = ReadExpression(host);
    MLNewPacket(host);
    return answer;
}

std::string ProgramLink::ReadReport() {
    // A report arrives as two packets: the evaluation holding the Message, then the call's $Failed
    // answer.
    const std::string text = FailureTextOf(ReadEvaluatedText());
    EXPECT_EQ(ReadAnswer(), "$Failed");
    return text;
}

void ProgramLink::CloseHost() {
    MLClose(host);
    host = nullptr;
}

std::string FailureTextOf(const std::string& expression) {
    // The size check keeps the tail comparison valid on text shorter than the head plus the
    // closing quote and bracket. For example, Message[Velmora::err,"a \"b\""] yields a "b".
    const std::string head = "Message[Velmora::err,\"";
    if (expression.compare(0, head.size(), head) != 0 || expression.size() < head.size() + 2 ||
        expression.compare(expression.size() - 2, 2, "\"]") != 0) {
        ADD_FAILURE() << "not a failure report: " << expression;
        return "";
    }
    std::string text;
    for (size_t i = head.size(); i < expression.size() - 2; ++i) {
        // Each backslash drops itself and keeps the following character. A quote without a
        // backslash before it is recorded as a failure but still copied.
        if (expression[i] == '\\') {
            ++i;
        } else if (expression[i] == '"') {
            ADD_FAILURE() << "unescaped quote in " << expression;
        }
        text += expression[i];
    }
    return text;
}
