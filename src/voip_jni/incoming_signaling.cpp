// The native methods that turn a message from the peer or the server into a record for call
// control. The first value that does not convert is logged, and then nothing is handed over.

#include "call/tl_call.h"
#include "framework/base/wipe.h"
#include "runtime/crash_guard.h"
#include "runtime/log.h"
#include "voip_jni/conversions.h"
#include "voip_jni/options.h"

namespace {

constexpr jsize kMaxRelays = TL_CALL_MAX_LIST_ENTRIES;

// One message on its way in. Each step fills its part of the record, or logs why it cannot.
template <typename Record>
class Incoming {
public:
    /// `name` is what the log calls the message.
    Incoming(JNIEnv* env, const char* name) : env_(env), name_(name) {}
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    /// Offers, answers and preaccepts carry the keys of the call.
    ~Incoming() { pj_wipe(record); }

    Record record{};

    bool check(bool succeeded, const char* step) const {
        if (!succeeded) tl_log_e_env(env_, "error during %s for %s", step, name_);
        return succeeded;
    }

    bool header(jstring call_id, jstring peer_jid) {
        return check(BuildCommonHeader(env_, record.hdr, Record::kType, call_id, peer_jid),
                     "common header construction");
    }

    bool options(jobject options, bool apply_defaults) {
        const bool has_defaults =
            tl_call_get_default_voip_params(&record.voip_params) == PJ_SUCCESS;
        if (!has_defaults) tl_log_e_str_env(env_, "missing default voip params");
        return check(
            has_defaults && ConvertVoipOptions(env_, options, apply_defaults, record.voip_params),
            "voip option conversion");
    }

    bool candidates(jobjectArray endpoints, jintArray priorities) {
        return check(EndpointsToNativeCandidates(env_, record.cands, endpoints, priorities),
                     "transport candidates construction");
    }

    bool rates(jintArray rates) {
        const ArrayElements<const jint> elements(env_, rates);
        for (const jint rate : elements.span()) record.audio_caps |= audio_cap_of(rate);
        return check(static_cast<bool>(elements), "sampling rate list construction");
    }

    /// With `may_be_empty`, a null list is an empty one.
    bool relays(jobjectArray relays, bool may_be_empty = false) {
        if (!relays && may_be_empty) return true;
        return check(RelaysToNative(env_, relays, record.relays), "relay address construction");
    }

    bool tokens(jobjectArray tokens, bool may_be_empty = false) {
        constexpr const char* kStep = "relay token construction";
        if (!tokens && may_be_empty) return true;
        if (!tokens) return check(false, kStep);
        const jsize count = env_->GetArrayLength(tokens);
        if (count == 0 && !may_be_empty) return refuse("no relay token provided for offer");
        if (count > kMaxRelays) return refuse("relay list length exceeds kMaxRelays");

        record.tokens.count = static_cast<uint8_t>(count);
        for (jsize i = 0; i < count; ++i) {
            const LocalRef token(env_,
                                 static_cast<jbyteArray>(env_->GetObjectArrayElement(tokens, i)));
            if (!CopyRelayToken(env_, token.get(), record.tokens.entries[i])) {
                return check(false, kStep);
            }
        }
        return true;
    }

    bool p2p_key(jbyteArray key) {
        const auto length = copy_bytes(env_, key, record.p2p_key);
        record.p2p_key_len = length.value_or(0);
        return check(length.has_value(), "p2p key copy");
    }

    bool srtp_key(jbyteArray key) {
        const auto length = copy_bytes(env_, key, record.key);
        record.key_len = length.value_or(0);
        return check(length.has_value(), "srtp key copy");
    }

    bool elected_relay(jbyteArray relay, jint latency) {
        const auto endpoint = read_endpoint(env_, relay);
        if (!endpoint) return check(false, "relay address construction");
        record.relay_ip = endpoint->ip;
        record.relay_port = endpoint->port;
        record.relay_latency = latency;
        return true;
    }

    bool reason(jstring reason) {
        const StringChars text(env_, reason);
        if (reason && !text) return refuse("unable to fetch reason string utf characters");
        set_text(record.reason, text.view());
        return true;
    }

    bool latencies(jobjectArray relays, jintArray latencies) {
        constexpr const char* kStep = "relay latency list construction";
        if (!relays || !latencies) return check(false, kStep);
        const jsize relay_count = env_->GetArrayLength(relays);
        const jsize latency_count = env_->GetArrayLength(latencies);
        if (relay_count != latency_count) {
            tl_log_e_env(env_, "endpoints size (%d) and latencies size (%d) do not match",
                         relay_count, latency_count);
            return check(false, kStep);
        }
        return check(LatenciesToNative(env_, relays, latencies, record.latencies), kStep);
    }

    /// For a step whose failure the log puts down to another message.
    Incoming& logged_as(const char* name) {
        name_ = name;
        return *this;
    }

    void hand_over() const {
        const pj_status_t status = tl_call_handle_incoming_signaling_msg(bytes_of(record));
        tl_log_d_env(env_, "tl_call_handle_incoming_signaling_msg=%d", status);
    }

private:
    bool refuse(const char* error) const {
        tl_log_e_str_env(env_, error);
        return false;
    }

