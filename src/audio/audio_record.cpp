/*
 * Captures microphone samples by driving the Java recorder through JNI from a thread of its own.
 * `Init` pins the Java classes and prepares the wanted effects; each run then looks up its
 * methods, creates a recorder, enables the effects and reads buffers until the thread is told to
 * stop. Every full buffer goes to the record callback. Failures during a run surface in the log
 * and in `run_was_whole_`, not in the result of `Stop`.
 */
#include "audio/audio_record.h"

#include <algorithm>
#include <utility>

#include "runtime/log.h"

namespace {

// A plain pointer without a lock: it relies on being written only while no other thread reads it.
// `Init` and the capture thread both depend on it.
constinit JavaVM* capture_vm = nullptr;

}  // namespace

void SetAudioRecordJavaVm(JavaVM* vm) {
    capture_vm = vm;
}

void ClearAudioRecordJavaVm(JavaVM*) {
    capture_vm = nullptr;
}

namespace tl_audio {
namespace {

constexpr const char* kJavaName = "android.media.AudioRecord";

// These repeat values of the Java platform's constants, which saves looking up static fields
// through JNI.
constexpr jint kChannelInMono = 16;
constexpr jint kDefaultSource = 0;
constexpr jint kVoiceCommunicationSource = 7;
constexpr int kFirstSdkLevelWithVoiceSource = 11;

}  // namespace

// The IDs stay valid while the class is loaded, which the global reference in `record_class_`
// ensures. None may be used before `find` has succeeded.
struct AudioRecord::Methods {
    jmethodID min_buffer_size, constructor, start, read, stop, release;

