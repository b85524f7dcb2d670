// The command handlers, the object registries and the process entry.
#include "MathLinkGlue.h"

#include <new>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "TDirac2D.h"
#include "TDirac3D.h"
#include "TFunction.h"
#include "TOperator.h"
#include "TPauli2D.h"
#include "TPauli3D.h"
#include "TSchroedinger1D.h"
#include "TSchroedinger2D.h"
#include "TSchroedinger3D.h"

TList<TFunction>* gFunctionList = nullptr;
TList<TOperator>* gOperatorList = nullptr;

// ---------------------------------------------------------------- function commands

// The arrays are read in full before an identifier is asked for, so a
// rejected array uses up none.
void VNewFunction() {
    TFunction* function = new (std::nothrow) TFunction;
    if (function == nullptr) {
        MLErrorReport(stdlink, "out of memory");
        return;
    }
    if (function->GetArray() != 0) {
        delete function;
        return;
    }
    const long id = gFunctionList->Insert(function);
    if (id == 0) {
        delete function;
        MLErrorReport(stdlink, "ID list is full");
        return;
    }
    function->fIdentifier = id;
    MLPutFunction(stdlink, "VFunctionObject", 1);
    MLPutLongInteger(stdlink, id);
}

void VDisposeFunction() {
    long id = 0;
    if (MLGetFunctionObject(stdlink, id) != 0) return;
    TFunction* function = gFunctionList->Remove(id);
    if (function == nullptr) {
        MLErrorReport(stdlink, "invalid function ID");
        return;
    }
    delete function;
    MLPutSymbol(stdlink, "Null");
}

namespace {

// Reads a function handle and looks it up; null once the call has been
// answered with a report.
TFunction* ReadFunctionArgument() {
    long id = 0;
    if (MLGetFunctionObject(stdlink, id) != 0) return nullptr;
    TFunction* function = gFunctionList->Fetch(id);
    if (function == nullptr) MLErrorReport(stdlink, "invalid function ID");
    return function;
}

}  // namespace

// The read-back commands leave the whole answer, failures included, to the method.
void VGetArray() { if (TFunction* f = ReadFunctionArgument()) f->PutArray(); }

void VGetFunctionInfo() { if (TFunction* f = ReadFunctionArgument()) f->PutInfo(); }

void VGetColorArray() { if (TFunction* f = ReadFunctionArgument()) f->PutColor(); }

void VGetGrayArray() { if (TFunction* f = ReadFunctionArgument()) f->PutGray(); }

void VGetRedBlueArray() { if (TFunction* f = ReadFunctionArgument()) f->PutRedBlue(); }

void VGetBlackWhiteArray() { if (TFunction* f = ReadFunctionArgument()) f->PutBlackWhite(); }

void VGetAbsArray() { if (TFunction* f = ReadFunctionArgument()) f->PutAbs(); }

// ---------------------------------------------------------------- operator commands

// The last steps of every constructor command: register the operator just
// built (null when it could not be allocated) and answer its handle.
static void RegisterOperator(TOperator* op) {
    if (op == nullptr) {
        MLErrorReport(stdlink, "out of memory");
        return;
    }
    const long id = gOperatorList->Insert(op);
    if (id == 0) {
        delete op;
        MLErrorReport(stdlink, "ID list is full");
        return;
    }
    op->fIdentifier = id;
    MLPutFunction(stdlink, "VOperatorObject", 1);
    MLPutLongInteger(stdlink, id);
}

// The constructor commands of the six two- and three-dimensional operators:
// scalar, vector and domain handles, then mass, charge and units; the new
// operator's handle as the answer.
template <class T>
void NewGridOperator() {
    long scalar = 0, vector = 0, domain = 0;
    if (MLGetFunctionObject(stdlink, scalar) != 0) return;
    if (MLGetFunctionObject(stdlink, vector) != 0) return;
    if (MLGetFunctionObject(stdlink, domain) != 0) return;

    // Each read is tested, so no value is used that the link did not deliver.
    float mass = 0.0f, charge = 0.0f, units = 0.0f;
    if (!MLGetReal32(stdlink, &mass) || !MLGetReal32(stdlink, &charge) ||
        !MLGetReal32(stdlink, &units) || MLError(stdlink)) {
        MLErrorReport(stdlink, "real numbers for mass, charge and units expected");
        return;
    }

    RegisterOperator(new (std::nothrow) T(scalar, vector, domain, mass, charge, units));
}

