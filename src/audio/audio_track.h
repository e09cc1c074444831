// Playback through android.media.AudioTrack, on a thread whose blocking writes set the pace.
//
// The owner calls `Init` on a thread that is attached to the JVM, then `Start` and `Stop` in pairs.
// `Stop` waits for the thread, unless the play callback itself calls it; it then gives nothing more
// to be heard, and the run ends in order. A failure on the thread is logged and ends that run; the
// owner hears of it only as silence.
#pragma once

#include "audio/callbacks.h"
#include "audio/java_audio.h"

/// For the load and unload hooks, when no other thread of the library runs.
void SetAudioTrackJavaVm(JavaVM* vm);
void ClearAudioTrackJavaVm(JavaVM* vm);

namespace tl_audio {

class AudioTrack {
public:
    AudioTrack(PlayCallback callback, int32_t sample_rate, int32_t frames_per_buffer);
    AudioTrack(PlayCallback callback, int32_t sample_rate);

    bool Init();
    bool Start();
    bool Stop();

private:
    struct Methods;

    void ThreadMain();
    bool JvmThreadMain(JNIEnv* env);
    LocalRef<> create_track(JNIEnv* env, const Methods& methods, jint& track_samples) const;
    bool play_until_stopped(JNIEnv* env, jobject track, jmethodID write, jint& written) const;
    void play_out(JNIEnv* env, jobject track, jmethodID head_position, jint written,
                  jint track_samples) const;
    int32_t fill(JNIEnv* env, jshortArray array) const;

    const PlayCallback callback_;
    const int32_t sample_rate_;
    const int32_t frames_per_buffer_;
    GlobalRef<jclass> track_class_;
    GlobalRef<jclass> process_class_;
    /// Last, so that it has ended before anything it uses is destroyed.
    JavaAudioThread thread_{"AudioTrack", "audio track"};
};

}  // namespace tl_audio
