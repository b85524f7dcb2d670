// The operator tests' fixture: the shared link pair, with fresh function and
// operator registries for every test and the answer read back whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Expr.h"
#include "LinkPairTest.h"
#include "TOperator.h"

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

using testsupport::PutFunctionHandle;
using testsupport::PutOperatorHandle;

// None for 0, else VFunctionObject[id]: an operator constructor's potential
// and domain arguments.
inline void PutHandleOrNone(MLink* link, long id) {
    if (id == 0) {
        MLPutSymbol(link, "None");
    } else {
        PutFunctionHandle(link, id);
    }
}

class OperatorLinkTest : public testsupport::LinkPairTest {
protected:
    void SetUp() override {
        // Fresh registries for every test, so identifiers start at 1.
        savedFunctions_ = gFunctionList;
        savedOperators_ = gOperatorList;
        gFunctionList = new TList<TFunction>;
        ASSERT_TRUE(gFunctionList->New(1024));
        gOperatorList = new TList<TOperator>;
        ASSERT_TRUE(gOperatorList->New(1024));
        OpenPair();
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
        ClosePair();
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
    // until the answer arrives, then the answer whole.
    CallResult Call(void (*handler)(), int count, const std::function<void(MLink*)>& putArguments) {
        CallResult result;
        result.messages = SendCall(handler, count, putArguments, 60000);
        if (host_ != nullptr) {
            result.answer = ReadExpr(host_);
            MLNewPacket(host_);
        }
        return result;
    }

    // Each call starts with the abort flag down, as the packet loop leaves it.
    void OnProgramThread() override { MLAbort = 0; }

    // An operator constructor's call: the three handles (0 for None) and the
    // mass, charge and units.
    CallResult NewOperator(void (*command)(), long scalar, long vector, long domain, float mass,
                           float charge, float units) {
        return Call(command, 6, [=](MLink* link) {
            PutHandleOrNone(link, scalar);
            PutHandleOrNone(link, vector);
            PutHandleOrNone(link, domain);
            MLPutReal32(link, mass);
            MLPutReal32(link, charge);
            MLPutReal32(link, units);
        });
    }

    CallResult Info(long op) {
        return Call(VGetOperatorInfo, 1, [op](MLink* link) { PutOperatorHandle(link, op); });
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
        return testsupport::RegisterFunction(dimensions, values);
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

private:
    TList<TFunction>* savedFunctions_ = nullptr;
    TList<TOperator>* savedOperators_ = nullptr;
};

}  // namespace optest
