// Connectivity checks. A pair has succeeded, for this side, once a request sent on it is answered;
// nothing is nominated, and each side sends on the best pair that it has found to work.

#include <algorithm>

#include "framework/base/log.h"
#include "transport/state.h"

namespace tp_p2p {
namespace {

using Pair = tp_p2p_cand_pair;

constexpr auto kCheckTimeout = 500ms;
constexpr int kMaxCheckAttempts = 20;
constexpr int32_t kPeerReflexivePriority = 1;

void log_check(const Pair& pair, const char* kind, const char* arrow, const Tid& tid) {
    pj_log(4, kSender, "P2P Negotiation %s: %s %s %s (tid: %s)", kind,
           AddressText(pair.local->address).c_str(), arrow,
           AddressText(pair.remote->address).c_str(), TidText(tid).c_str());
}

pj_status_t send_msg(const tl_transport_p2p& tp, const Pair& pair,
                     const tp_p2p_check_msg& message) {
    const pj_status_t status = pair.local->conn->socket->sendto(
        build_check_msg(message, tp.local_key), pair.remote->address);
    if (status != PJ_SUCCESS) {
        pj_log(1, kSender, "sendto error: %d (%s)", status, StatusText(status).c_str());
    }
    return status;
}

pj_status_t send_request(const tl_transport_p2p& tp, Pair& pair) {
    const Tid tid = random_tid();
    if (const pj_status_t status = send_msg(tp, pair, {kCheckRequest, tid})) {
        pj_log(1, kSender, "Error: send_msg failed during send_request");
        return status;
    }
    pair.tids[pair.tid_next] = tid;
    pair.tid_next = (pair.tid_next + 1) % pair.tids.size();

    pj_log(4, kSender, "P2P Negotiation Request: %s -> %s (tid: %s, attempt: %d)",
           AddressText(pair.local->address).c_str(), AddressText(pair.remote->address).c_str(),
           TidText(tid).c_str(), pair.attempts);
    return PJ_SUCCESS;
}

/// Checks the best pair that is due and can be sent to, and says whether there was one. A request
/// that cannot be sent times out like any other.
bool check_first(tl_transport_p2p& tp, pj_timestamp now, bool (*is_due)(const Pair&)) {
    for (size_t index = 0; index < tp.pairs.size(); ++index) {
        Pair& pair = tp.pairs[index];
        if (!is_due(pair)) continue;

        pair.state = Pair::kInProgress;
        pair.last_check = now;
        if (send_request(tp, pair) == PJ_SUCCESS) {
            pair.triggered = false;
            return true;
        }
        pj_log(1, kSender, "send_request for cand_pair %zu failed", index);
    }
    return false;
}

/// Says whether a pair has failed through it.
bool time_out_requests(tl_transport_p2p& tp, pj_timestamp now) {
    bool any_failed = false;
    for (size_t index = 0; index < tp.pairs.size(); ++index) {
        Pair& pair = tp.pairs[index];
        if (pair.state != Pair::kInProgress || now - pair.last_check < kCheckTimeout) continue;

        pair.state = Pair::kWaiting;
        pair.last_check = now;
        if (++pair.attempts >= kMaxCheckAttempts) {
            pair.state = Pair::kFailed;
            any_failed = true;
            pj_log(4, kSender, "Candidate pair %zu failed", index);
        }
    }
    return any_failed;
}

/// A signed request from an unknown address is the peer's all the same: from behind a NAT, or ahead
/// of the signaling that names the address.
int pair_for_request(tl_transport_p2p& tp, const pj_sockaddr_in& source) {
    const int known = find_pair_locked(tp, source);
    if (known != kNone) return known;

    pj_log(1, kSender, "Error: Could not find candidate pair for incoming request\n");
    pj_log(4, kSender, "Peer reflexive address found (or an early request), addr: %s\n",
           AddressText(source).c_str());
    const tp_p2p_cand reflexive{source, kPeerReflexivePriority};
    add_remote_cands_locked(tp, {&reflexive, 1});
    return find_pair_locked(tp, source);
}

/// Whether the request is the peer's own, from where the peer sent it.
bool handle_request(tl_transport_p2p& tp, const Tid& tid, const pj_sockaddr_in& source) {
    if (tp.answered_requests.is_replay(tid, source)) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kReplayedRequest)) {
            pj_log(1, kSender, "Error: Ignoring a request answered before, from %s (tid: %s)",
                   AddressText(source).c_str(), TidText(tid).c_str());
        }
        return false;
    }
    const int index = pair_for_request(tp, source);
    if (index == kNone) {
        pj_log(1, kSender, "Error: could not lookup peer-reflexive candidate after adding\n");
        return true;
    }
    Pair& pair = tp.pairs[index];
    log_check(pair, "Request", "<-", tid);

    if (const pj_status_t status = send_msg(tp, pair, {kCheckResponse, tid})) {
        pj_log(1, kSender, "send_msg failed during send_response");
        pj_log(1, kSender, "Response failed: %d", status);
        return true;
    }
    log_check(pair, "Response", "->", tid);
    tp.answered_requests.remember(tid, source);
    if (pair.state != Pair::kSucceeded) pair.triggered = true;
    return true;
}

