// The function commands' fixture: the shared link pair, with a fresh
// function registry for every test and the answer's reals and handles read
// back on the host end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FloatBits.h"
#include "LinkPairTest.h"

using testsupport::Bits;
using testsupport::FromBits;

// What the host saw for one call: the failure texts of the Velmora::err
// messages, in order, and whether the answer was $Failed.
struct CallOutcome {
    std::vector<std::string> messages;
    std::string symbol;  // the answer when it is a symbol, such as Null or $Failed
    bool failed() const { return symbol == "$Failed"; }
};

class FunctionLinkTest : public testsupport::LinkPairTest {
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
        OpenPair();
    }

    void TearDown() override { ClosePair(); }

    // Never destroyed, so the retired registries and their functions stay
    // reachable at exit, like the program's own.
    static std::vector<TList<TFunction>*>& RetiredRegistries() {
        static auto* registries = new std::vector<TList<TFunction>*>;
        return *registries;
    }

    // Sends CallPacket[0, {arguments}] and reads the messages until the
    // answer arrives. The answer is left unread for the caller unless it is
    // a symbol.
    CallOutcome Call(void (*handler)(), int count, const std::function<void(MLink*)>& putArguments) {
        CallOutcome outcome;
        outcome.messages = SendCall(handler, count, putArguments, 20000);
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
        return Call(handler, 1, [id](MLink* link) { testsupport::PutFunctionHandle(link, id); });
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
        return testsupport::RegisterFunction(dimensions, values);
    }
};
