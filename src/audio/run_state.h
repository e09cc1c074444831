// Whether a player or a recorder is running. It refuses to repeat the current state.
#pragma once

#include <atomic>

#include "runtime/log.h"

namespace tl_audio {

/// One thread at a time starts and stops, except that the audio thread may stop at any moment. Of
/// two stops at once just one gets to the back-end, and no start does until that one is through.
class RunState {
public:
    explicit RunState(const char* owner) : owner_(owner) {}

    bool running() const { return state_ != kStopped; }

    /// The state is running before the back-end is, whose first callback may already stop it. It
    /// stays so when the back-end fails to start, and the owner's stop then cleans up.
    bool start(auto&& start_back_end) {
        if (!change(kStopped, kRunning)) {
            tl_log_e("attempted to start already running %s", owner_);
            return false;
        }
        return start_back_end();
    }

    bool stop(auto&& stop_back_end) {
        if (!change(kRunning, kStopping)) {
            tl_log_e("attempted to stop not running %s", owner_);
            return false;
        }
        const bool result = stop_back_end();
        state_ = kStopped;
        return result;
    }

private:
    enum State { kStopped, kRunning, kStopping };

    bool change(State from, State to) { return state_.compare_exchange_strong(from, to); }

    const char* const owner_;
    std::atomic<State> state_ = kStopped;
};

}  // namespace tl_audio
