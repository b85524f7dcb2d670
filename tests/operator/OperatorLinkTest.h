// In-process link pair for operator tests: the test plays the host on one end
// and runs a command handler on the other, on a thread of its own, exactly as
// the packet loop would hand it a call packet. Failure reports are answered
// with a ReturnPacket like the host does, and the answer is read back whole.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Expr.h"
#include "MathLinkGlue.h"
#include "MathStubs.h"
#include "TFunction.h"
#include "TOperator.h"
#include "mathlink.h"

namespace optest {

// What the host saw for one call.
struct CallResult {
    std::vector<std::string> messages;  // failure texts of Velmora::err, in order
    Expr answer;                        // the expression that answered the call
    std::string text() const { return answer.inputForm(); }
    bool failed() const { return answer.isSymbol("$Failed"); }
};

// Reads one whole expression from a link.
inline Expr ReadExpr(MLink* link) {
    switch (MLGetType(link)) {
    case MLTypeInteger: {
        int64_t value = 0;
        MLGetInteger64(link, &value);
        return Expr::Integer(value);
    }
    case MLTypeReal: {
        const int width = MLGetRealWidth(link) == 32 ? 32 : 64;
        double value = 0;
        MLGetDouble(link, &value);
        return Expr::Real(value, width);
    }
    case MLTypeString: {
        const char* text = nullptr;
        MLGetString(link, &text);
        Expr e = Expr::String(text != nullptr ? text : "");
        if (text != nullptr) MLReleaseString(link, text);
        return e;
    }
    case MLTypeSymbol: {
        const char* name = nullptr;
        MLGetSymbol(link, &name);
        Expr e = Expr::Symbol(name != nullptr ? name : "");
        if (name != nullptr) MLDisownSymbol(link, name);
        return e;
    }
    case MLTypeFunction: {
        const char* head = nullptr;
        long count = 0;
        if (!MLGetFunction(link, &head, &count)) break;
        const std::string headName = head;
        MLDisownSymbol(link, head);
        std::vector<Expr> arguments;
        for (long i = 0; i < count; ++i) arguments.push_back(ReadExpr(link));
        return Expr::Function(headName, arguments);
    }
    default:
        break;
    }
    ADD_FAILURE() << "unreadable expression: " << MLErrorMessage(link);
    return Expr::Symbol("$Unreadable");
}

// Argument writers for Call.
inline void PutFunctionHandle(MLink* link, long id) {
    MLPutFunction(link, "VFunctionObject", 1);
    MLPutLongInteger(link, id);
}

inline void PutOperatorHandle(MLink* link, long id) {
    MLPutFunction(link, "VOperatorObject", 1);
    MLPutLongInteger(link, id);
}

class OperatorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fresh registries for every test, so identifiers start at 1.
        savedFunctions_ = gFunctionList;
        savedOperators_ = gOperatorList;
        gFunctionList = new TList<TFunction>;
        ASSERT_TRUE(gFunctionList->New(1024));
        gOperatorList = new TList<TOperator>;
        ASSERT_TRUE(gOperatorList->New(1024));
        environment_ = MLInitialize(nullptr);
        ASSERT_NE(environment_, nullptr);
        ASSERT_NE(MLOpenPair(environment_, &host_, &program_), 0);
    }

    void TearDown() override {
        for (long id = 0; id < gFunctionList->GetSize(); ++id) delete gFunctionList->Remove(id);
        for (long id = 0; id < gOperatorList->GetSize(); ++id) delete gOperatorList->Remove(id);
        // A registry cannot release its slots (the program never frees one),
        // so the emptied registries are kept reachable instead.
        RetiredFunctionLists().push_back(gFunctionList);
        RetiredOperatorLists().push_back(gOperatorList);
        gFunctionList = savedFunctions_;
        gOperatorList = savedOperators_;
        MLAbort = 0;
        if (host_ != nullptr) MLClose(host_);
        if (program_ != nullptr) MLClose(program_);
        if (environment_ != nullptr) MLDeinitialize(environment_);
        stdlink = nullptr;
    }

    // Never destroyed, so the lists stay reachable until the leak check at exit.
    static std::vector<TList<TFunction>*>& RetiredFunctionLists() {
        static auto* lists = new std::vector<TList<TFunction>*>;
        return *lists;
    }
    static std::vector<TList<TOperator>*>& RetiredOperatorLists() {
        static auto* lists = new std::vector<TList<TOperator>*>;
        return *lists;
    }

    // Sends CallPacket[0, {arguments}] with `count` arguments written by
    // putArguments, runs the handler on the program end and reads messages
    // until the answer arrives.
    CallResult Call(void (*handler)(), int count, const std::function<void(MLink*)>& putArguments) {
        MLPutFunction(host_, "CallPacket", 2);
        MLPutInteger(host_, 0);
        MLPutFunction(host_, "List", count);
        putArguments(host_);
        MLEndPacket(host_);
        MLFlush(host_);

        std::thread program([this, handler] { Dispatch(handler); });
        CallResult result;
        for (;;) {
            if (!MLWaitReady(host_, 60000)) {
                ADD_FAILURE() << "no answer from the handler";
                MLClose(host_);  // unblocks the program end
                host_ = nullptr;
                break;
            }
            const int code = MLNextPacket(host_);
            if (code == MLPacketEvaluate) {
                result.messages.push_back(ReadMessage());
                MLNewPacket(host_);
                MLPutFunction(host_, "ReturnPacket", 1);
                MLPutSymbol(host_, "Null");
                MLEndPacket(host_);
                MLFlush(host_);
                continue;
            }
            EXPECT_EQ(code, MLPacketReturn);
            break;
        }
        program.join();
        if (host_ != nullptr) {
            result.answer = ReadExpr(host_);
            MLNewPacket(host_);
        }
        return result;
    }

    CallResult CallNoArguments(void (*handler)()) {
        return Call(handler, 0, [](MLink*) {});
    }

    // VTimeEvolution[VOperatorObject[op], VFunctionObject[f], dt, order, steps].
    CallResult Evolve(long op, long function, float dt, long order, long steps) {
        return Call(VTimeEvolution, 5, [=](MLink* link) {
            PutOperatorHandle(link, op);
            PutFunctionHandle(link, function);
            MLPutReal32(link, dt);
            MLPutLongInteger(link, order);
            MLPutLongInteger(link, steps);
        });
    }

    // Registers a function made in the test. dimensions: component count
    // first, then the grid sizes outermost first, as on the link.
    long AddFunction(const std::vector<long>& dimensions, const std::vector<float>& values) {
        TFunction* function = new TFunction;
        function->fDepth = static_cast<long>(dimensions.size());
        function->fDimensions = new long[dimensions.size()];
        std::memcpy(function->fDimensions, dimensions.data(), dimensions.size() * sizeof(long));
        function->fData = new float[values.size()];
        std::memcpy(function->fData, values.data(), values.size() * sizeof(float));
        const long id = gFunctionList->Insert(function);
        function->fIdentifier = id;
        return id;
    }

    long AddOperator(TOperator* op) {
        const long id = gOperatorList->Insert(op);
        op->fIdentifier = id;
        return id;
    }

    // The values of a registered function.
    std::vector<float> Values(long id) const {
        const TFunction* f = gFunctionList->Fetch(id);
        long count = 1;
        for (long i = 0; i < f->fDepth; ++i) count *= f->fDimensions[i];
        return std::vector<float>(f->fData, f->fData + count);
    }

    MLEnvironment environment_ = nullptr;
    MLink* host_ = nullptr;
    MLink* program_ = nullptr;

