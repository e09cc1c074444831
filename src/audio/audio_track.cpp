#include "audio/audio_track.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/log.h"

namespace {

constinit JavaVM* playback_vm = nullptr;

}  // namespace

void SetAudioTrackJavaVm(JavaVM* vm) {
    playback_vm = vm;
}

void ClearAudioTrackJavaVm(JavaVM*) {
    playback_vm = nullptr;
}

namespace tl_audio {
namespace {

constexpr const char* kJavaName = "android.media.AudioTrack";

constexpr jint kVoiceCallStream = 0;
constexpr jint kChannelOutMono = 4;
constexpr jint kStreamingMode = 1;
constexpr jint kFewestBuffers = 3;

// The platform's minimum, rounded up to whole buffers.
jint track_bytes(jint minimum_bytes, jint buffer_bytes) {
    const auto buffers =
        static_cast<jint>(std::ceil(static_cast<double>(minimum_bytes) / buffer_bytes));
    return std::max(buffers, kFewestBuffers) * buffer_bytes;
}

}  // namespace

struct AudioTrack::Methods {
    jmethodID min_buffer_size, constructor, play, write, stop;

    bool find(JNIEnv* env, jclass track_class) {
        return find_methods(
            env, track_class, kJavaName,
            {{min_buffer_size, "getMinBufferSize", "(III)I", JavaMethod::kStatic},
             {constructor, "<init>", "(IIIIII)V", JavaMethod::kInstance, "ctor (IIIIII)V"},
             {play, "play", "()V"},
             {write, "write", "([SII)I"},
             {stop, "stop", "()V"}});
    }
};

AudioTrack::AudioTrack(PlayCallback callback, int32_t sample_rate, int32_t frames_per_buffer)
    : callback_(std::move(callback)),
      sample_rate_(sample_rate),
      frames_per_buffer_(frames_per_buffer) {}

AudioTrack::AudioTrack(PlayCallback callback, int32_t sample_rate)
    : AudioTrack(std::move(callback), sample_rate, samples_per_buffer(sample_rate)) {}

bool AudioTrack::Init() {
    JNIEnv* env = attached_env(playback_vm);
    return env &&
           keep_class(env, track_class_, "android/media/AudioTrack", kJavaName, "error loading") &&
           keep_process_class(env, process_class_);
}

bool AudioTrack::Start() {
    return thread_.start([this] { ThreadMain(); });
}

bool AudioTrack::Stop() {
    thread_.stop();
    return true;
}

void AudioTrack::ThreadMain() {
    thread_.run_attached(playback_vm, [this](JNIEnv* env) { return JvmThreadMain(env); });
}

// The Java track is never released, and not stopped after a short buffer either: it plays out what
// it holds, and then goes to the garbage collector.
bool AudioTrack::JvmThreadMain(JNIEnv* env) {
    Methods methods{};
    if (!methods.find(env, track_class_.get())) return false;
    const auto track = create_track(env, methods);
    if (!track) return false;

    SetUrgentAudioPriority(env, process_class_.get());
    return call_or_fail(env, track.get(), methods.play, "unable to start playback") &&
           play_until_stopped(env, track.get(), methods.write) &&
           call_or_fail(env, track.get(), methods.stop, "Unable to stop playback");
}

LocalRef<> AudioTrack::create_track(JNIEnv* env, const Methods& methods) const {
    const jint minimum = env->CallStaticIntMethod(track_class_.get(), methods.min_buffer_size,
                                                  sample_rate_, kChannelOutMono, kEncodingPcm16Bit);
    if (env->ExceptionCheck()) {
        fail(env, "error retrieving minimum buffer size");
        return {};
    }
    const auto buffer_bytes = static_cast<jint>(frames_per_buffer_ * sizeof(jshort));
    const jint size = track_bytes(minimum, buffer_bytes);
    log_progress(env,
                 "mininum buffer size in streaming mode: %d, bytes per frame: %d, buffer size: %d",
                 minimum, buffer_bytes, size);

    LocalRef track(
        env, env->NewObject(track_class_.get(), methods.constructor, kVoiceCallStream, sample_rate_,
                            kChannelOutMono, kEncodingPcm16Bit, size, kStreamingMode));
    if (!track) fail(env, "unable to construct android.media.AudioTrack");
    return track;
}

bool AudioTrack::play_until_stopped(JNIEnv* env, jobject track, jmethodID write) const {
    const auto array = new_sample_array(env, frames_per_buffer_);
    if (!array) return false;

    while (thread_.running()) {
        if (!fill(env, array.get())) return false;
        const jint written = thread_.transfer(env, track, write, array.get(), frames_per_buffer_);
        if (written < 0) {
            tl_log_e_env(env, "Error while writing to android.media.AudioTrack: %d", written);
            return false;
        }
    }
    return true;
}

bool AudioTrack::fill(JNIEnv* env, jshortArray array) const {
    const ArrayElements<jshort> samples(env, array);
    if (!samples) return fail(env, "unable to access the audio buffer");

    const int32_t produced = callback_(samples.span().data(), frames_per_buffer_);
    // The owner may have called into the app, and no Java caller is there to catch what it threw.
    clear_exception(env);
    if (produced != frames_per_buffer_) {
        tl_log_e_env(env, "failed to decoded expected frame size: %d", produced);
        return false;
    }
    return true;
}

}  // namespace tl_audio
