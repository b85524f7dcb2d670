// Element-level writing shared by the put operations and transfer.
#pragma once

#include "link.h"

bool WriterBegin(MLink* link);  // checks the link may take a new element
bool WriterAppend(MLink* link, const void* bytes, size_t size);
void WriterCountElement(MLink* link, uint64_t arguments);
bool WriterPutInteger(MLink* link, int64_t value);
// Reals go as bits: on i386 a float or double passed by value may travel
// through the x87 stack, which would quieten a signalling NaN.
bool WriterPutReal32Bits(MLink* link, uint32_t bits);
bool WriterPutReal64Bits(MLink* link, uint64_t bits);
bool WriterPutName(MLink* link, uint8_t tag, const char* name, size_t length);  // symbol
bool WriterPutFunction(MLink* link, const char* head, size_t length, uint64_t count);
bool WriterPutStringHeader(MLink* link, uint64_t length);
bool WriterPutArrayHeader(MLink* link, int depth, const uint64_t* dims, const char* const* heads,
                          const uint32_t* headLengths);
