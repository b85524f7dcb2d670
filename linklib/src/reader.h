// Element-level reading shared by the get operations, packets and transfer.
#pragma once

#include "link.h"

// Makes at least `need` unread bytes available in the input buffer.
bool ReaderFill(MLink* link, size_t need);
// Discards `size` raw bytes of input.
bool ReaderSkipBytes(MLink* link, uint64_t size);
// Copies `size` raw bytes of input into `destination`.
bool ReaderReadBytes(MLink* link, void* destination, size_t size);
// Books the leaves read on the fast path; every other reader calls it first.
void ReaderSettleLeaves(MLink* link);
// Lets MLGetFloat read the following leaves of the innermost list directly.
void ReaderOpenLeafRun(MLink* link);
// Parses the wire element at the read position without consuming it.
bool ReaderPeekRaw(MLink* link, ElementHeader& header);
// The next element as a caller sees it (packed arrays walked as lists);
// fails with the link's error set, consuming nothing.
bool ReaderPeek(MLink* link, ElementHeader& header);
// Consumes the header of an element returned by ReaderPeek (for strings, the
// body still follows).
bool ReaderConsume(MLink* link, const ElementHeader& header);
// Discards the rest of the expressions that are open (all depths).
bool ReaderSkipOpen(MLink* link);
// The head name of a packed array's level, and its length.
const char* ReaderArrayHead(const MLink* link, int level, uint32_t* length);