    JNIEnv* env_;
    const char* name_;
};

// The record lives outside the guard, so that it is wiped even when a fault ends the work.
template <typename Record>
void receive(JNIEnv* env, const char* name, auto fill) {
    Incoming<Record> message(env, name);
    guarded(env, [&] {
        if (fill(message)) message.hand_over();
    });
}

}  // namespace

extern "C" {

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOffer(
    JNIEnv* env, jclass, jstring peer_jid, jstring, jstring call_id, jobjectArray, jintArray rates,
    jobjectArray endpoints, jintArray priorities, jobjectArray tokens, jobjectArray relays,
    jbyteArray p2p_key, jbyteArray srtp_key, jobject options, jboolean apply_defaults) {
    receive<tl_call_msg_offer>(env, "offer", [&](auto& offer) {
        return offer.options(options, apply_defaults) && offer.header(call_id, peer_jid) &&
               offer.candidates(endpoints, priorities) && offer.rates(rates) &&
               offer.relays(relays) && offer.tokens(tokens) && offer.p2p_key(p2p_key) &&
               offer.srtp_key(srtp_key);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOfferAck(
    JNIEnv* env, jclass, jstring peer_jid, jstring, jstring call_id, jint error_code,
    jobjectArray tokens, jobjectArray relays, jobject options, jboolean apply_defaults) {
    receive<tl_call_msg_relay_info>(env, "offer ack", [&](auto& ack) {
        ack.record.error_code = error_code;
        // A refusal needs no relays: the server may leave both lists out.
        const bool refused = error_code != 0;
        return ack.options(options, apply_defaults) && ack.header(call_id, peer_jid) &&
               ack.relays(relays, refused) && ack.tokens(tokens, refused);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOfferReceipt(JNIEnv* env, jclass,
                                                                   jstring peer_jid, jstring,
                                                                   jstring call_id) {
    receive<tl_call_msg_offer_receipt>(
        env, "offer receipt", [&](auto& receipt) { return receipt.header(call_id, peer_jid); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOfferAccept(
    JNIEnv* env, jclass, jstring peer_jid, jstring, jstring call_id, jstring, jint rate,
    jobjectArray endpoints, jintArray priorities, jbyteArray p2p_key, jbyteArray srtp_key,
    jbyteArray relay, jint latency) {
    receive<tl_call_msg_accept>(env, "offer accept", [&](auto& accept) {
        accept.record.audio_caps = audio_cap_of(rate);
        return accept.header(call_id, peer_jid) && accept.candidates(endpoints, priorities) &&
               accept.p2p_key(p2p_key) && accept.srtp_key(srtp_key) &&
               (!relay || accept.elected_relay(relay, latency));
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOfferPreAccept(JNIEnv* env, jclass,
                                                                     jstring peer_jid, jstring,
                                                                     jstring call_id, jstring,
                                                                     jint rate,
                                                                     jbyteArray srtp_key) {
    receive<tl_call_msg_preaccept>(env, "offer accept", [&](auto& preaccept) {
        preaccept.record.audio_caps = audio_cap_of(rate);
        return preaccept.header(call_id, peer_jid) && preaccept.srtp_key(srtp_key);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallOfferReject(JNIEnv* env, jclass,
                                                                  jstring peer_jid, jstring,
                                                                  jstring call_id, jstring reason) {
    receive<tl_call_msg_reject>(env, "offer reject", [&](auto& reject) {
        return reject.header(call_id, peer_jid) && reject.reason(reason);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallTerminate(JNIEnv* env, jclass,
                                                                jstring peer_jid, jstring,
                                                                jstring call_id) {
    receive<tl_call_msg_terminate>(
        env, "terminate", [&](auto& terminate) { return terminate.header(call_id, peer_jid); });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallTransport(JNIEnv* env, jclass,
                                                                jstring peer_jid, jstring,
                                                                jstring call_id,
                                                                jobjectArray endpoints,
                                                                jintArray priorities) {
    receive<tl_call_msg_transport>(env, "transport", [&](auto& transport) {
        return transport.header(call_id, peer_jid) &&
               transport.logged_as("offer").candidates(endpoints, priorities);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallRelayLatency(JNIEnv* env, jclass,
                                                                   jstring peer_jid, jstring,
                                                                   jstring call_id,
                                                                   jobjectArray relays,
                                                                   jintArray latencies) {
    receive<tl_call_msg_relay_latency>(env, "relay latency", [&](auto& report) {
        return report.header(call_id, peer_jid) && report.latencies(relays, latencies);
    });
}

JNIEXPORT void Java_com_talvoryn_Voip_nativeHandleCallRelayElection(JNIEnv* env, jclass,
                                                                    jstring peer_jid, jstring,
                                                                    jstring call_id,
                                                                    jbyteArray relay,
                                                                    jint latency) {
    receive<tl_call_msg_relay_election>(env, "relay election", [&](auto& election) {
        return election.header(call_id, peer_jid) && election.elected_relay(relay, latency);
    });
}

}  // extern "C"
