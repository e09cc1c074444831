#include "audio/audio_track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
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

// Beyond the time that the track's buffer takes to play out, how long to wait for it before a
// release that would cut it off.
constexpr std::chrono::milliseconds kPlayOutSlack{250};
constexpr std::chrono::milliseconds kPlayOutStep{5};

// The platform's minimum, rounded up to whole buffers.
jint track_bytes(jint minimum_bytes, jint buffer_bytes) {
    const auto buffers =
        static_cast<jint>(std::ceil(static_cast<double>(minimum_bytes) / buffer_bytes));
    return std::max(buffers, kFewestBuffers) * buffer_bytes;
}

}  // namespace

struct AudioTrack::Methods {
    jmethodID min_buffer_size, constructor, play, write, head_position, stop, release;

    bool find(JNIEnv* env, jclass track_class) {
        return find_methods(
            env, track_class, kJavaName,
            {{min_buffer_size, "getMinBufferSize", "(III)I", JavaMethod::kStatic},
             {constructor, "<init>", "(IIIIII)V", JavaMethod::kInstance, "ctor (IIIIII)V"},
             {play, "play", "()V"},
             {write, "write", "([SII)I"},
             {head_position, "getPlaybackHeadPosition", "()I"},
             {stop, "stop", "()V"},
             {release, "release", "()V"}});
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

// After a failure the Java track is neither stopped nor released: it plays out what it holds, and
// then goes to the garbage collector. A run that ends in order lets it play out, and then stops and
// releases it.
bool AudioTrack::JvmThreadMain(JNIEnv* env) {
    Methods methods{};
    if (!methods.find(env, track_class_.get())) return false;
    jint track_samples = 0;
    const auto track = create_track(env, methods, track_samples);
    if (!track) return false;

    SetUrgentAudioPriority(env, process_class_.get());
    jint written = 0;
    if (!call_or_fail(env, track.get(), methods.play, "unable to start playback") ||
        !play_until_stopped(env, track.get(), methods.write, written)) {
        return false;
    }
    play_out(env, track.get(), methods.head_position, written, track_samples);
    return call_or_fail(env, track.get(), methods.stop, "Unable to stop playback") &&
           call_or_fail(env, track.get(), methods.release, "unable to release playback");
}

// Until the track has played all that was written, which it holds no more than its own size of.
void AudioTrack::play_out(JNIEnv* env, jobject track, jmethodID head_position, jint written,
                          jint track_samples) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kPlayOutSlack +
                          std::chrono::milliseconds(track_samples * 1000LL / sample_rate_);
    while (Clock::now() < deadline) {
        const jint played = env->CallIntMethod(track, head_position);
        if (clear_exception(env)) return;
        // The head position counts in 32 bits, and so the difference stays right when it wraps.
        const auto left =
            static_cast<jint>(static_cast<uint32_t>(written) - static_cast<uint32_t>(played));
        if (left <= 0) return;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            kPlayOutStep, std::chrono::milliseconds(left * 1000LL / sample_rate_ + 1)));
    }
}

LocalRef<> AudioTrack::create_track(JNIEnv* env, const Methods& methods,
                                    jint& track_samples) const {
    const jint minimum = env->CallStaticIntMethod(track_class_.get(), methods.min_buffer_size,
                                                  sample_rate_, kChannelOutMono, kEncodingPcm16Bit);
    if (env->ExceptionCheck()) {
        fail(env, "error retrieving minimum buffer size");
        return {};
    }
    const auto buffer_bytes = static_cast<jint>(frames_per_buffer_ * sizeof(jshort));
    const jint size = track_bytes(minimum, buffer_bytes);
    track_samples = size / static_cast<jint>(sizeof(jshort));
    log_progress(env,
                 "mininum buffer size in streaming mode: %d, bytes per frame: %d, buffer size: %d",
                 minimum, buffer_bytes, size);

    LocalRef track(
        env, env->NewObject(track_class_.get(), methods.constructor, kVoiceCallStream, sample_rate_,
                            kChannelOutMono, kEncodingPcm16Bit, size, kStreamingMode));
    if (!track) fail(env, "unable to construct android.media.AudioTrack");
    return track;
}

bool AudioTrack::play_until_stopped(JNIEnv* env, jobject track, jmethodID write,
                                    jint& written) const {
    const auto array = new_sample_array(env, frames_per_buffer_);
    if (!array) return false;

    while (thread_.running()) {
        const int32_t filled = fill(env, array.get());
        if (filled < 0) return false;
        if (filled == 0) break;  // the owner stopped from inside its callback
        const jint moved = thread_.transfer(env, track, write, array.get(), frames_per_buffer_);
        if (moved < 0) {
            tl_log_e_env(env, "Error while writing to android.media.AudioTrack: %d", moved);
            return false;
        }
        written = static_cast<jint>(static_cast<uint32_t>(written) + static_cast<uint32_t>(moved));
    }
    return true;
}

// The samples to write, 0 when the owner has ended the sound, or -1 after a failure.
int32_t AudioTrack::fill(JNIEnv* env, jshortArray array) const {
    const ArrayElements<jshort> samples(env, array);
    if (!samples) {
        fail(env, "unable to access the audio buffer");
        return -1;
    }

    const int32_t produced = callback_(samples.span().data(), frames_per_buffer_);
    // The owner may have called into the app, and no Java caller is there to catch what it threw.
    clear_exception(env);
    // An owner that stops from inside its callback has nothing more to be heard.
    if (produced == 0 && !thread_.running()) return 0;
    if (produced != frames_per_buffer_) {
        tl_log_e_env(env, "failed to decoded expected frame size: %d", produced);
        return -1;
    }
    return produced;
}

}  // namespace tl_audio
