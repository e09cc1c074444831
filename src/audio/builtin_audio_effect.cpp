/*
 * Drives one Java audio effect through JNI, from the availability query to the release. `Init`
 * asks the static `isAvailable` and, if the effect is there, keeps global references to its class
 * and to the descriptor class. `Enable` then creates the instance on a session, switches it on and
 * logs its state, and `Release` lets it go. `Enable` works on the class that `Init` kept, so it is
 * for an effect whose `available()` is true. Exceptions are cleared after the Java calls, since
 * JNI permits hardly any further call while one is pending.
 */
#include "audio/builtin_audio_effect.h"

#include "audio/java_audio.h"
#include "runtime/log.h"

namespace tl_audio {
namespace {

constexpr int kFirstSdkLevelWithEffects = 16;

// The result code of an effect for a failure without a cause.
constexpr jint kEffectError = -1;

std::string class_path_of(const char* name) {
    return std::string("android/media/audiofx/") + name;
}

}  // namespace

bool IsAcousticEchoCancelerAvailable() {
    return BuiltinAudioEffect::IsAvailable(kAcousticEchoCanceler);
}

bool IsAutomaticGainControlAvailable() {
    return BuiltinAudioEffect::IsAvailable(kAutomaticGainControl);
}

bool IsNoiseSuppressorAvailable() {
    return BuiltinAudioEffect::IsAvailable(kNoiseSuppressor);
}

bool BuiltinAudioEffect::IsAvailable(const char* name) {
    // An unreadable level comes as 0, so it ends here too, before any class is looked up.
    if (GetSdkVersion() < kFirstSdkLevelWithEffects) return false;

    JNIEnv* env = CurrentJniEnv();
    clear_exception(env);  // only the app's logger can have left one
    const std::string path = class_path_of(name);
    const auto effect_class = find_class(env, path.c_str());
    if (!effect_class) {
        tl_log_e_env(env, "unable to load %s", path.c_str());
        return false;
    }
    jmethodID is_available = nullptr;
    if (!find_methods(env, effect_class.get(), path.c_str(),
                      {{is_available, "isAvailable", "()Z", JavaMethod::kStatic}})) {
        return false;
    }

    const bool available = env->CallStaticBooleanMethod(effect_class.get(), is_available);
    // A call that threw has no meaningful result, so the exception is checked before `available`
    // is used.
    if (clear_exception(env)) {
        tl_log_e_env(env, "error querying IsAvailable %s", path.c_str());
        return false;
    }
    log_progress(env, "builtin_audio_effect %s available = %d", name, available);
    return available;
}

BuiltinAudioEffect::BuiltinAudioEffect(const char* name)
    : class_path_(class_path_of(name)), name_(name) {}

bool BuiltinAudioEffect::Init(JNIEnv* env) {
    available_ = IsAvailable(name_);
    // A device without the effect is no error for the caller; both class references then stay
    // null.
    if (!available_) return true;

    const char* path = class_path_.c_str();
    return keep_class(env, effect_class_, path, path, "unable to load") &&
           keep_class(env, descriptor_class_, "android/media/audiofx/AudioEffect$Descriptor",
                      "android.media.audiofx.AudioEffect.Descriptor", "unable to load ");
}

bool BuiltinAudioEffect::Enable(JNIEnv* env, jint audio_session_id) {
    log_progress(env, "enabling %s", class_path_.c_str());
    // Each step runs only if the one before it succeeded. A false result can still leave `effect_`
    // set, when the instance was created but could not be switched on; `Release` is then what
    // frees it.
    return create(env, audio_session_id) && switch_on(env) && log_state(env);
}

bool BuiltinAudioEffect::create(JNIEnv* env, jint audio_session_id) {
    const char* path = class_path_.c_str();
    // For "NoiseSuppressor" this gives "(I)Landroid/media/audiofx/NoiseSuppressor;", a factory
    // that takes the session id and returns its own class.
    const std::string signature = "(I)L" + class_path_ + ";";
    jmethodID create_effect = nullptr;
    if (!find_methods(env, effect_class_.get(), path,
                      {{create_effect, "create", signature.c_str(), JavaMethod::kStatic}})) {
        return false;
    }

    const LocalRef effect(
        env, env->CallStaticObjectMethod(effect_class_.get(), create_effect, audio_session_id));
    // The factory can also return null without throwing, so both outcomes count as a failure.
    if (clear_exception(env) || !effect) {
        tl_log_e_env(env, "unable to create %s instance", path);
        return false;
    }
    // The local reference ends with this function, while `switch_on`, `log_state` and `Release`
    // still need the object.
    if (!keep(env, effect_, effect.get(), path)) return false;
    log_progress(env, "builtin audio_effect created");
    return true;
}

bool BuiltinAudioEffect::switch_on(JNIEnv* env) const {
    jmethodID set_enabled = method(env, "setEnabled", "(Z)I");
    if (!set_enabled) return false;

    jint result = env->CallIntMethod(effect_.get(), set_enabled, JNI_TRUE);
    // Java reports a refusal by a non-zero code and other trouble by an exception; mapping the
    // exception to -1 lets one check and one log line serve both.
    if (clear_exception(env)) result = kEffectError;
    if (result != 0) {
        tl_log_e_env(env, "unable to enable %s result code %d", class_path_.c_str(), result);
        return false;
    }
    log_progress(env, "builtin audio_effect setEnabled(true)");
    return true;
}

// The answers are only for the log, so a query that throws counts as one that knows nothing.
bool BuiltinAudioEffect::log_state(JNIEnv* env) const {
    jmethodID get_enabled = method(env, "getEnabled", "()Z");
    if (!get_enabled) return false;
    const bool answer = env->CallBooleanMethod(effect_.get(), get_enabled);
    // `clear_exception` stands first so that it runs whatever the answer was; with the operands
    // swapped, a false answer would skip it and leave the exception pending for the next call.
    const bool enabled = !clear_exception(env) && answer;
    log_progress(env, "builtin audio_effect %s enabled = %d", name_, enabled);

    jmethodID get_descriptor =
        method(env, "getDescriptor", "()Landroid/media/audiofx/AudioEffect$Descriptor;");
    if (!get_descriptor) return false;
    const LocalRef descriptor(env, env->CallObjectMethod(effect_.get(), get_descriptor));
    if (clear_exception(env) || !descriptor) {
        tl_log_e_str_env(env, "audio_effect getDescriptor returns null");
        clear_exception(env);
        // The effect is already on at this point, so a missing descriptor does not make `Enable`
        // fail.
        return true;
    }
    for (const char* field : {"connectMode", "implementor", "name"}) {
        LogDescriptorField(env, descriptor_class_.get(), descriptor.get(), field);
    }
    return true;
}

void BuiltinAudioEffect::LogDescriptorField(JNIEnv* env, jclass descriptor_class,
                                            jobject descriptor, const char* field) {
    jfieldID id = find_field(env, descriptor_class, field, "Ljava/lang/String;");
    if (!id) {
        tl_log_e_env(env, "can not find field %s", field);
        clear_exception(env);
        return;
    }
    const LocalRef value(env, static_cast<jstring>(env->GetObjectField(descriptor, id)));
    const StringChars text(env, value.get());
    // Without text the field is left out of the log, and the loop in `log_state` goes on to the
    // next one.
    if (clear_exception(env) || !text) return;
    log_progress(env, "%s field %s: %s", "audio_effect descriptor ", field, text.c_str());
}

bool BuiltinAudioEffect::Release(JNIEnv* env) {
    // There is nothing to do when the effect is unavailable, was never created or has been
    // released, so a repeated call returns true.
    if (!available_ || !effect_) return true;
    jmethodID release = method(env, "release", "()V");
    if (!release) return false;

    // Whatever became of the effect, the recorder is still to be released.
    env->CallVoidMethod(effect_.get(), release);
    clear_exception(env);
    // Dropped even if Java threw, which turns a later `Release` into a no-op.
    effect_.reset();
    return true;
}

jmethodID BuiltinAudioEffect::method(JNIEnv* env, const char* name, const char* signature) const {
    jmethodID id = nullptr;
    // The result can be ignored because `find_methods` writes through the reference to `id`, which
    // is null exactly when the lookup failed and was logged.
    find_methods(env, effect_class_.get(), class_path_.c_str(), {{id, name, signature}});
    return id;
}

}  // namespace tl_audio
