// The native methods that change the engine's state. Each runs inside the crash guard, and reports
// a failure only to the log, but for a call id that no message of the call could carry.

#include "audio/audio_manager.h"
#include "call/tl_call.h"
#include "runtime/crash_guard.h"
#include "runtime/log.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/refs.h"

namespace {

// For failures where the fixed text says enough; success logs nothing.
void log_failure(JNIEnv* env, pj_status_t status, const char* error) {
    if (status != PJ_SUCCESS) tl_log_e_str_env(env, error);
}

// Adds the library's own description of the status to the fixed text.
void log_failure_with_cause(JNIEnv* env, pj_status_t status, const char* error) {
    if (status == PJ_SUCCESS) return;
    std::array<char, 512> buffer;
    const std::string_view cause = pj_strerror(status, buffer);
    // The cause is a view with a length, not a C string, so the precision bounds what is printed.
    tl_log_e_env(env, "%s: %.*s", error, static_cast<int>(cause.size()), cause.data());
}

// Takes the place of the object registered before, which stays when this fails.
bool keep_callback(JNIEnv* env, SharedRef& kept, jobject callback, const char* kind) {
    // `kind` serves only the log lines. A false result tells the caller to leave call control's
    // registration as it was.
    tl_log_i_env(env, "registering voip %s callbacks", kind);
    if (kept.set(env, callback)) return true;
    tl_log_e_env(env, "error creating global reference to the %s callback", kind);
    return false;
}

// Call control is given the address of the `SharedRef`, not the Java object. Registering again
// therefore swaps the object behind an address that call control already has.
void VoipRegisterCryptoCallback(JNIEnv* env, jobject callback) {
    // The object is stored before the functions are handed over, so a callback that comes at once
    // already finds it.
    if (!keep_callback(env, voip_refs.cryptoCallback, callback, "crypto")) return;
    const tl_call_crypto_ops ops{CryptoGeneratePublicKey, CryptoDeriveSymmetricKey,
                                 CryptoReleaseKeyAgreement, CryptoRandomBytes,
                                 &voip_refs.cryptoCallback};
    log_failure(env, tl_call_set_crypto_ops(&ops), "error registering crypto callbacks");
}

// The same order as for crypto: first the object, then the function that looks it up.
void VoipRegisterEventCallback(JNIEnv* env, jobject callback) {
    if (!keep_callback(env, voip_refs.eventCallback, callback, "event")) return;
    tl_call_set_event_callback(DispatchVoipEvent, &voip_refs.eventCallback);
}

void VoipRegisterSignalingCallback(JNIEnv* env, jobject callback) {
    if (!keep_callback(env, voip_refs.signalingCallback, callback, "signaling")) return;
    tl_call_set_signaling_callback(DispatchVoipSignaling, &voip_refs.signalingCallback);
}

// Unlike the event and signaling pairs, this one can be refused, and then the object is kept.
void VoipUnregisterCryptoCallback(JNIEnv* env) {
    tl_log_i_str_env(env, "unregistering voip crypto callbacks");
    // A table of null functions stands for no crypto at all.
    const tl_call_crypto_ops none{};
    // After a refusal call control may still use the old functions, which need the app's object,
    // so the reset below must not be reached.
    if (tl_call_set_crypto_ops(&none) != PJ_SUCCESS) {
        tl_log_e_str_env(env, "error unregistering crypto callbacks");
        return;
    }
    voip_refs.cryptoCallback.reset(env);
}

void VoipUnregisterEventCallback(JNIEnv* env) {
    tl_log_i_str_env(env, "unregistering voip event callbacks");
    // Call control forgets the function first and the object goes after it. The other way round,
    // an event in between would be dispatched to an empty reference.
    tl_call_set_event_callback(nullptr, nullptr);
    voip_refs.eventCallback.reset(env);
}

void VoipUnregisterSignalingCallback(JNIEnv* env) {
    tl_log_i_str_env(env, "unregistering voip signaling callbacks");
    // Detached before the reset for the same reason as the event callback.
    tl_call_set_signaling_callback(nullptr, nullptr);
    voip_refs.signalingCallback.reset(env);
}

// `what` names the argument in the log, since both strings of a call start come through here.
bool is_extracted(JNIEnv* env, const StringChars& characters, const char* what) {
    if (characters) return true;
    tl_log_e_env(env, "error extracting utf characters from java %s string during start call",
                 what);
    return false;
}

// Both strings are extracted and the id is checked before call control hears of the call, so a bad
// argument leaves the engine untouched.
void VoipStartCall(JNIEnv* env, jstring java_call_id, jstring java_peer_jid) {
    tl_log_d_str_env(env, "voip call starting");
    // Owns the characters that `view` points to, so it has to live until `tl_call_start` has
    // returned.
    const StringChars call_id(env, java_call_id);
    if (!is_extracted(env, call_id, "call id")) return;
    // The peer's and the server's messages name the call with at most 31 bytes, and every longer
    // id is refused when they come in: such a call could never go on.
    if (call_id.view().size() >= tl_call_id{}.size()) {
        // This only makes the exception pending; Java sees it once the native method returns,
        // hence the immediate return. An id of 31 bytes passes and one of 32 is refused. The size
        // is counted in encoded bytes, so an id with non-ASCII characters reaches the limit with
        // fewer characters.
        throw_java(env, "java/lang/IllegalArgumentException", "call id is too long");
        return;
    }
    const StringChars peer_jid(env, java_peer_jid);
    if (!is_extracted(env, peer_jid, "peer jid")) return;

    if (tl_call_start(peer_jid.view(), call_id.view()) != PJ_SUCCESS) {
        tl_log_e_env(env, "error starting call to %s", peer_jid.c_str());
    }
    tl_log_d_str_env(env, "voip call started");
}

void VoipEndCall(JNIEnv* env) {
    // The first try also tells the peer. A negative status leads to a second try without that, and
    // if this fails too, the same text is logged twice. A positive error is logged and not tried
    // again.
    const pj_status_t status = tl_call_end(true);
    log_failure(env, status, "error ending call");
    // The peer could not be told. The app has no other way to turn the microphone off.
    if (status < 0) log_failure(env, tl_call_end(false), "error ending call");
}

void VoipAcceptCall(JNIEnv* env) {
    log_failure(env, tl_call_accept(), "error accepting call");
}

void VoipRejectCall(JNIEnv* env) {
    log_failure(env, tl_call_reject(), "error rejecting call");
}

void VoipMuteCall(JNIEnv* env, bool mute) {
    log_failure(env, tl_call_set_mute(mute), "error setting mute flag on call");
}

// Chooses between two routes only: off means the earpiece, whatever the route was before.
void VoipSetSpeakerOn(JNIEnv* env, bool on) {
    const auto route = on ? TL_CALL_ROUTE_LOUDSPEAKER : TL_CALL_ROUTE_EARPIECE;
    log_failure(env, set_audio_output(route), "error setting speaker flag on call");
}

// Any value but 0 enables it, so 2 and -1 do as well.
void VoipSetP2PEnabled(jint enabled) {
    debug_set_p2p_transport_enabled(enabled != 0);
}

void VoipOnNetworkChange(JNIEnv* env) {
    tl_log_i_str_env(env, "voip network change notified");
    const pj_status_t status = tl_call_notify_network_change();
    // Networks change whether or not there is a call, so having none to notify is an ordinary
    // outcome and is not logged as an error.
    if (status == TL_CALL_ENOTACTIVE) return;
    log_failure_with_cause(env, status, "error notifying voip stack of network change");
}

// The app's number is converted without a range check here, so the Java constants must match the
// values of the enum.
void VoipSetNetworkMedium(jint medium) {
    tl_call_set_network_medium(tl_call_network_medium{medium});
}

// The setter is static: the preference needs no `AudioManager` object and is not tied to one call.
void VoipSetAudioEnginePreference(jint preference) {
    tl_audio::AudioManager::set_debug_audio_engine_preference(preference);
}

void VoipSetAudioStreamPause(JNIEnv* env, jint value) {
    // Only 1 pauses. Every other value, 0 and 2 alike, starts the stream.
    const bool pause = value == 1;
    tl_log_i_env(env, "voip set audio stream pause: %s", pause ? "true" : "false");
    // The condition picks one of the two calls, and the other is not made; both report through the
    // same text.
    log_failure_with_cause(env, pause ? tl_call_stop_audio_stream() : tl_call_start_audio_stream(),
                           "error notifying voip stack to change audio pause state");
}

// Concerns the peer's stream, not the local one. Here any value but 0 means paused, unlike in
// `VoipSetAudioStreamPause`.
void VoipSetPeerAudioStreamPause(JNIEnv* env, jint paused) {
    log_failure_with_cause(env, tl_call_mark_peer_aud_stream_stopped(paused != 0),
                           "error notifying voip stack to change peer audio pause state");
}

}  // namespace

