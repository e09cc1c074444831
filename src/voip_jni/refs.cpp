#include "voip_jni/refs.h"

#include <algorithm>
#include <span>

#include "runtime/log.h"

constinit VoipJniRefs voip_refs;

namespace {

constexpr std::array kCallStateNames{
    "NONE", "CALLING", "RECEIVED_CALL", "ACCEPT_SENT", "ACCEPT_RECEIVED", "ACTIVE",
};
constexpr std::array kDebugTapTypeNames{
    "RECEIVED_AND_DECODED",
    "CAPTURED_AND_POST_PROCESSED",
    "OUTGOING_ENCODED",
    "RAW_CAPTURED",
};

struct CachedClass {
    jclass VoipJniRefs::*field;
    const char* name;
    const char* missing;
};

constexpr CachedClass kCachedClasses[] = {
    {&VoipJniRefs::byteArrayClass, "[B", "unable to find byte array class"},
    {&VoipJniRefs::callInfoClass, "com/talvoryn/Voip$CallInfo", "unable to find call info class"},
    {&VoipJniRefs::callStateClass, "com/talvoryn/Voip$CallState",
     "unable to find call state class"},
    {&VoipJniRefs::debugTapTypeClass, "com/talvoryn/Voip$DebugTapType",
     "unable to find debug tap type class"},
    {&VoipJniRefs::fieldStatsClass, "com/talvoryn/fieldstats/Events$Call",
     "unable to find call field stats class"},
    {&VoipJniRefs::jniUtilsClass, "com/talvoryn/Voip$JNIUtils",
     "unable to find call JNIUtils class"},
};

bool cache_class(JNIEnv* env, const CachedClass& cached) {
    const auto found = find_class(env, cached.name);
    voip_refs.*cached.field = found ? static_cast<jclass>(env->NewGlobalRef(found.get())) : nullptr;
    if (!(voip_refs.*cached.field)) tl_log_e_str_env(env, cached.missing);
    return voip_refs.*cached.field != nullptr;
}

template <size_t N>
std::array<jfieldID, N> find_constants(JNIEnv* env, jclass type, const char* signature,
                                       const std::array<const char*, N>& names) {
    std::array<jfieldID, N> ids;
    for (size_t i = 0; i < N; ++i) ids[i] = find_static_field(env, type, names[i], signature);
    return ids;
}

LocalRef<> enum_constant(JNIEnv* env, jclass VoipJniRefs::*cached, std::span<const jfieldID> ids,
                         int32_t value, const char* unknown) {
    jclass type = require_class(env, cached);
    if (!type) return {};
    const auto index = static_cast<size_t>(value);
    if (index >= ids.size() || !ids[index]) {
        throw_java(env, kIllegalStateException, "%s", unknown);
        return {};
    }
    return {env, env->GetStaticObjectField(type, ids[index])};
}

}  // namespace

LocalRef<> SharedRef::get(JNIEnv* env) const {
    const std::scoped_lock lock(mutex_);
    return {env, global_ ? env->NewLocalRef(global_) : nullptr};
}

bool SharedRef::set(JNIEnv* env, jobject object) {
    jobject global = object ? env->NewGlobalRef(object) : nullptr;
    if (global) replace(env, global);
    return global != nullptr;
}

void SharedRef::replace(JNIEnv* env, jobject global) {
    const std::scoped_lock lock(mutex_);
    if (global_) env->DeleteGlobalRef(global_);
    global_ = global;
}

bool CacheClasses(JNIEnv* env) {
    const bool complete =
        std::all_of(std::begin(kCachedClasses), std::end(kCachedClasses),
                    [env](const CachedClass& cached) { return cache_class(env, cached); });
    voip_refs.callStateFields = find_constants(env, voip_refs.callStateClass,
                                               "Lcom/talvoryn/Voip$CallState;", kCallStateNames);
    voip_refs.debugTapTypeFields = find_constants(
        env, voip_refs.debugTapTypeClass, "Lcom/talvoryn/Voip$DebugTapType;", kDebugTapTypeNames);
    return complete;
}

void ReleaseClasses(JNIEnv* env) {
    for (const CachedClass& cached : kCachedClasses) {
        if (jclass type = std::exchange(voip_refs.*cached.field, nullptr)) {
            env->DeleteGlobalRef(type);
        }
    }
}

jclass require_class(JNIEnv* env, jclass VoipJniRefs::*cached) {
    if (voip_refs.*cached) return voip_refs.*cached;
    // The one to blame is the one that ended the set-up.
    const auto* first_missing =
        std::find_if(std::begin(kCachedClasses), std::end(kCachedClasses),
                     [](const CachedClass& each) { return !(voip_refs.*each.field); });
    throw_java(env, kIllegalStateException, "%s", first_missing->missing);
    return nullptr;
}

LocalRef<> CallStateToJava(JNIEnv* env, int32_t state) {
    return enum_constant(env, &VoipJniRefs::callStateClass, voip_refs.callStateFields, state,
                         "unknown call state");
}

LocalRef<> DebugTapTypeToJava(JNIEnv* env, int32_t tap) {
    return enum_constant(env, &VoipJniRefs::debugTapTypeClass, voip_refs.debugTapTypeFields, tap,
                         "unknown debug tap type");
}