/// Whether the response answers a request of this side's.
bool handle_response(tl_transport_p2p& tp, const Tid& tid, const pj_sockaddr_in& source) {
    const int index = find_pair_locked(tp, source);
    if (index == kNone) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kNoPairForResponse)) {
            pj_log(1, kSender,
                   "Error: Could not find candidate pair for incoming response: error: %d, "
                   "doing nothing\n",
                   index);
        }
        return false;
    }
    Pair& pair = tp.pairs[index];
    const auto request = std::find(pair.tids.begin(), pair.tids.end(), tid);
    if (request == pair.tids.end()) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kUnmatchedResponse)) {
            pj_log(1, kSender, "Error: Incoming response for unmatched tid: %s",
                   TidText(tid).c_str());
        }
        return false;
    }
    request->reset();
    log_check(pair, "Response", "<-", tid);

    pair.state = Pair::kSucceeded;
    // The peer's request may have crossed this side's: it is answered, and the pair needs no more.
    pair.triggered = false;
    pj_log(5, kSender, "Successful candidate pair: %d", index);
    if (tp.active_pair != kNone && tp.active_pair <= index) return true;

    tp.active_pair = index;
    publish_route_locked(tp);
    pj_log(4, kSender, "Highest priority successful cand pair: %d", index);
    tp.events.post_callback_event(TP_P2P_EVENT_NEGOTIATION_SUCCESS);
    return true;
}

void log_malformed(tl_transport_p2p& tp, RxFault fault, size_t size) {
    if (!tp.rx_faults.is_worth_a_line(fault)) return;
    switch (fault) {
        case RxFault::kShortCheck:
            pj_log(1, kSender, "Error: Incoming peer msg of insufficient size: %zu, dropping\n",
                   size);
            return;
        case RxFault::kNoCookie:
            pj_log(1, kSender, "Error: Dropping incoming message (no magic cookie)");
            return;
        case RxFault::kNoIntegrity:
            pj_log(1, kSender, "Error: Dropping incoming message (no msg integrity attr found)\n");
            return;
        case RxFault::kIntegrityLength:
            pj_log(1, kSender,
                   "Error: Dropping incoming message (incorrect msg integrity length)\n");
            return;
        default: pj_log(1, kSender, "Error: Dropping incoming message (integrity check failed)\n");
    }
}

}  // namespace

void run_checks_locked(tl_transport_p2p& tp, pj_timestamp now) {
    if (!tp.p2p_enabled || !tp.media_started || tp.encode_paused || tp.decode_paused) return;

    if (!check_first(tp, now, [](const Pair& pair) { return pair.triggered; })) {
        check_first(tp, now, [](const Pair& pair) { return pair.state == Pair::kWaiting; });
    }
    const auto has_failed = [](const Pair& pair) { return pair.state == Pair::kFailed; };
    if (time_out_requests(tp, now) && std::ranges::all_of(tp.pairs, has_failed)) {
        tp.events.post_callback_event(TP_P2P_EVENT_NEGOTIATION_FAILED);
    }
}

bool handle_check_msg_locked(tl_transport_p2p& tp, std::span<const uint8_t> datagram,
                             const pj_sockaddr_in& source) {
    if (!tp.p2p_enabled || !tp.remote_key) return false;
    const auto parsed = parse_check_msg(datagram, *tp.remote_key);
    if (const auto* fault = std::get_if<RxFault>(&parsed)) {
        log_malformed(tp, *fault, datagram.size());
        return false;
    }
    const auto& message = std::get<tp_p2p_check_msg>(parsed);
    switch (message.type) {
        case kCheckRequest: return handle_request(tp, message.tid, source);
        case kCheckResponse: return handle_response(tp, message.tid, source);
        default:
            if (tp.rx_faults.is_worth_a_line(RxFault::kUnknownCheckType)) {
                pj_log(1, kSender, "Error: Received an unknown p2p message type: %d", message.type);
            }
            return false;
    }
}

}  // namespace tp_p2p
