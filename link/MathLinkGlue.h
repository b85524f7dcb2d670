// The command handlers and the object registries.
#pragma once

#include "TList.h"

class TFunction;
class TOperator;

extern TList<TFunction>* gFunctionList;
extern TList<TOperator>* gOperatorList;

// Function commands, indices 0 to 8.
void VNewFunction();
void VDisposeFunction();
void VGetArray();
void VGetFunctionInfo();
void VGetColorArray();
void VGetGrayArray();
void VGetRedBlueArray();
void VGetBlackWhiteArray();
void VGetAbsArray();

// Operator commands, indices 9 to 19.
void VInfo();
void VSchroedinger1D();
void VSchroedinger2D();
void VSchroedinger3D();
void VPauli2D();
void VPauli3D();
void VDirac2D();
void VDirac3D();
void VDisposeOperator();
void VGetOperatorInfo();
void VTimeEvolution();
