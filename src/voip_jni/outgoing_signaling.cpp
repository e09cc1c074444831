// The records that call control sends, as calls of the app's VoipSignalingCallback.

#include <algorithm>

#include "runtime/log.h"
#include "voip_jni/app_object.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/conversions.h"

namespace {

void add_key(Arguments& arguments, std::span<const uint8_t> field, int32_t length) {
    const size_t used = std::min<size_t>(std::max(length, 0), field.size());
    arguments.add(new_byte_array(arguments.env(), field.first(used)));
}

void add_candidates(Arguments& arguments, const tl_call_cand_list& candidates) {
    arguments.add(CandidatesToEndpointArray(arguments.env(), candidates));
    arguments.add(CandidatesToPriorityArray(arguments.env(), candidates));
}

void add_codec(Arguments& arguments, tl_call_audio_caps caps) {
    arguments.add(new_java_string(arguments.env(), "opus"));
    arguments.add_int(highest_rate_of(caps));
}

void add_reason(Arguments& arguments, const tl_call_reason& reason) {
    if (text_of(reason).empty()) return arguments.add_null();
    arguments.add(new_java_string(arguments.env(), text_of(reason)));
}

// What follows the call id and the peer id, for each record.

void add_body(Arguments& arguments, const tl_call_msg_offer& offer) {
    arguments.add_boolean((offer.audio_caps & TL_CALL_AUDIO_CAP_16000) != 0);
    add_candidates(arguments, offer.cands);
    add_key(arguments, offer.p2p_key, offer.p2p_key_len);
    add_key(arguments, offer.key, offer.key_len);
}

void add_body(Arguments& arguments, const tl_call_msg_accept& accept) {
    add_codec(arguments, accept.audio_caps);
    add_candidates(arguments, accept.cands);
    add_key(arguments, accept.p2p_key, accept.p2p_key_len);
    add_key(arguments, accept.key, accept.key_len);
    if (accept.relay_ip == 0 && accept.relay_port == 0) {
        arguments.add_null();
    } else {
        arguments.add(NewEndpointByteArray(arguments.env(), accept.relay_ip, accept.relay_port));
    }
    arguments.add_int(accept.relay_latency);
}

void add_body(Arguments& arguments, const tl_call_msg_preaccept& preaccept) {
    add_codec(arguments, preaccept.audio_caps);
    add_key(arguments, preaccept.key, preaccept.key_len);
}

void add_body(Arguments& arguments, const tl_call_msg_reject& reject) {
    add_reason(arguments, reject.reason);
}

void add_body(Arguments& arguments, const tl_call_msg_terminate& terminate) {
    add_reason(arguments, terminate.reason);
}

void add_body(Arguments& arguments, const tl_call_msg_transport& transport) {
    add_candidates(arguments, transport.cands);
}

void add_body(Arguments& arguments, const tl_call_msg_relay_latency& record) {
    arguments.add(LatenciesToEndpointArray(arguments.env(), record.latencies));
    arguments.add(LatenciesToLatencyArray(arguments.env(), record.latencies));
}

void add_body(Arguments& arguments, const tl_call_msg_relay_election& election) {
    arguments.add(NewEndpointByteArray(arguments.env(), election.relay_ip, election.relay_port));
    arguments.add_int(election.relay_latency);
}

template <typename Record>
bool add_record(Arguments& arguments, std::span<const uint8_t> bytes) {
    const auto record = tl_call_read_msg<Record>(bytes);
    if (!record) return false;
    arguments.add(new_java_string(arguments.env(), text_of(record->hdr.call_id)));
    arguments.add(new_java_string(arguments.env(), text_of(record->hdr.peer_jid)));
    add_body(arguments, *record);
    return true;
}

struct SignalingMethod {
    tl_call_msg_type type;
    bool (*add_record)(Arguments&, std::span<const uint8_t>);
    const char* name;
    const char* signature;
};

template <typename Record>
constexpr SignalingMethod method_for(const char* name, const char* signature) {
    return {Record::kType, add_record<Record>, name, signature};
}

#define STRING "Ljava/lang/String;"
#define SIGNATURE(rest) "(" STRING STRING rest ")V"
constexpr SignalingMethod kSignalingMethods[] = {
    method_for<tl_call_msg_offer>("sendOffer", SIGNATURE("Z[[B[I[B[B")),
    method_for<tl_call_msg_accept>("sendAccept", SIGNATURE(STRING "I[[B[I[B[B[BI")),
    method_for<tl_call_msg_reject>("sendReject", SIGNATURE(STRING)),
    method_for<tl_call_msg_terminate>("sendTerminate", SIGNATURE(STRING)),
    method_for<tl_call_msg_transport>("sendTransport", SIGNATURE("[[B[I")),
    method_for<tl_call_msg_relay_latency>("sendRelayLatencies", SIGNATURE("[[B[I")),
    method_for<tl_call_msg_relay_election>("sendRelayElection", SIGNATURE("[BI")),
    method_for<tl_call_msg_preaccept>("sendPreAccept", SIGNATURE(STRING "I[B")),
};
#undef SIGNATURE
#undef STRING

}  // namespace

int DispatchVoipSignaling(std::span<const uint8_t> record, void* app_object) {
    const AppObject app(app_object);
    if (!app) return 0;
    const auto type = record.empty() ? TL_CALL_MSG_NONE : tl_call_msg_type{record.front()};
    tl_log_d_env(app.env(), "voip signaling: header->type = %d", type);

    const auto* method = std::ranges::find(kSignalingMethods, type, &SignalingMethod::type);
    if (method == std::end(kSignalingMethods)) {
        tl_log_e_env(app.env(), "unknown signaling callback type: %d", type);
        return 0;
    }
    tl_log_i_env(app.env(), "voip signaling: %s", method->name);

    Arguments arguments(app.env());
    if (method->add_record(arguments, record)) {
        app.notify(method->name, method->signature, arguments);
    }
    return 0;
}