    bool find(JNIEnv* env, jclass record_class) {
        // JNI does not check variadic arguments against these signatures. The five ints of the
        // constructor must match the `NewObject` call in `create_record` in number and order.
        return find_methods(env, record_class, kJavaName,
                            {{min_buffer_size, "getMinBufferSize", "(III)I", JavaMethod::kStatic},
                             {constructor, "<init>", "(IIIII)V", JavaMethod::kInstance, "ctor"},
                             {start, "startRecording", "()V"},
                             {read, "read", "([SII)I"},
                             {stop, "stop", "()V"},
                             {release, "release", "()V"}});
    }
};

AudioRecord::AudioRecord(RecordCallback callback, int32_t sample_rate, int32_t frames_per_buffer,
                         bool wants_echo_canceller, bool wants_gain_control,
                         bool wants_noise_suppressor)
    : callback_(std::move(callback)),
      sample_rate_(sample_rate),
      frames_per_buffer_(frames_per_buffer),
      wants_echo_canceller_(wants_echo_canceller),
      wants_gain_control_(wants_gain_control),
      wants_noise_suppressor_(wants_noise_suppressor) {}

AudioRecord::AudioRecord(RecordCallback callback, int32_t sample_rate)
    : AudioRecord(std::move(callback), sample_rate, samples_per_buffer(sample_rate)) {}

bool AudioRecord::Init() {
    JNIEnv* env = attached_env(capture_vm);
    if (!env) return false;
    sdk_level_ = GetSdkVersion();
    if (sdk_level_ == 0) return fail(env, "unable to retrieve android sdk version");

    return keep_class(env, record_class_, "android/media/AudioRecord", kJavaName,
                      "unable to load") &&
           prepare_effects(env) && keep_process_class(env, process_class_);
}

bool AudioRecord::prepare_effects(JNIEnv* env) {
    const auto prepare = [&](bool wanted, const char* name) {
        // An effect that is not wanted or not available counts as success and adds nothing to
        // `effects_`. One that is available but fails to initialise makes `Init` fail.
        if (!wanted || !BuiltinAudioEffect::IsAvailable(name)) return true;
        return effects_.emplace_back(name).Init(env);
    };
    return prepare(wants_echo_canceller_, kAcousticEchoCanceler) &&
           prepare(wants_gain_control_, kAutomaticGainControl) &&
           prepare(wants_noise_suppressor_, kNoiseSuppressor);
}

bool AudioRecord::Start() {
    return thread_.start([this] { ThreadMain(); });
}

bool AudioRecord::Stop() {
    thread_.stop();
    return true;
}

void AudioRecord::ThreadMain() {
    // Cleared before attaching to the JVM, so that a run which fails at once does not inherit the
    // success of the run before.
    run_was_whole_ = false;
    thread_.run_attached(capture_vm, [this](JNIEnv* env) { return JvmThreadMain(env); });
}

bool AudioRecord::JvmThreadMain(JNIEnv* env) {
    Methods methods{};
    if (!methods.find(env, record_class_.get())) return false;
    const auto record = create_record(env, methods);
    if (!record) return false;

    // Also after a failure: the garbage collector may leave the microphone open for a long time.
    bool orderly = enable_effects(env, record.get()) && capture(env, record.get(), methods);
    // `&=` does not short-circuit, so each effect is released even after an earlier one has
    // failed, or after capture has.
    for (BuiltinAudioEffect& effect : effects_) orderly &= effect.Release(env);
    // The release stands to the left of `&&` on purpose: with `orderly` first, a failed run would
    // skip it and keep the microphone.
    return call_or_fail(env, record.get(), methods.release, "unable to release the recorder") &&
           orderly;
}

bool AudioRecord::capture(JNIEnv* env, jobject record, const Methods& methods) {
    SetUrgentAudioPriority(env, process_class_.get());
    if (!call_or_fail(env, record, methods.start, "unable to start recording")) return false;
    log_progress(env, "audio record started");

    if (!record_until_stopped(env, record, methods.read)) return false;
    // Set before the recorder is stopped: by now the loop has ended by request and no audio is
    // missing, so an error in the Java `stop` does not mark the run as broken.
    run_was_whole_ = true;
    return call_or_fail(env, record, methods.stop, "unable to stop recording");
}

LocalRef<> AudioRecord::create_record(JNIEnv* env, const Methods& methods) const {
    const jint minimum = env->CallStaticIntMethod(record_class_.get(), methods.min_buffer_size,
                                                  sample_rate_, kChannelInMono, kEncodingPcm16Bit);
    // Checked before the constructor call, because JNI forbids creating objects while an exception
    // is pending.
    if (env->ExceptionCheck()) {
        fail(env, "error retrieving minimum buffer size");
        return {};
    }
    // Level 10 gets the default source, level 11 and later the voice communication source.
    const jint source =
        sdk_level_ >= kFirstSdkLevelWithVoiceSource ? kVoiceCommunicationSource : kDefaultSource;
    // An unsupported sample rate gives a negative minimum, not an exception. The constructor then
    // throws on that size, `NewObject` returns null, and the check below covers this case too.
    LocalRef record(env, env->NewObject(record_class_.get(), methods.constructor, source,
                                        sample_rate_, kChannelInMono, kEncodingPcm16Bit, minimum));
    if (!record) fail(env, "unable to construct android.media.AudioRecord");
    return record;
}

// The call has switched off its own processing in favour of these, so capture must not go ahead
// without them.
bool AudioRecord::enable_effects(JNIEnv* env, jobject record) {
    if (effects_.empty()) return true;

    // Looked up here and not in `Methods`, because older platforms lack `getAudioSessionId`; a run
    // without effects must not fail over it.
    jmethodID get_session_id = nullptr;
    if (!find_methods(env, record_class_.get(), kJavaName,
                      {{get_session_id, "getAudioSessionId", "()I"}})) {
        return false;
    }
    const jint session_id = env->CallIntMethod(record, get_session_id);
    if (env->ExceptionCheck()) return fail(env, "error retrieving the audio session id");
    log_progress(env, "audio session id is %d", session_id);

    // Stops at the first effect that cannot be enabled, and capture is then skipped. Effects
    // enabled before it are still released by `JvmThreadMain`.
    return std::ranges::all_of(effects_, [&](auto& effect) {
        return effect.available() && effect.Enable(env, session_id);
    });
}

bool AudioRecord::record_until_stopped(JNIEnv* env, jobject record, jmethodID read) const {
    const auto array = new_sample_array(env, frames_per_buffer_);
    if (!array) return false;

    // The flag is looked at between reads, so a run ends in order only here; the error paths
    // return false from inside the loop.
    while (thread_.running()) {
        const jint count = thread_.transfer(env, record, read, array.get(), frames_per_buffer_);
        if (count < 0) {
            tl_log_e_env(env, "error while reading from android.media.AudioRecord: %d", count);
            return false;
        }
        // The callback is promised exactly `frames_per_buffer_` samples. With 320 to a buffer, a
        // read of 100 is dropped, neither padded nor passed on, and is not treated as an error.
        if (count >= frames_per_buffer_ && !hand_over(env, array.get())) return false;
    }
    return true;
}

bool AudioRecord::hand_over(JNIEnv* env, jshortArray array) const {
    // The owner may work on the samples in place, but nothing needs to be copied back.
    const ArrayElements<const jshort> samples(env, array);
    if (!samples) return fail(env, "unable to access the audio buffer");

    // The pointer holds only for the duration of the call: `samples` ends with this method, and
    // the next read refills the same array. A callback that needs the audio later has to copy it.
    callback_(const_cast<jshort*>(samples.span().data()), frames_per_buffer_);
    // The owner may have called into the app, and no Java caller is there to catch what it threw.
    clear_exception(env);
    return true;
}

}  // namespace tl_audio
