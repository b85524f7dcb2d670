// Large arrays come and go with every call; returning their memory to the
// system and faulting it in again for the next one costs more than moving
// them. Called once at start-up by programs that move large arrays.
#pragma once

void KeepFreedMemoryForLargeArrays();
