// An in-process link pair: the test plays the host on one end and runs a
// command handler on the other, on a thread of its own, exactly as the packet
// loop would hand it a call packet. Failure reports are answered with a
// ReturnPacket like the host does, so a report can wait for it.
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

namespace testsupport {

// Registers a function made in the test, bypassing the link. dimensions:
// component count first, then the grid sizes outermost first, as on the link.
inline long RegisterFunction(const std::vector<long>& dimensions, const std::vector<float>& values) {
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

// Argument writers for calls.
inline void PutFunctionHandle(MLink* link, long id) {
    MLPutFunction(link, "VFunctionObject", 1);
    MLPutLongInteger(link, id);
}

inline void PutOperatorHandle(MLink* link, long id) {
    MLPutFunction(link, "VOperatorObject", 1);
    MLPutLongInteger(link, id);
}

class LinkPairTest : public ::testing::Test {
protected:
    void OpenPair() {
        environment_ = MLInitialize(nullptr);
        ASSERT_NE(environment_, nullptr);
        ASSERT_NE(MLOpenPair(environment_, &host_, &program_), 0);
    }

    void ClosePair() {
        if (host_ != nullptr) MLClose(host_);
        if (program_ != nullptr) MLClose(program_);
        if (environment_ != nullptr) MLDeinitialize(environment_);
    }

    // Sends CallPacket[0, {arguments}] (the arguments written by putArguments,
    // `count` of them), lets the handler answer it on the program end, and
    // reads messages on the host end until the answer arrives. Gives the
    // failure texts of the Velmora::err messages, in order; the answer is
    // left unread. Without an answer in `waitMilliseconds` the host end is
    // closed and host_ is null.
    std::vector<std::string> SendCall(void (*handler)(), int count,
                                      const std::function<void(MLink*)>& putArguments,
                                      long waitMilliseconds) {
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
        std::vector<std::string> messages;
        for (;;) {
            if (!MLWaitReady(host_, waitMilliseconds)) {
                ADD_FAILURE() << "no answer from the handler";
                MLClose(host_);  // unblocks the program end
                host_ = nullptr;
                break;
            }
            const int code = MLNextPacket(host_);
            if (code == MLPacketEvaluate) {
                messages.push_back(ReadMessage());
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
        return messages;
    }

    // Runs first on the thread that answers each call.
    virtual void OnProgramThread() {}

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
        stdlink = program_;
        handler();
        MLEndPacket(program_);
        MLNewPacket(program_);
        MLFlush(program_);
    }

    // The failure text out of ToExpression["Message[Velmora::err,\"text\"]"],
    // its escapes undone (the message escapes the text's double quotes).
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

}  // namespace testsupport
