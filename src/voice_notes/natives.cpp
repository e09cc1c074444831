// The native methods of com.talvoryn.util.OpusPlayer and OpusRecorder. Each Java object owns one
// native object, through the address in its field "nativeHandle".

#include <jni.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "runtime/jni_util.h"
#include "runtime/log.h"
#include "voice_notes/opus_player.h"
#include "voice_notes/opus_recorder.h"

#define PLAYER(type, name) extern "C" JNIEXPORT type Java_com_talvoryn_util_OpusPlayer_##name
#define RECORDER(type, name) extern "C" JNIEXPORT type Java_com_talvoryn_util_OpusRecorder_##name

namespace {

constexpr uint32_t kSamplesPerMs = OpusPlayer::kSampleRate / 1000;
constexpr jint kLastSeekableMs = std::numeric_limits<uint32_t>::max() / kSamplesPerMs;

struct Exception {
    const char* path;
    const char* name;
    const char* short_name;
};
constexpr Exception kNullPointer{"java/lang/NullPointerException", "java.lang.NullPointerException",
                                 "npe"};
constexpr Exception kIo{"java/io/IOException", "java.io.IOException", "ioexception"};

void throw_new(JNIEnv* env, const Exception& exception, const char* text) {
    clear_exception(env);
    const auto thrown_class = find_class(env, exception.path);
    if (!thrown_class) {
        tl_log_e_env(env, "%s class not found", exception.name);
    } else if (env->ThrowNew(thrown_class.get(), text) != JNI_OK) {
        tl_log_e_env(env, "failed during %s throw", exception.short_name);
    }
}

// Null, with the JVM's own error pending, when the class lacks the field.
jfieldID handle_field(JNIEnv* env, jobject object) {
    const LocalRef owner(env, env->GetObjectClass(object));
    return env->GetFieldID(owner.get(), "nativeHandle", "J");
}

template <typename Native>
Native* native_at(jlong handle) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): Java can keep an address only as a number
    return reinterpret_cast<Native*>(static_cast<intptr_t>(handle));
}

// With a `missing` text, the lack of a native object is a NullPointerException.
template <typename Native>
Native* get_handle(JNIEnv* env, jobject object, const char* missing) {
    jfieldID field = handle_field(env, object);
    if (!field) return nullptr;
    auto* native = native_at<Native>(env->GetLongField(object, field));
    if (!native && missing) throw_new(env, kNullPointer, missing);
    return native;
}

// Gives the Java object this native one, and deletes the one it had.
template <typename Native>
void set_handle(JNIEnv* env, jobject object, std::unique_ptr<Native> native) {
    jfieldID field = handle_field(env, object);
    if (!field) return;
    const std::unique_ptr<Native> previous(native_at<Native>(env->GetLongField(object, field)));
    env->SetLongField(object, field, reinterpret_cast<intptr_t>(native.release()));
}

constexpr auto SetPlayerHandle = set_handle<OpusPlayer>;
constexpr auto SetRecorderHandle = set_handle<OpusRecorder>;

OpusPlayer* GetPlayerHandle(JNIEnv* env, jobject object, bool required) {
    return get_handle<OpusPlayer>(env, object, required ? "missing audio_decoder" : nullptr);
}

OpusRecorder* GetRecorderHandle(JNIEnv* env, jobject object, bool required) {
    return get_handle<OpusRecorder>(env, object, required ? "missing audio_encoder" : nullptr);
}

// Null, with an exception pending, when there is no name to create it with.
template <typename Native>
std::unique_ptr<Native> create(JNIEnv* env, jstring filename) {
    return with_java_exceptions(env, [&]() -> std::unique_ptr<Native> {
        if (auto path = file_path_from_java(env, filename)) {
            return std::make_unique<Native>(std::move(*path));
        }
        throw_new(env, kNullPointer,
                  filename ? "filename returned null utf chars" : "filename is required");
        return nullptr;
    });
}

void throw_io_exception(JNIEnv* env, const char* text) {
    throw_new(env, kIo, text);
}

constexpr auto ThrowPlayerIOException = throw_io_exception;
constexpr auto ThrowRecorderIOException = throw_io_exception;

