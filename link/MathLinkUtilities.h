// Argument readers, the memory-reserve test and the one failure path.
//
// Results follow the program's convention: 0 for success, 1 once the failure
// has been reported and the call answered with $Failed.
#pragma once

#include "mathlink.h"

extern bool mlSuppressErrorReport;

long MLErrorReport(MLink* link, const char* text);
long MLGetOperatorObject(MLink* link, long& id);
long MLGetFunctionObject(MLink* link, long& id);
long MLCheckMemoryReserve(MLink* link);
long MLGetRealArray2(MLink* link, float*& data, long*& dimensions, long& depth);
long MLReadList(MLink* link, float* data, long* dimensions, long depth, long& level);
