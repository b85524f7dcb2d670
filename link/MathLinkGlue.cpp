// The command handlers, the object registries and the process entry.
#include "MathLinkGlue.h"

#include <new>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "TFunction.h"
#include "TOperator.h"

TList<TFunction>* gFunctionList = nullptr;
TList<TOperator>* gOperatorList = nullptr;

// ---------------------------------------------------------------- function commands

void VNewFunction() { MLErrorReport(stdlink, "VNewFunction is not built yet"); }

void VDisposeFunction() { MLErrorReport(stdlink, "VDisposeFunction is not built yet"); }

void VGetArray() { MLErrorReport(stdlink, "VGetArray is not built yet"); }

void VGetFunctionInfo() { MLErrorReport(stdlink, "VGetFunctionInfo is not built yet"); }

void VGetColorArray() { MLErrorReport(stdlink, "VGetColorArray is not built yet"); }

void VGetGrayArray() { MLErrorReport(stdlink, "VGetGrayArray is not built yet"); }

void VGetRedBlueArray() { MLErrorReport(stdlink, "VGetRedBlueArray is not built yet"); }

void VGetBlackWhiteArray() { MLErrorReport(stdlink, "VGetBlackWhiteArray is not built yet"); }

void VGetAbsArray() { MLErrorReport(stdlink, "VGetAbsArray is not built yet"); }

// ---------------------------------------------------------------- operator commands

void VInfo() { MLErrorReport(stdlink, "VInfo is not built yet"); }

void VSchroedinger1D() { MLErrorReport(stdlink, "VSchroedinger1D is not built yet"); }

void VSchroedinger2D() { MLErrorReport(stdlink, "VSchroedinger2D is not built yet"); }

void VSchroedinger3D() { MLErrorReport(stdlink, "VSchroedinger3D is not built yet"); }

void VPauli2D() { MLErrorReport(stdlink, "VPauli2D is not built yet"); }

void VPauli3D() { MLErrorReport(stdlink, "VPauli3D is not built yet"); }

void VDirac2D() { MLErrorReport(stdlink, "VDirac2D is not built yet"); }

void VDirac3D() { MLErrorReport(stdlink, "VDirac3D is not built yet"); }

void VDisposeOperator() { MLErrorReport(stdlink, "VDisposeOperator is not built yet"); }

void VGetOperatorInfo() { MLErrorReport(stdlink, "VGetOperatorInfo is not built yet"); }

void VTimeEvolution() { MLErrorReport(stdlink, "VTimeEvolution is not built yet"); }

// ---------------------------------------------------------------- process entry

int main(int argc, char** argv) {
    gFunctionList = new (std::nothrow) TList<TFunction>;
    if (gFunctionList == nullptr || !gFunctionList->New(1024)) return 1;
    gOperatorList = new (std::nothrow) TList<TOperator>;
    if (gOperatorList == nullptr || !gOperatorList->New(1024)) return 1;
    return MLMain(argc, argv);
}
