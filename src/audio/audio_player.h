// Playback of a voice note: through OpenSL ES, or below SDK level 9 through an AudioTrack.
//
// One thread at a time drives it: `init`, then `start` and `stop` in pairs. The play callback may
// call `stop` too, at any moment, and never waits there. Any other thread's `stop` that succeeds
// returns only once the callback has.
#pragma once

#include <utility>

#include "audio/back_end.h"
#include "audio/run_state.h"

namespace tl_audio {

class AudioPlayer {
public:
    AudioPlayer(PlayCallback callback, int32_t sample_rate)
        : callback_(std::move(callback)), sample_rate_(sample_rate) {}

    /// After a success, further calls change nothing.
    bool init() { return back_end_.init_by_sdk_level(callback_, sample_rate_); }

    bool start() {
        return back_end_ && state_.start([this] { return back_end_.start(); });
    }

    /// True when it was running, whatever the back-end says.
    bool stop() {
        return state_.stop([this] {
            back_end_.stop();
            return true;
        });
    }

    bool running() const { return state_.running(); }

private:
    const PlayCallback callback_;
    const int32_t sample_rate_;
    RunState state_{"AudioPlayer"};
    /// Last, so that its thread has ended before anything else is destroyed.
    OutputBackEnd back_end_;
};

}  // namespace tl_audio
