#include "framework/base/wipe.h"

#include <cstring>

void pj_wipe(void* memory, size_t size) {
    std::memset(memory, 0, size);
    // As far as the compiler knows, the zeros may be read here, so the stores must be made.
    asm volatile("" : : "r"(memory) : "memory");
}
