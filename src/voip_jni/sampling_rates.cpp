// The rates at which the device can record, from the app's Voip.JNIUtils.

#include <algorithm>
#include <stdexcept>

#include "runtime/log.h"
#include "voip_jni/app_object.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/refs.h"

pj_status_t GetAvailableSamplingRates(int32_t* rates, int* count) {
    constexpr const char* kName = "findAvailableAudioSamplingRate";
    JNIEnv* env = nullptr;
    try {
        env = CurrentJniEnv();
    } catch (const std::runtime_error&) {
        return PJ_EUNKNOWN;
    }
    if (!rates || !count || *count <= 0) {
        tl_log_e_str_env(env, "invalid parameters");
        return PJ_EUNKNOWN;
    }
    jmethodID method = find_static_method(env, voip_refs.jniUtilsClass, kName, "()[I");
    if (!method) {
        tl_log_e_env(env, "can not find  method for com/talvoryn/Voip$JNIUtils %s", kName);
        return PJ_EUNKNOWN;
    }

    jobject answer = env->CallStaticObjectMethod(voip_refs.jniUtilsClass, method);
    if (report_exception(env, kName)) return PJ_EUNKNOWN;
    const LocalRef array(env, static_cast<jintArray>(answer));
    *count = array ? std::min(*count, env->GetArrayLength(array.get())) : 0;
    if (array) env->GetIntArrayRegion(array.get(), 0, *count, rates);
    return PJ_SUCCESS;
}
