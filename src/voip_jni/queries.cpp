// The native methods that read the state of the call. They run outside the crash guard.

#include "call/tl_call.h"
#include "media/rtcp.h"
#include "runtime/log.h"
#include "voip_jni/call_info.h"
#include "voip_jni/field_stats.h"
#include "voip_jni/refs.h"
#include "voip_jni/stream_statistics.h"

namespace {

void throw_not_in_call(JNIEnv* env) {
    throw_java(env, kIllegalStateException, "not in active call");
}

}  // namespace

extern "C" {

JNIEXPORT jobject Java_com_talvoryn_Voip_getCurrentCallState(JNIEnv* env, jclass) {
    return CallStateToJava(env, tl_call_get_state()).release();
}

JNIEXPORT jstring Java_com_talvoryn_Voip_getPeerJid(JNIEnv* env, jclass) {
    tl_call_jid peer_jid;
    if (tl_call_get_peer_jid(peer_jid) != PJ_SUCCESS) return nullptr;
    return new_java_string(env, text_of(peer_jid)).release();
}

JNIEXPORT jstring Java_com_talvoryn_Voip_getCurrentCallId(JNIEnv* env, jclass) {
    tl_call_id call_id;
    if (tl_call_get_call_id(&call_id) != PJ_SUCCESS) return nullptr;
    return new_java_string(env, text_of(call_id)).release();
}

JNIEXPORT jobject Java_com_talvoryn_Voip_getCallInfo(JNIEnv* env, jclass) {
    tl_call_info info{};
    if (tl_call_get_call_info(&info) != PJ_SUCCESS) return nullptr;
    return CallInfoToJava(env, info).release();
}

JNIEXPORT jint Java_com_talvoryn_Voip_getElapsedTimeSinceCallStarts(JNIEnv*, jclass) {
    return tl_call_get_elapsed_time();
}

JNIEXPORT jboolean Java_com_talvoryn_Voip_isCaller(JNIEnv* env, jclass) {
    const int status = tl_call_get_caller_status();
    if (status == TL_CALL_ENOTACTIVE) {
        throw_not_in_call(env);
    } else if (status != 0 && status != 1) {
        throw_java(env, kIllegalStateException,
                   "unknown return value from tl_call_get_caller_status");
    }
    return status == 0;
}

JNIEXPORT jlong Java_com_talvoryn_Voip_getCallActiveTime(JNIEnv* env, jclass) {
    pj_time_val since{};
    if (tl_call_get_active_time(&since) == PJ_SUCCESS) return since.total_msec();
    throw_not_in_call(env);
    return 0;
}

// The last three supervise the call, and so may restart its audio: that can run out of memory.

JNIEXPORT jboolean Java_com_talvoryn_Voip_checkStreamStatistics(JNIEnv* env, jclass) {
    return with_java_exceptions(env, [env] {
        pjmedia_rtcp_stat stat;
        const pj_status_t status = tl_call_update_stream_stats(&stat);
        if (status != PJ_SUCCESS) tl_log_w_env(env, "failed to get stream statistics: %d", status);
        return status == PJ_SUCCESS;
    });
}

JNIEXPORT jstring Java_com_talvoryn_Voip_getStreamStatistics(JNIEnv* env, jclass) {
    return with_java_exceptions(env, [env] { return FormatStreamStatistics(env).release(); });
}

JNIEXPORT jobject Java_com_talvoryn_Voip_getCallFieldStats(JNIEnv* env, jclass) {
    return with_java_exceptions(env, [env]() -> jobject {
        tl_call_field_stats stats;
        if (tl_call_get_field_stats(&stats) != PJ_SUCCESS) return nullptr;
        return CallFieldStatsToJava(env, stats).release();
    });
}

}  // extern "C"
