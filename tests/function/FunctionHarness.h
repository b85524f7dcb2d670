// An in-process link pair: the test plays the host on one end, the command
// handlers answer on the other end, on a thread of their own so that a
// failure report can wait for the host's ReturnPacket.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MathLinkGlue.h"
#include "MathStubs.h"
#include "TFunction.h"
#include "mathlink.h"

// What the host saw for one call: the failure texts of the Velmora::err
// messages, in order, and whether the answer was $Failed.
struct CallOutcome {
    std::vector<std::string> messages;
    std::string symbol;  // the answer when it is a symbol, such as Null or $Failed
    bool failed() const { return symbol == "$Failed"; }
};

class FunctionLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh registry for every test, so identifiers start at 1. Earlier
        // registries stay reachable (they are never freed, like the program's).
        RetiredRegistries().push_back(gFunctionList);
        gFunctionList = new TList<TFunction>;
        ASSERT_TRUE(gFunctionList->New(1024));
        if (gOperatorList == nullptr) {
            gOperatorList = new TList<TOperator>;
            ASSERT_TRUE(gOperatorList->New(1024));
        }
        environment_ = MLInitialize(nullptr);
        ASSERT_NE(environment_, nullptr);
        ASSERT_NE(MLOpenPair(environment_, &host_, &program_), 0);
    }

    void TearDown() override {
        if (host_ != nullptr) MLClose(host_);
        if (program_ != nullptr) MLClose(program_);
        if (environment_ != nullptr) MLDeinitialize(environment_);
    }

    // Never destroyed, so the retired registries and their functions stay
    // reachable at exit, like the program's own.
    static std::vector<TList<TFunction>*>& RetiredRegistries() {
        static auto* registries = new std::vector<TList<TFunction>*>;
        return *registries;
    }

    // Sends CallPacket[0, {arguments}] (the arguments written by putArguments,
    // `count` of them), lets the handler answer it on the program end, and
    // reads messages on the host end until the answer arrives. The answer is
    // left unread for the caller unless it is $Failed.
    CallOutcome Call(void (*handler)(), int count, const std::function<void(MLink*)>& putArguments) {
        MLPutFunction(host_, "CallPacket", 2);
        MLPutInteger(host_, 0);
        MLPutFunction(host_, "List", count);
        putArguments(host_);
        MLEndPacket(host_);
        MLFlush(host_);

        std::thread program([this, handler] {
            OnProgramThread();
            Dispatch(handler);
        });
        CallOutcome outcome;
        for (;;) {
            if (!MLWaitReady(host_, 20000)) {
                ADD_FAILURE() << "no answer from the handler";
                MLClose(host_);  // unblocks the program end
                host_ = nullptr;
                break;
            }
            const int code = MLNextPacket(host_);
            if (code == MLPacketEvaluate) {
                outcome.messages.push_back(ReadMessage());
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
        if (host_ != nullptr && MLGetType(host_) == MLTypeSymbol) {
            const char* name = nullptr;
            if (MLGetSymbol(host_, &name)) {
                outcome.symbol = name;
                MLDisownSymbol(host_, name);
            }
        }
        return outcome;
    }

    // A call whose one argument is a function handle: VFunctionObject[id].
    CallOutcome CallWithId(void (*handler)(), long id) {
        return Call(handler, 1, [id](MLink* link) {
            MLPutFunction(link, "VFunctionObject", 1);
            MLPutLongInteger(link, id);
        });
    }

    CallOutcome CallWithSymbol(void (*handler)(), const char* symbol) {
        return Call(handler, 1, [symbol](MLink* link) { MLPutSymbol(link, symbol); });
    }

    // Reads a nested list of reals as the rest of the answer.
    struct RealArray {
        std::vector<float> values;
        std::vector<long> dimensions;
        std::vector<std::string> heads;
    };
    RealArray ReadRealArray() {
        RealArray array;
        float* data = nullptr;
        long* dimensions = nullptr;
        char** heads = nullptr;
        long depth = 0;
        if (!MLGetReal32Array(host_, &data, &dimensions, &heads, &depth)) {
            ADD_FAILURE() << "no real array: " << MLErrorMessage(host_);
            return array;
        }
        long count = 1;
        for (long i = 0; i < depth; ++i) {
            array.dimensions.push_back(dimensions[i]);
            array.heads.push_back(heads != nullptr && heads[i] != nullptr ? heads[i] : "");
            count *= dimensions[i];
        }
        array.values.assign(data, data + count);
        MLReleaseReal32Array(host_, data, dimensions, heads, depth);
        return array;
    }

    // Reads VFunctionObject[id] as the rest of the answer; -1 if it is not one.
    long ReadHandle() {
        long count = 0;
        long id = -1;
        if (!MLCheckFunction(host_, "VFunctionObject", &count) || count != 1 ||
            !MLGetLongInteger(host_, &id))
            return -1;
        return id;
    }

    // Registers a function built in the test, bypassing the link.
    long Register(const std::vector<long>& dimensions, const std::vector<float>& values) {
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

    // Runs first on the thread that answers each call.
    virtual void OnProgramThread() {}

    MLEnvironment environment_ = nullptr;
    MLink* host_ = nullptr;
    MLink* program_ = nullptr;

private:
    // What the packet loop does for one call packet, without the trampolines.
    void Dispatch(void (*handler)()) {
        int index = -1;
        long length = 0;
        ASSERT_EQ(MLNextPacket(program_), MLPacketCall);
        ASSERT_NE(MLGetInteger(program_, &index), 0);
        ASSERT_NE(MLCheckFunction(program_, "List", &length), 0);
        stdlink = program_;
        handler();
        MLEndPacket(program_);
        MLNewPacket(program_);
        MLFlush(program_);
    }

    // The failure text out of ToExpression["Message[Velmora::err,\"text\"]"],
    // its escapes undone.
    std::string ReadMessage() {
        long count = 0;
        const char* text = nullptr;
        if (!MLCheckFunction(host_, "ToExpression", &count) || !MLGetString(host_, &text))
            return "<unreadable message>";
        std::string expression = text;
        MLReleaseString(host_, text);
        const std::string prefix = "Message[Velmora::err,\"";
        const std::string suffix = "\"]";
        if (expression.compare(0, prefix.size(), prefix) != 0 || expression.size() < prefix.size() + 2)
            return "<malformed: " + expression + ">";
        const std::string literal =
            expression.substr(prefix.size(), expression.size() - prefix.size() - suffix.size());
        std::string unescaped;
        for (size_t i = 0; i < literal.size(); ++i) {
            if (literal[i] == '\\' && i + 1 < literal.size()) ++i;
            unescaped += literal[i];
        }
        return unescaped;
    }
};

// Float from its bit pattern, and back.
inline float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
