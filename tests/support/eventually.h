#pragma once

#include <chrono>
#include <thread>

namespace test {

/// Waits until the condition holds, and says whether it did. The limit is real time, and only
/// bounds a test that is failing anyway: it is long enough for a busy machine and an emulator.
[[nodiscard]] bool eventually(auto condition,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
