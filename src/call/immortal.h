#pragma once

#include <cstddef>
#include <new>

namespace tl_call {

/// The process's one `T`, made at first use and never destroyed: nothing runs at load, and a thread
/// that outlives `main` still finds it.
template <typename T>
T& immortal() {
    alignas(T) static std::byte storage[sizeof(T)];
    static T& object = *new (storage) T{};
    return object;
}

}  // namespace tl_call
