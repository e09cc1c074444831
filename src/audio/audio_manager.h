// The audio of a call: one player and one recorder, of the back-end family that suits the device.
//
// One thread at a time drives a manager: `init`, then `start` and `stop` in pairs. Once `stop` has
// returned, neither callback is running.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/back_end.h"
#include "audio/callbacks.h"
#include "audio/run_state.h"

namespace tl_audio {

enum AudioEngineType : int32_t {
    AUDIO_ENGINE_NONE = 0,
    AUDIO_ENGINE_JNI = 1,
    AUDIO_ENGINE_OPENSL = 2,
};

/// Values of the debug audio engine preference. Any other asks for OpenSL ES.
inline constexpr int32_t kEnginePreferenceAutomatic = 0;
inline constexpr int32_t kEnginePreferenceJni = 1;

/// Whether calls want the platform's echo canceller, gain control and noise suppressor. Any thread
/// may write them; a manager reads them in `init`.
extern constinit std::atomic<bool> s_aec_enabled;
extern constinit std::atomic<bool> s_agc_enabled;
extern constinit std::atomic<bool> s_ns_enabled;

class AudioManager {
public:
    /// Process-wide, for any thread. It counts for managers that are initialised afterwards.
    static void set_debug_audio_engine_preference(int32_t preference);
    static int32_t debug_audio_engine_preference();

    AudioManager(PlayCallback play_callback, RecordCallback record_callback, int32_t clock_rate,
                 int32_t samples_per_frame);
    ~AudioManager();

    /// Chooses the engine for the manager's whole life, and creates both back-ends.
    bool init();
    /// The manager counts as running even when a back-end fails to start, and wants its `stop`.
    bool start();
    bool stop();

private:
    bool init_opensles();
    bool init_jni();

    const PlayCallback play_callback_;
    const RecordCallback record_callback_;
    AudioEngineType engine_ = AUDIO_ENGINE_NONE;
    // In this order, so that the recorder is destroyed first and the callbacks last.
    OutputBackEnd player_;
    InputBackEnd recorder_;
    RunState state_{"AudioManager"};
    const int32_t clock_rate_;
    const int32_t samples_per_frame_;
};

}  // namespace tl_audio
