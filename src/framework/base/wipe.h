// Wiping memory that held a secret: keys, and the records that carry them.
#pragma once

#include <cstddef>
#include <type_traits>

extern "C" {

/// Zeroes the bytes. A plain store of zeros into memory that is about to be freed, or to go out of
/// scope, may be left out by the compiler, as nothing reads it again; this one never is.
void pj_wipe(void* memory, size_t size);

}  // extern "C"

template <typename T>
requires std::is_trivially_copyable_v<T>
void pj_wipe(T& object) {
    pj_wipe(&object, sizeof object);
}