extern "C" {

// The Java runtime finds these functions by their exported names, which spell out package, class
// and method. Renaming any of those on the Java side means renaming here too.
JNIEXPORT void Java_com_talvoryn_Voip_nativeRegisterCryptoCallback(JNIEnv* env, jclass,
                                                                   jobject callback) {
    // The lambda copies `env` and the reference, which are valid on this thread and until this
    // method returns. Code that needs the object for longer must make a global reference, as
    // `keep_callback` does through `SharedRef::set`.
    guarded(env, [=] { VoipRegisterCryptoCallback(env, callback); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeRegisterEventCallback(JNIEnv* env, jclass,
                                                                  jobject callback) {
    guarded(env, [=] { VoipRegisterEventCallback(env, callback); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeRegisterSignalingCallback(JNIEnv* env, jclass,
                                                                      jobject callback) {
    guarded(env, [=] { VoipRegisterSignalingCallback(env, callback); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeUnregisterCryptoCallback(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipUnregisterCryptoCallback(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeUnregisterEventCallback(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipUnregisterEventCallback(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeUnregisterSignalingCallback(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipUnregisterSignalingCallback(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_startCall(JNIEnv* env, jclass, jstring call_id,
                                                jstring peer_jid) {
    // An exception thrown inside for an overlong id is still pending when this returns, and so
    // reaches the Java caller.
    guarded(env, [=] { VoipStartCall(env, call_id, peer_jid); });
}

JNIEXPORT void Java_com_talvoryn_Voip_endCall(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipEndCall(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_acceptCall(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipAcceptCall(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_rejectCall(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipRejectCall(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_muteCall(JNIEnv* env, jclass, jboolean mute) {
    // The `jboolean` becomes a `bool` on the way in, so any value but 0 mutes.
    guarded(env, [=] { VoipMuteCall(env, mute); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setSpeakerOn(JNIEnv* env, jclass, jboolean on) {
    guarded(env, [=] { VoipSetSpeakerOn(env, on); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setP2PEnabled(JNIEnv* env, jclass, jint enabled) {
    // `env` is needed by the guard alone; the command itself logs nothing.
    guarded(env, [=] { VoipSetP2PEnabled(enabled); });
}

JNIEXPORT void Java_com_talvoryn_Voip_onNetworkChange(JNIEnv* env, jclass) {
    guarded(env, [=] { VoipOnNetworkChange(env); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setNetworkMedium(JNIEnv* env, jclass, jint medium) {
    guarded(env, [=] { VoipSetNetworkMedium(medium); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setAudioEnginePreference(JNIEnv* env, jclass,
                                                               jint preference) {
    guarded(env, [=] { VoipSetAudioEnginePreference(preference); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setAudioStreamPause(JNIEnv* env, jclass, jint pause) {
    // Passes the number on unconverted, because the command itself compares it with 1.
    guarded(env, [=] { VoipSetAudioStreamPause(env, pause); });
}

JNIEXPORT void Java_com_talvoryn_Voip_setPeerAudioStreamPause(JNIEnv* env, jclass, jint paused) {
    guarded(env, [=] { VoipSetPeerAudioStreamPause(env, paused); });
}

}  // extern "C"
