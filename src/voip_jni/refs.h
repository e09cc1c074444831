// The Java references that the whole bridge shares.
#pragma once

#include <jni.h>

#include <array>
#include <mutex>

#include "runtime/jni_util.h"

/// A global reference that one thread may replace while others use it. A user takes a local
/// reference of its own, so the lock is never held while Java code runs.
class SharedRef {
public:
    /// Null when nothing is held.
    LocalRef<> get(JNIEnv* env) const;
    /// False, and nothing changes, when the object is null or no reference to it can be made.
    bool set(JNIEnv* env, jobject object);
    void reset(JNIEnv* env) { replace(env, nullptr); }

private:
    void replace(JNIEnv* env, jobject global);

    mutable std::mutex mutex_;
    jobject global_ = nullptr;
};

/// The classes and their field ids are written only at load and unload. They are null from the
/// first class on that the app lacks, so they are used through `require_class`.
struct VoipJniRefs {
    jclass callStateClass = nullptr;
    std::array<jfieldID, 6> callStateFields{};  ///< by `tl_call_state`
    jclass debugTapTypeClass = nullptr;
    std::array<jfieldID, 4> debugTapTypeFields{};  ///< by `tl_call_capture_tap`
    jclass callInfoClass = nullptr;
    SharedRef recordingInfos;
    jclass jniUtilsClass = nullptr;
    jclass byteArrayClass = nullptr;
    jclass fieldStatsClass = nullptr;
    SharedRef signalingCallback;
    SharedRef eventCallback;
    SharedRef cryptoCallback;
};

extern constinit VoipJniRefs voip_refs;

inline constexpr const char* kIllegalStateException = "java/lang/IllegalStateException";

/// Logs the first class that is missing, and returns false.
bool CacheClasses(JNIEnv* env);
void ReleaseClasses(JNIEnv* env);

/// The cached class; null, with an IllegalStateException pending, when the set-up did not get it.
jclass require_class(JNIEnv* env, jclass VoipJniRefs::*cached);

/// The enum constant; null, with an IllegalStateException pending, when there is none.
LocalRef<> CallStateToJava(JNIEnv* env, int32_t state);
LocalRef<> DebugTapTypeToJava(JNIEnv* env, int32_t tap);
