// Installation glue of the Linux x86-64 build: only the banner differs between the
// builds; the rest lives in MathStubsCommon.cpp.
#include "MathStubs.h"

extern const char velmoraBannerText[] = "Velmora 1.2 Linux x86_64";
