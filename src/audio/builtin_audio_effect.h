// The echo canceller, gain control and noise suppressor that Android runs on a recorder's audio
// session, from SDK level 16 on.
//
// Every caller's thread is attached to the JVM. Nothing here leaves a Java exception pending.
#pragma once

#include <jni.h>

#include <string>

#include "runtime/jni_util.h"

namespace tl_audio {

inline constexpr const char* kAcousticEchoCanceler = "AcousticEchoCanceler";
inline constexpr const char* kAutomaticGainControl = "AutomaticGainControl";
inline constexpr const char* kNoiseSuppressor = "NoiseSuppressor";

bool IsAcousticEchoCancelerAvailable();
bool IsAutomaticGainControlAvailable();
bool IsNoiseSuppressorAvailable();

class BuiltinAudioEffect {
public:
    /// Whether this device offers the effect, which is one of the three names above.
    static bool IsAvailable(const char* name);

    explicit BuiltinAudioEffect(const char* name);

    /// True also when the effect is not available.
    bool Init(JNIEnv* env);
    bool available() const { return available_; }

    /// Creates the effect on a recorder's session, and switches it on.
    bool Enable(JNIEnv* env, jint audio_session_id);
    /// True also when there is nothing to release.
    bool Release(JNIEnv* env);

private:
    static void LogDescriptorField(JNIEnv* env, jclass descriptor_class, jobject descriptor,
                                   const char* field);

    bool create(JNIEnv* env, jint audio_session_id);
    bool switch_on(JNIEnv* env) const;
    bool log_state(JNIEnv* env) const;
    jmethodID method(JNIEnv* env, const char* name, const char* signature) const;

    std::string class_path_;
    const char* name_;
    GlobalRef<jclass> effect_class_;
    GlobalRef<jclass> descriptor_class_;
    bool available_ = false;
    GlobalRef<> effect_;
};

}  // namespace tl_audio
