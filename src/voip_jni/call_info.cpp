/*
 * Turns the engine's call record into a Java object, making the state and the strings one by one
 * and giving up with an empty reference at the first that fails.
 */
#include "voip_jni/call_info.h"

#include "runtime/log.h"
#include "voip_jni/refs.h"

LocalRef<> CallInfoToJava(JNIEnv* env, const tl_call_info& info) {
    jclass type = require_class(env, &VoipJniRefs::callInfoClass);
    if (!type) return {};
    jmethodID constructor =
        find_method(env, type, "<init>",
                    "(Lcom/talvoryn/Voip$CallState;Ljava/lang/String;Ljava/lang/String;ZZZZJJJJ)V");
    if (!constructor) {
        tl_log_e_str_env(env, "can not find constructor method for com/talvoryn/Voip$CallInfo");
        return {};
    }

    const auto state = CallStateToJava(env, info.state);
    if (!state) return {};
    const auto call_id = new_java_string(env, text_of(info.call_id));
    if (!call_id) return {};
    const auto peer_jid = new_java_string(env, text_of(info.peer_jid));
    if (!peer_jid) return {};

    const pj_time_val active_since{info.active_since_sec, info.active_since_msec};
    // `NewObject` is variadic and converts nothing, so the `J` parameters need exact 64-bit
    // values; a narrower one would shift what Java reads. The first flag is inverted: Java is told
    // whether this side placed the call.
    return {env, env->NewObject(type, constructor, state.get(), call_id.get(), peer_jid.get(),
                                !info.is_callee, info.ended_locally, info.local_audio_stopped,
                                info.peer_audio_stopped, jlong{active_since.total_msec()},
                                jlong{info.active_ms}, jlong{info.tx_bytes}, jlong{info.rx_bytes})};
}
