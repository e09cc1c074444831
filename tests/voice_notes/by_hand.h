// Voice notes without the wait: the caller takes the audio thread's place.
#pragma once

#include <string>

#include "host/phone_audio/phone_audio.h"
#include "tests/support/audio.h"
#include "tests/support/sdk_level.h"
#include "voice_notes/opus_player.h"
#include "voice_notes/opus_recorder.h"

namespace test {

inline constexpr int kRecordedFrame = 320;
inline constexpr int kPlayedFrame = 960;

/// From here on the phone drops every buffer that the player gives it, and takes none from the
/// recorder, as if its queue were full: neither is called back.
inline void take_over_the_callbacks() {
    pretend_sdk_level(19);
    phone::force("Player.Enqueue", SL_RESULT_SUCCESS);
    phone::force("Recorder.Enqueue", SL_RESULT_BUFFER_INSUFFICIENT);
}

inline void feed(OpusRecorder& recorder, SampleView samples) {
    for (; samples.size() >= kRecordedFrame; samples = samples.subspan(kRecordedFrame)) {
        recorder.onAudioFrame(samples.data(), kRecordedFrame);
    }
}

/// Records that much speech, and says whether all went well.
inline bool record_note(const std::string& path, double seconds) {
    OpusRecorder recorder(path);
    if (!recorder.prepare() || !recorder.start()) return false;
    feed(recorder, speech(16000, seconds));
    return recorder.stop();
}

}  // namespace test
