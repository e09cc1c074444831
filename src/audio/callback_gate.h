// Gives an OpenSL ES back-end what the platform's own stop does not: the certainty that the owner's
// callback has ended and will not be called again.
#pragma once

#include <atomic>
#include <mutex>

namespace tl_audio {

class CallbackGate {
public:
    /// Each completion holds the gate for its whole length, and calls the owner only if it is open.
    [[nodiscard]] auto hold() { return std::unique_lock(mutex_); }
    bool is_open() const { return open_; }

    void open() { open_ = true; }

    /// Waits for a running completion, unless that is the caller. The gate is not held afterwards:
    /// OpenSL ES may wait for its callback thread when told to stop, and that may want the gate.
    void close() {
        // Before the wait, which completions that follow each other closely could drag out.
        open_ = false;
        const auto completion_is_over = hold();
    }

private:
    std::recursive_mutex mutex_;
    std::atomic<bool> open_ = false;
};

}  // namespace tl_audio
