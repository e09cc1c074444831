/*
 * Settles which family of back-ends carries a call's audio, then runs a player and a recorder of
 * that family as a pair. Process-wide atomics hold the engine preference and the wanted effects;
 * `init` weighs them against the SDK level, keeps the result in `engine_` and builds both
 * back-ends. `start` and `stop` go through the run state, and `start` refuses as long as no engine
 * has been chosen.
 */
#include "audio/audio_manager.h"

#include <utility>

#include "runtime/log.h"

namespace tl_audio {
namespace {

constinit std::atomic<int32_t> engine_preference = kEnginePreferenceAutomatic;

// The SDK level outranks the preference, and the preference outranks the echo canceller. With
// OpenSL ES present, an automatic preference and an available canceller that is wanted, JNI is
// chosen; a preference of 2 gives OpenSL ES on the same device, although the canceller is wanted.
AudioEngineType choose_engine(int sdk_level) {
    // Local copies, so that the log line and the decision agree even if another thread writes in
    // between.
    const int32_t preference = engine_preference;
    const bool wants_echo_canceller = s_aec_enabled;
    tl_log_d(
        "tl_audio::AudioManager: deciding audio engine type, with debug audio engine preference "
        "%d , s_aec_enabled= %d, s_agc_enabled = %d, s_ns_enabled = %d",
        preference, wants_echo_canceller, s_agc_enabled.load(), s_ns_enabled.load());

    if (sdk_level < kFirstSdkLevelWithOpenSles) return AUDIO_ENGINE_JNI;
    if (preference == kEnginePreferenceJni) return AUDIO_ENGINE_JNI;
    // The platform's echo canceller needs an audio session, which only the Java recorder has.
    if (preference == kEnginePreferenceAutomatic && wants_echo_canceller &&
        IsAcousticEchoCancelerAvailable()) {
        return AUDIO_ENGINE_JNI;
    }
    return AUDIO_ENGINE_OPENSL;
}

}  // namespace

constinit std::atomic<bool> s_aec_enabled = false;
constinit std::atomic<bool> s_agc_enabled = false;
constinit std::atomic<bool> s_ns_enabled = false;

void AudioManager::set_debug_audio_engine_preference(int32_t preference) {
    engine_preference = preference;
    tl_log_d("tl_audio::AudioManager: set_debug_audio_engine_preference %d", preference);
}

int32_t AudioManager::debug_audio_engine_preference() {
    return engine_preference;
}

AudioManager::AudioManager(PlayCallback play_callback, RecordCallback record_callback,
                           int32_t clock_rate, int32_t samples_per_frame)
    : play_callback_(std::move(play_callback)),
      record_callback_(std::move(record_callback)),
      clock_rate_(clock_rate),
      samples_per_frame_(samples_per_frame) {}

AudioManager::~AudioManager() {
    tl_log_d_str("tl_audio::AudioManager:destroy");
}

bool AudioManager::init() {
    tl_log_d_str("tl_audio::AudioManager: fetching android sdk version");
    const int sdk_level = read_sdk_level();
    // `engine_` is still `AUDIO_ENGINE_NONE` here, which makes a later `start` return false.
    if (sdk_level == 0) return false;

    engine_ = choose_engine(sdk_level);
    return engine_ == AUDIO_ENGINE_OPENSL ? init_opensles() : init_jni();
}

bool AudioManager::init_opensles() {
    tl_log_d_str("tl_audio::AudioManager: using opensl audio");
    auto& player = player_.create<OpenSlesPlayer>(play_callback_, clock_rate_, samples_per_frame_);
    tl_log_d_str("tl_audio::AudioManager: created opensl player");
    // When the player fails, no recorder is created.
    if (!initialize(player)) return false;
    tl_log_d_str("tl_audio::AudioManager: initialized opensl player");

    auto& recorder =
        recorder_.create<OpenSlesRecorder>(record_callback_, clock_rate_, samples_per_frame_);
    tl_log_d_str("tl_audio::AudioManager: create opensl recorder");
    if (!initialize(recorder)) return false;
    tl_log_i_str("tl_audio::AudioManager: initialized opensl recorder");
    return true;
}

bool AudioManager::init_jni() {
    tl_log_d_str("tl_audio::AudioManager: using JNI audio");
    auto& track = player_.create<AudioTrack>(play_callback_, clock_rate_, samples_per_frame_);
    tl_log_d_str("tl_audio::AudioManager: created audio track");
    if (!initialize(track)) return false;
    tl_log_d_str("tl_audio::AudioManager: initialized audio track");

    // Only this path passes the effect flags on; the OpenSL ES recorder takes none. They go in as
    // plain values, so a later write to the atomics does not reach this recorder.
    auto& record = recorder_.create<AudioRecord>(record_callback_, clock_rate_, samples_per_frame_,
                                                 s_aec_enabled.load(), s_agc_enabled.load(),
                                                 s_ns_enabled.load());
    tl_log_d_str("tl_audio::AudioManager: created audio record");
    if (!initialize(record)) return false;
    tl_log_i_str("tl_audio::AudioManager: initialized audio record");
    return true;
}

bool AudioManager::start() {
    tl_log_i_str("tl_audio::AudioManager:start");
    if (engine_ == AUDIO_ENGINE_NONE) return false;
    return state_.start([this] {
        // Two locals instead of one `&&` expression, so that the player is started even when the
        // recorder fails. The pair counts as started only if both succeed.
        const bool recording = recorder_.start();
        const bool playing = player_.start();
        return recording && playing;
    });
}

bool AudioManager::stop() {
    tl_log_i_str("tl_audio::AudioManager:stop");
    return state_.stop([this] {
        // The reverse of the order in `start`. Both results are collected before they are joined:
        // a short-circuit would leave the recorder running when the player fails to stop.
        const bool player_stopped = player_.stop();
        const bool recorder_stopped = recorder_.stop();
        return player_stopped && recorder_stopped;
    });
}

}  // namespace tl_audio
