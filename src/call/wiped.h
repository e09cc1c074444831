#pragma once

#include <cstddef>
#include <type_traits>

namespace tl_call {

/// Zeroes key material with stores that the compiler may not drop.
template <typename T>
requires std::is_trivially_copyable_v<T>
void wipe(T& object) {
    auto* bytes = reinterpret_cast<volatile unsigned char*>(&object);
    for (size_t i = 0; i < sizeof object; ++i) bytes[i] = 0;
}

/// Wipes a local copy of key material when its scope ends.
template <typename T>
class [[nodiscard]] WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { wipe(object_); }

private:
    T& object_;
};

}  // namespace tl_call
