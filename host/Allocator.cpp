#include "Allocator.h"

#include <malloc.h>

void KeepFreedMemoryForLargeArrays() {
    // Blocks from the heap, and the heap never trimmed: a freed array's pages
    // serve the next one.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 0x7fffffff);
}