// Runs an operation of the native object. Its failure is an IOException with that text.
template <auto get_native, auto throw_failure>
jboolean perform(JNIEnv* env, jobject object, auto operation, const char* failure) {
    auto* native = get_native(env, object, true);
    if (!native) return JNI_FALSE;
    return with_java_exceptions(env, [&] {
        const bool done = std::invoke(operation, *native);
        if (!done) throw_failure(env, failure);
        return done;
    });
}

jboolean on_player(JNIEnv* env, jobject object, auto operation, const char* failure) {
    return perform<GetPlayerHandle, ThrowPlayerIOException>(env, object, operation, failure);
}

jboolean on_recorder(JNIEnv* env, jobject object, auto operation, const char* failure) {
    return perform<GetRecorderHandle, ThrowRecorderIOException>(env, object, operation, failure);
}

jint milliseconds_of(uint32_t samples) {
    return static_cast<jint>(samples / kSamplesPerMs);
}

}  // namespace

PLAYER(void, allocateNative)(JNIEnv* env, jobject self, jstring filename) {
    if (auto player = create<OpusPlayer>(env, filename)) {
        SetPlayerHandle(env, self, std::move(player));
    }
}

PLAYER(void, freeNative)(JNIEnv* env, jobject self) {
    SetPlayerHandle(env, self, nullptr);
}

PLAYER(jboolean, prepare)(JNIEnv* env, jobject self) {
    return on_player(env, self, &OpusPlayer::prepare, "failed to initialize the audio decoder");
}

PLAYER(jboolean, start)(JNIEnv* env, jobject self) {
    return on_player(env, self, &OpusPlayer::start, "failed to start the audio decoder");
}

PLAYER(jboolean, stop)(JNIEnv* env, jobject self) {
    return on_player(env, self, &OpusPlayer::stop, "failed to stop the audio decoder");
}

PLAYER(jboolean, pause)(JNIEnv* env, jobject self) {
    return on_player(env, self, &OpusPlayer::pause, "failed to pause the audio decoder");
}

PLAYER(jboolean, resume)(JNIEnv* env, jobject self) {
    return on_player(env, self, &OpusPlayer::resume, "failed to resume the audio decoder");
}

PLAYER(jboolean, seek)(JNIEnv* env, jobject self, jint milliseconds) {
    const auto seek = [=](OpusPlayer& player) {
        if (milliseconds < 0 || milliseconds > kLastSeekableMs) {
            tl_log_e_env(env, "seek position out of range (%d)", milliseconds);
            return false;
        }
        return player.seek(milliseconds * kSamplesPerMs);
    };
    return on_player(env, self, seek, "failed to seek the audio decoder");
}

PLAYER(jint, getCurrentPosition)(JNIEnv* env, jobject self) {
    const OpusPlayer* player = GetPlayerHandle(env, self, false);
    return player ? milliseconds_of(player->getCurrentPosition()) : 0;
}

PLAYER(jint, getLength)(JNIEnv* env, jobject self) {
    const OpusPlayer* player = GetPlayerHandle(env, self, true);
    return player ? milliseconds_of(player->getLength()) : 0;
}

PLAYER(jboolean, isPlaying)(JNIEnv* env, jobject self) {
    const OpusPlayer* player = GetPlayerHandle(env, self, true);
    return player && player->isPlaying();
}

RECORDER(void, allocateNative)(JNIEnv* env, jobject self, jstring filename) {
    if (auto recorder = create<OpusRecorder>(env, filename)) {
        SetRecorderHandle(env, self, std::move(recorder));
    }
}

RECORDER(void, freeNative)(JNIEnv* env, jobject self) {
    SetRecorderHandle(env, self, nullptr);
}

RECORDER(jboolean, prepare)(JNIEnv* env, jobject self) {
    return on_recorder(env, self, &OpusRecorder::prepare, "failed to initialize the audio encoder");
}

RECORDER(jboolean, start)(JNIEnv* env, jobject self) {
    return on_recorder(env, self, &OpusRecorder::start, "failed to start the audio encoder");
}

RECORDER(jboolean, stop)(JNIEnv* env, jobject self) {
    return on_recorder(env, self, &OpusRecorder::stop, "failed to stop the audio encoder");
}
