// Capture through android.media.AudioRecord, on a thread whose blocking reads set the pace. This is
// the back-end that can switch on the platform's own effects.
//
// The owner calls `Init` on a thread that is attached to the JVM, then `Start` and `Stop` in pairs.
// `Stop` waits for the thread, unless the record callback itself calls it. A failure on the thread
// is logged and ends that run, which gives the microphone back.
#pragma once

#include <atomic>
#include <vector>

#include "audio/builtin_audio_effect.h"
#include "audio/callbacks.h"
#include "audio/java_audio.h"

/// For the load and unload hooks, when no other thread of the library runs.
void SetAudioRecordJavaVm(JavaVM* vm);
void ClearAudioRecordJavaVm(JavaVM* vm);

namespace tl_audio {

class AudioRecord {
public:
    /// An effect that is wanted but that the platform lacks is left out.
    AudioRecord(RecordCallback callback, int32_t sample_rate, int32_t frames_per_buffer,
                bool wants_echo_canceller = false, bool wants_gain_control = false,
                bool wants_noise_suppressor = false);
    explicit AudioRecord(RecordCallback callback, int32_t sample_rate = kDefaultSampleRate);

    bool Init();
    bool Start();
    bool Stop();

    /// After `Stop`: whether the run captured until then.
    bool RunWasWhole() const { return run_was_whole_; }

    int32_t SampleRate() const { return sample_rate_; }
    int32_t ChannelCount() const { return 1; }

private:
    struct Methods;

    void ThreadMain();
    bool JvmThreadMain(JNIEnv* env);
    bool prepare_effects(JNIEnv* env);
    LocalRef<> create_record(JNIEnv* env, const Methods& methods) const;
    bool enable_effects(JNIEnv* env, jobject record);
    bool capture(JNIEnv* env, jobject record, const Methods& methods);
    bool record_until_stopped(JNIEnv* env, jobject record, jmethodID read) const;
    bool hand_over(JNIEnv* env, jshortArray array) const;

    const RecordCallback callback_;
    int32_t sdk_level_ = 0;
    const int32_t sample_rate_;
    const int32_t frames_per_buffer_;
    const bool wants_echo_canceller_;
    const bool wants_gain_control_;
    const bool wants_noise_suppressor_;
    GlobalRef<jclass> record_class_;
    /// Those that are wanted and available. The thread owns them while it runs.
    std::vector<BuiltinAudioEffect> effects_;
    GlobalRef<jclass> process_class_;
    std::atomic<bool> run_was_whole_ = false;
    /// Last, so that it has ended before anything it uses is destroyed.
    JavaAudioThread thread_{"AudioRecord", "audio record"};
};

}  // namespace tl_audio
