#include "call/signaling.h"

#include "call/action_log.h"
#include "call/call_result.h"
#include "call/call_transport.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/teardown.h"
#include "call/wiped.h"
#include "protocol/helpers.h"

namespace tl_call {
namespace {

/// Runs the handler on a checked copy of the record.
template <typename Record>
pj_status_t handle(tl_call_record* call, RecordBytes bytes,
                   pj_status_t (*handler)(tl_call_record*, const Record&)) {
    auto record = tl_call_read_msg<Record>(bytes);
    const WipeOnExit wiped{record};
    return record ? handler(call, *record) : refuse_malformed(Record::kType, bytes);
}

/// The call's transport; null, after a line in the log, while there is none.
tl_transport_p2p* transport_of(const tl_call_record* call, const char* received) {
    if (call && call->p2p_transport) return call->p2p_transport;
    CALL_LOG(1, "Error: Received %s, but no P2P transport\n", received);
    return nullptr;
}

pj_status_t on_terminate(tl_call_record* call, const tl_call_msg_terminate& /*terminate*/) {
    if (!call) {
        CALL_LOG(4, "Received terminate for a non-existing call\n");
        return TL_CALL_EMSGIGNORED;
    }
    CALL_LOG(4, "Received call terminate, ending the call");
    post_event(*call, TL_CALL_EVENT_TERMINATE_RECEIVED);
    end_call(*call);
    return PJ_SUCCESS;
}

pj_status_t on_candidates(tl_call_record* call, const tl_call_msg_transport& record) {
    tl_transport_p2p* transport = transport_of(call, "remote candidate");
    if (!transport) return TL_CALL_EADDRTOOEARLY;
    CALL_LOG(4, "More remote candidates, count: %d", record.cands.count);
    add_remote_candidates(transport, record.cands);
    return PJ_SUCCESS;
}

pj_status_t on_relay_latency(tl_call_record* call, const tl_call_msg_relay_latency& record) {
    tl_transport_p2p* transport = transport_of(call, "relay latency info");
    if (!transport) return TL_CALL_EADDRTOOEARLY;
    CALL_LOG(4, "Relay latency info from caller, count: %d", record.latencies.count);
    tl_call_list<tp_p2p_relay_latency> latencies{};
    for (const tl_call_relay_latency_entry& entry : record.latencies.used()) {
        latencies.add({tl_call_sockaddr_from_ipv4(entry.ip, entry.port), entry.latency});
    }
    tl_transport_p2p_set_peer_relay_latency(transport, latencies.used());
    return PJ_SUCCESS;
}

pj_status_t on_relay_election(tl_call_record* call, const tl_call_msg_relay_election& record) {
    if (!transport_of(call, "relay election")) return TL_CALL_EADDRTOOEARLY;
    CALL_LOG(4, "Relay election info from callee");
    set_elected_relay(*call, record.relay_ip, record.relay_port, record.relay_latency);
    return PJ_SUCCESS;
}

pj_status_t ignore(tl_call_msg_type type) {
    CALL_LOG(1, "Received message type: %d, ignoring", type);
    return TL_CALL_EUNKNOWN;
}

pj_status_t handle_incoming_caller_msg(tl_call_record& call, tl_call_msg_type type,
                                       RecordBytes bytes) {
    switch (type) {
        case TL_CALL_MSG_RELAY_INFO: return on_relay_info(call, bytes);
        case TL_CALL_MSG_OFFER_RECEIPT: return on_offer_receipt(call);
        case TL_CALL_MSG_PREACCEPT:
            return handle<tl_call_msg_preaccept>(&call, bytes, [](auto* it, const auto& record) {
                return on_preaccept(*it, record);
            });
        case TL_CALL_MSG_ACCEPT: return on_accept(call, bytes);
        case TL_CALL_MSG_REJECT: return on_reject(call, bytes);
        case TL_CALL_MSG_TERMINATE: return handle(&call, bytes, on_terminate);
        case TL_CALL_MSG_TRANSPORT: return handle(&call, bytes, on_candidates);
        case TL_CALL_MSG_RELAY_ELECTION: return handle(&call, bytes, on_relay_election);
        default: return ignore(type);
    }
}

/// Also for what arrives while there is no call.
pj_status_t handle_incoming_callee_msg(tl_call_record* call, tl_call_msg_type type,
                                       RecordBytes bytes) {
    switch (type) {
        case TL_CALL_MSG_TERMINATE: return handle(call, bytes, on_terminate);
        case TL_CALL_MSG_TRANSPORT: return handle(call, bytes, on_candidates);
        case TL_CALL_MSG_RELAY_LATENCY: return handle(call, bytes, on_relay_latency);
        default: return ignore(type);
    }
}

void log_received(RecordBytes bytes) {
    CALL_LOG(4, "Received signaling msg of length: %zu", bytes.size());
}

bool has_id_of(const tl_call_record& call, const tl_call_msg_hdr& header) {
    if (text_of(header.call_id) == text_of(call.call_id)) return true;
    if (call.is_caller) {
        CALL_LOG(4, "Message with call_id: %.*s, existing: %.*s, rejecting",
                 int{sizeof(tl_call_id)}, header.call_id.data(), int{sizeof(tl_call_id)},
                 call.call_id.data());
    }
    return false;
}

/// The offer is checked whole before it may touch a running call.
pj_status_t route_offer(tl_call_record* call, RecordBytes bytes) {
    auto offer = read_exactly<tl_call_msg_offer>(bytes);
    const WipeOnExit wiped{offer};
    if (!offer) {
        CALL_LOG(1, "Error: handle_incoming_callee_msg failed, invalid length: %zu", bytes.size());
        return PJ_EINVAL;
    }
    if (!call) return handle_offer(*offer);
    if (!has_id_of(*call, offer->hdr)) return handle_new_offer_during_call(*call, *offer);
    if (call->is_caller) {
        log_received(bytes);
        CALL_LOG(4, "Received a reflected offer, rejecting the call");
        send_reject(*call, kRejectBusy, offer->hdr.peer_jid, offer->hdr.call_id);
    } else {
        CALL_LOG(1, "Error: received a duplicate offer, dropping");
    }
    return TL_CALL_EALREADYSTARTED;
}

/// The other types may be the server's, under any name.
bool only_the_peer_sends(tl_call_msg_type type) {
    return type == TL_CALL_MSG_ACCEPT || type == TL_CALL_MSG_PREACCEPT ||
           type == TL_CALL_MSG_TERMINATE || type == TL_CALL_MSG_TRANSPORT ||
           type == TL_CALL_MSG_RELAY_LATENCY || type == TL_CALL_MSG_RELAY_ELECTION;
}

bool belongs_to(const tl_call_record& call, const tl_call_msg_hdr& header) {
    if (!has_id_of(call, header)) return false;
    const std::string_view sender = text_of(header.peer_jid);
    if (only_the_peer_sends(header.type) && !sender.empty() && sender != text_of(call.peer_jid)) {
        CALL_LOG(2, "Message from %s, who is not the peer, rejecting",
                 printable(header.peer_jid).c_str());
        return false;
    }
    return true;
}

pj_status_t route(tl_call_record* call, RecordBytes bytes) {
    const auto header = tl_call_read_msg<tl_call_msg_hdr>(bytes);
    if (!header) {
        CALL_LOG(1, "Incoming message too small: %zu\n", bytes.size());
        return PJ_ETOOSMALL;
    }
    if (call && call->setting_up && header->type != TL_CALL_MSG_TERMINATE) return PJ_EBUSY;

    if (!call && header->type == TL_CALL_MSG_OFFER) action_log_clear();
    action_log_record("rcv", header->type);
    if (header->type == TL_CALL_MSG_OFFER) return route_offer(call, bytes);
    if (!call) return handle_incoming_callee_msg(nullptr, header->type, bytes);
    if (!belongs_to(*call, *header)) return TL_CALL_EALREADYSTARTED;

    log_received(bytes);
    return call->is_caller ? handle_incoming_caller_msg(*call, header->type, bytes)
                           : handle_incoming_callee_msg(call, header->type, bytes);
}

}  // namespace

pj_status_t refuse_malformed(tl_call_msg_type type, RecordBytes bytes) {
    CALL_LOG(1, "Error: malformed %s, length: %zu", tl_call_msg_type_name(type), bytes.size());
    return PJ_EINVAL;
}

}  // namespace tl_call

pj_status_t tl_call_handle_incoming_signaling_msg(std::span<const uint8_t> record) {
    using namespace tl_call;
    if (const pj_status_t status = voip_init()) return status;
    const ApiCall api;
    if (!api) return api.status();
    const Trace trace{"tl_call_handle_incoming_signaling_msg"};
    if (record.empty()) {
        CALL_LOG(1, "Error: null string in signaling msg");
        return PJ_EINVAL;
    }
    return route(api.call(), record);
}
