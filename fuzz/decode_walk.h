// Drives the link library's decoder over arbitrary bytes through the public
// operations, the way both ends of a link read: used by the fuzzer and by the
// test that replays the fuzzer's findings.
#pragma once

#include <stddef.h>

// The first byte picks the reading strategy; the rest is the wire data.
// Returns the number of elements read, for tests that want to see progress.
long DecodeAll(const unsigned char* data, size_t size);
