// Capture of a voice note at 16 kHz, without platform effects: through OpenSL ES, or below SDK
// level 9 through an AudioRecord.
//
// One thread at a time drives it: `init`, then `start` and `stop` in pairs. Once `stop` has
// returned, the record callback is not running and is not called again.
#pragma once

#include <utility>

#include "audio/back_end.h"
#include "audio/run_state.h"

namespace tl_audio {

class AudioRecorder {
public:
    /// Voice notes record at the default rate; the others are there to test the encoder's.
    explicit AudioRecorder(RecordCallback callback, int32_t sample_rate = kDefaultSampleRate)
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

    /// After `stop`: false when the back-end failed before that, so that audio is missing.
    bool run_was_whole() {
        return back_end_.visit_or(false, [](auto& back_end) { return back_end.RunWasWhole(); });
    }

    // Both are -1 until `init` has succeeded.
    int32_t channel_count() {
        return back_end_.visit_or(-1, [](auto& back_end) { return back_end.ChannelCount(); });
    }
    int32_t sample_rate() {
        return back_end_.visit_or(-1, [](auto& back_end) { return back_end.SampleRate(); });
    }

private:
    const RecordCallback callback_;
    const int32_t sample_rate_;
    RunState state_{"AudioRecorder"};
    /// Last, so that its thread has ended before anything else is destroyed.
    InputBackEnd back_end_;
};

}  // namespace tl_audio
