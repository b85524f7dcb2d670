// libFuzzer entry: every input goes through the decoder over memory.
#include <stddef.h>
#include <stdint.h>

#include "decode_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeAll(data, size);
    return 0;
}