private:
    // What the packet loop does with one call packet, without the trampolines.
    void Dispatch(void (*handler)()) {
        int index = -1;
        long length = 0;
        ASSERT_EQ(MLNextPacket(program_), MLPacketCall);
        ASSERT_NE(MLGetInteger(program_, &index), 0);
        ASSERT_NE(MLCheckFunction(program_, "List", &length), 0);
        MLAbort = 0;
        stdlink = program_;
        handler();
        MLEndPacket(program_);
        MLNewPacket(program_);
        MLFlush(program_);
    }

    // The failure text out of ToExpression["Message[Velmora::err,\"text\"]"].
    std::string ReadMessage() {
        const Expr e = ReadExpr(host_);
        if (!e.hasHead("ToExpression", 1) || !e[0].isString()) return "<not a message: " + e.inputForm() + ">";
        const std::string expression = e[0].text();
        const std::string prefix = "Message[Velmora::err,\"";
        const std::string suffix = "\"]";
        if (expression.compare(0, prefix.size(), prefix) != 0 || expression.size() < prefix.size() + 2)
            return "<malformed: " + expression + ">";
        const std::string quoted =
            expression.substr(prefix.size(), expression.size() - prefix.size() - suffix.size());
        std::string text;  // the message escapes the text's double quotes
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
            text += quoted[i];
        }
        return text;
    }

    TList<TFunction>* savedFunctions_ = nullptr;
    TList<TOperator>* savedOperators_ = nullptr;
};

}  // namespace optest