namespace {

// One {handle, description} pair per live object of a registry, in slot order.
template <class T, class PutDescription>
void PutLiveObjects(const TList<T>& list, const char* head, PutDescription putDescription) {
    const long size = list.GetSize();
    int count = 0;
    for (long id = 0; id < size; ++id) {
        if (list.Fetch(id) != nullptr) ++count;
    }
    MLPutFunction(stdlink, "List", count);
    for (long id = 0; id < size; ++id) {
        T* object = list.Fetch(id);
        if (object == nullptr) continue;
        MLPutFunction(stdlink, "List", 2);
        MLPutFunction(stdlink, head, 1);
        MLPutLongInteger(stdlink, id);
        putDescription(object);
    }
}

}  // namespace

void VInfo() {
    MLPutFunction(stdlink, "List", 3);
    PutLiveObjects(*gFunctionList, "VFunctionObject", [](TFunction* f) { f->PutInfo(); });
    PutLiveObjects(*gOperatorList, "VOperatorObject", [](TOperator* op) { op->PutInfo(); });
    MLPutFunction(stdlink, "List", 0);
}

// The one-dimensional operator: scalar handle, then mass and dx.
void VSchroedinger1D() {
    long scalar = 0;
    if (MLGetFunctionObject(stdlink, scalar) != 0) return;

    // Each read is tested, so no value is used that the link did not deliver.
    float mass = 0.0f, dx = 0.0f;
    if (!MLGetReal32(stdlink, &mass) || !MLGetReal32(stdlink, &dx) || MLError(stdlink)) {
        MLErrorReport(stdlink, "real numbers for mass and units expected");
        return;
    }

    RegisterOperator(new (std::nothrow) TSchroedinger1D(scalar, mass, dx));
}

void VSchroedinger2D() { NewGridOperator<TSchroedinger2D>(); }

void VSchroedinger3D() { NewGridOperator<TSchroedinger3D>(); }

void VPauli2D() { NewGridOperator<TPauli2D>(); }

void VPauli3D() { NewGridOperator<TPauli3D>(); }

void VDirac2D() { NewGridOperator<TDirac2D>(); }

void VDirac3D() { NewGridOperator<TDirac3D>(); }

void VDisposeOperator() {
    long id = 0;
    if (MLGetOperatorObject(stdlink, id) != 0) return;
    TOperator* op = gOperatorList->Remove(id);
    if (op == nullptr) {
        MLErrorReport(stdlink, "invalid operator ID");
        return;
    }
    delete op;  // the functions it names stay alive
    MLPutSymbol(stdlink, "Null");
}

void VGetOperatorInfo() {
    long id = 0;
    if (MLGetOperatorObject(stdlink, id) != 0) return;
    TOperator* op = gOperatorList->Fetch(id);
    if (op == nullptr) {
        MLErrorReport(stdlink, "invalid operator ID");
        return;
    }
    op->PutInfo();
}

void VTimeEvolution() {
    // Every argument is read and tested before either object is looked up.
    long operatorId = 0, functionId = 0;
    if (MLGetOperatorObject(stdlink, operatorId) != 0) return;
    if (MLGetFunctionObject(stdlink, functionId) != 0) return;
    float timeStep = 0.0f;
    if (!MLGetReal32(stdlink, &timeStep)) {
        MLErrorReport(stdlink, "real number for timestep expected");
        return;
    }
    long order = 0;
    if (!MLGetLongInteger(stdlink, &order)) {
        MLErrorReport(stdlink, "integer for fractal expected");
        return;
    }
    long steps = 0;
    if (!MLGetLongInteger(stdlink, &steps)) {
        MLErrorReport(stdlink, "integer for steps expected");
        return;
    }

    TOperator* op = gOperatorList->Fetch(operatorId);
    if (op == nullptr) {
        MLErrorReport(stdlink, "invalid operator ID");
        return;
    }
    TFunction* function = gFunctionList->Fetch(functionId);
    if (function == nullptr) {
        MLErrorReport(stdlink, "invalid function ID");
        return;
    }
    op->TimeEvolution(function, timeStep, order, steps);  // writes the answer itself
}

// ---------------------------------------------------------------- process entry

int main(int argc, char** argv) {
    gFunctionList = new (std::nothrow) TList<TFunction>;
    if (gFunctionList == nullptr || !gFunctionList->New(1024)) return 1;
    gOperatorList = new (std::nothrow) TList<TOperator>;
    if (gOperatorList == nullptr || !gOperatorList->New(1024)) return 1;
    return MLMain(argc, argv);
}
