// Relays. Both sides bind to all of them and learn a latency from each answer. The caller reports
// its latencies; the called side elects the relay with the least sum and reports that.

#include <arpa/inet.h>

#include <algorithm>

#include "framework/base/log.h"
#include "protocol/helpers.h"
#include "transport/state.h"

using namespace tp_p2p;

namespace {

constexpr int kMaxBindTries = 8;
constexpr int kCopiesPerBind = 2;
constexpr int64_t kBindIntervalMs = 4000;

/// A firewall that blocks the relays' own ports often lets STUN's through.
constexpr uint16_t kStunPort = 3478;
constexpr int kTriesBeforeStunPort = 3;

/// After this much silence the relay, or a NAT on the way, may have forgotten the binding.
constexpr auto kBindingLifetime = 60'000ms;

/// Taken off a latency for each reset, so that one measured on the present network beats the old.
constexpr uint64_t kGenerationBonusMs = 100'000;

// Binding.

Tid make_relay_tid(tp_p2p_relay& relay) {
    relay.answered = false;
    if (relay.bind_tries == 0) {
        relay.tid = random_tid();
        relay.tid[0] = relay.tid[1] = 0;
    } else {
        tl_call_increment_be(relay.tid);
    }
    return relay.tid;
}

pj_status_t send_to_relay(tl_transport_p2p& tp, tp_p2p_relay& relay, MessageType type, int copies) {
    BindBuffer buffer;
    const auto message =
        build_bind_msg({type, make_relay_tid(relay), tp.is_caller, relay.token.bytes()}, buffer);
    for (int copy = 0; copy < copies; ++copy) {
        if (const pj_status_t status = tp.conn.socket->sendto(message, relay.address))
            return status;
    }
    return PJ_SUCCESS;
}

/// A wall clock that has been set back must not hold the next try up until it has caught up.
bool is_bind_due(const tp_p2p_relay& relay, pj_time_val now) {
    if (!relay.last_bind) return true;
    const int64_t elapsed_ms = now.total_msec() - relay.last_bind->total_msec();
    return elapsed_ms >= kBindIntervalMs || elapsed_ms < 0;
}

void relay_bind(tl_transport_p2p& tp, int index, bool forced) {
    tp_p2p_relay& relay = tp.relays[index];
    if (!tp.conn.socket || relay.bound || relay.bind_tries >= kMaxBindTries) return;

    const pj_time_val now = pj_gettimeofday();
    if (!forced && !is_bind_due(relay, now)) return;

    if (const pj_status_t status = send_to_relay(tp, relay, kBindRequest, kCopiesPerBind)) {
        pj_log(1, kSender, "sendto error for relay bind %d: %d (%s)", index, status,
               StatusText(status).c_str());
        return;
    }
    pj_log(4, kSender, "Bind request sent for relay: %d", index);
    ++relay.bind_tries;
    relay.last_bind = now;
}

void relay_bind_all(tl_transport_p2p& tp) {
    if (!tp.relay_enabled) return;
    for (int index = 0; index < std::ssize(tp.relays); ++index) relay_bind(tp, index, false);
}

void bind_anew(tl_transport_p2p& tp, int index) {
    tp.relays[index].bound = false;
    tp.relays[index].bind_tries = 0;
    relay_bind(tp, index, true);
}

/// Follows the peer, who has reached this relay on another port.
void move_to_port(tl_transport_p2p& tp, int index, const pj_sockaddr_in& address) {
    tp.relays[index].address.sin_port = address.sin_port;
    bind_anew(tp, index);
}

void for_relays_on_host(const tl_transport_p2p& tp, const pj_sockaddr_in& address, auto visit) {
    for (int index = 0; index < std::ssize(tp.relays); ++index) {
        if (tp.relays[index].address.sin_addr == address.sin_addr) visit(index);
    }
}

tl_call_relay_token usable_token(std::span<const tl_call_relay_token> tokens, size_t relay_index) {
    const size_t index = tokens.size() == 1 ? 0 : relay_index;
    const int32_t length = index < tokens.size() ? tokens[index].length : 0;
    if (length <= 0) {
        pj_log(1, kSender, "Error: zero relay token length");
        return {};
    }
    if (length > int32_t{TL_CALL_MAX_TOKEN_LEN}) {
        pj_log(1, kSender, "Error: relay token too long: %d", length);
        return {};
    }
    return tokens[index];
}

// Electing.

/// What an election has to tell call control, in this order.
using ElectionEvents = std::array<std::optional<tp_p2p_cbq_entry>, 2>;

void use_relay(tl_transport_p2p& tp, int index, int32_t rtt) {
    tp.elected_relay = index;
    tp.elected_rtt = rtt;
    tp.relay_dest = tp.relays[index].address;
    publish_route_locked(tp);
    rebind_if_silent_locked(tp, index);
}

/// Gives the event that says so, unless media could go through a relay before.
std::optional<tp_p2p_cbq_entry> activate_relay(tl_transport_p2p& tp) {
    if (std::exchange(tp.udp_relay_active, true)) return std::nullopt;
    publish_route_locked(tp);
    pj_log(4, kSender, "Relay UDP active");
    return TP_P2P_EVENT_RELAY_ACTIVE;
}

/// Nothing for a relay that cannot be elected.
std::optional<int32_t> rtt_sum(const tp_p2p_relay& relay) {
    if (!relay.bound || !relay.peer_latency || relay.failed) return std::nullopt;
    return std::clamp<int64_t>(int64_t{relay.latency} + *relay.peer_latency, INT32_MIN, INT32_MAX);
}

ElectionEvents elect_relay(tl_transport_p2p& tp) {
    if (tp.is_caller) return {};
    int winner = kNone;
    int32_t least = 0;
    for (int index = 0; index < std::ssize(tp.relays); ++index) {
        const std::optional<int32_t> sum = rtt_sum(tp.relays[index]);
        if (sum && (winner == kNone || *sum < least)) {
            winner = index;
            least = *sum;
        }
    }
    if (winner == kNone || (winner == tp.elected_relay && least == tp.elected_rtt)) return {};

    pj_log(4, kSender, "Min latency relay idx: %d, RTT: %dms", winner, least);
    use_relay(tp, winner, least);
    const tp_p2p_relay_latency election{tp.relay_dest, least};
    return {tp_p2p_cbq_entry(TP_P2P_EVENT_RELAY_ELECTION, election), activate_relay(tp)};
}

void elect_and_queue_events(tl_transport_p2p& tp) {
    for (const auto& event : elect_relay(tp)) {
        if (event) tp.events.post_callback_event(*event);
    }
}

void take_peer_latency(tl_transport_p2p& tp, const tp_p2p_relay_latency& entry) {
    const auto take = [&](int index) {
        tp.relays[index].peer_latency = entry.latency_ms;
        tp.relays[index].failed = false;
    };
    if (const int index = find_relay_locked(tp, entry.address); index != kNone) {
        take(index);
        pj_log(4, kSender, "Peer relay latency for relay idx %d: %dms", index, entry.latency_ms);
        return;
    }
    for_relays_on_host(tp, entry.address, [&](int index) {
        take(index);
        pj_log(4, kSender, "Peer relay latency for relay idx %d: %dms (updated port %d)", index,
               entry.latency_ms, pj_sockaddr_get_port(entry.address));
        if (!tp.stun_port_fallback) move_to_port(tp, index, entry.address);
    });
}

struct NamedRelay {
    int index = kNone;
    bool moved = false;  ///< to the peer's port, where it is taken to be usable before it answers
};

NamedRelay relay_named_by_peer(tl_transport_p2p& tp, const pj_sockaddr_in& address) {
    NamedRelay named;
    for_relays_on_host(tp, address, [&](int index) {
        if (tp.relays[index].address == address) named.index = index;
    });
    if (named.index != kNone) return named;

    for_relays_on_host(tp, address, [&](int index) {
        move_to_port(tp, index, address);
        pj_log(4, kSender, "Relay election received for idx %d, (updated port %d)", index,
               pj_sockaddr_get_port(address));
        named = {index, true};
    });
    return named;
}

/// Elections may arrive out of order, so a worse one is taken for an older one, except when the
/// relay in use has died: a failover can only lead to a worse relay.
bool is_outdated(const tl_transport_p2p& tp, int32_t rtt) {
    if (tp.elected_relay == kNone) return false;
    if (static_cast<uint32_t>(rtt) <= static_cast<uint32_t>(tp.elected_rtt)) return false;

    const pj_timestamp last_rx = tp.relays[tp.elected_relay].last_rx;
    const bool relay_died = tp.active_pair == kNone && last_rx != kNever &&
                            pj_get_timestamp() - last_rx >= kSilenceLimit;
    return !relay_died;
}

void take_first_response(tl_transport_p2p& tp, int index, uint64_t server_time_ms) {
    tp_p2p_relay& relay = tp.relays[index];
    // Unsigned, so that it wraps: a relay's clock may show anything.
    const uint64_t latency = server_time_ms - relay.last_bind->total_msec();
    pj_log(4, kSender, "Relay latency for relay idx %d: %dms", index,
           static_cast<int32_t>(latency));
    relay.latency = static_cast<int32_t>(latency - tp.generation * kGenerationBonusMs);
    relay.bound = true;

    if (!tp.is_caller) {
        relay.failed = false;
        elect_and_queue_events(tp);
    }
}

}  // namespace

int tp_p2p::find_relay_locked(const tl_transport_p2p& tp, const pj_sockaddr_in& address) {
    return index_where(tp.relays, [&](auto& relay) { return relay.address == address; });
}

bool tp_p2p::relay_upkeep_locked(tl_transport_p2p& tp) {
    if (tp.relays.empty()) return false;
    const auto has_tried = [](int tries) {
        return [tries](const tp_p2p_relay& relay) { return relay.bind_tries >= tries; };
    };
    const bool none_bound = std::ranges::none_of(tp.relays, &tp_p2p_relay::bound);

    if (none_bound && !tp.stun_port_fallback &&
        std::ranges::any_of(tp.relays, has_tried(kTriesBeforeStunPort))) {
        pj_log(4, kSender, "Falling back to using STUN port on relays");
        for (tp_p2p_relay& relay : tp.relays) relay.address.sin_port = htons(kStunPort);
        tp.stun_port_fallback = true;
    }
    relay_bind_all(tp);

    return none_bound && std::ranges::all_of(tp.relays, has_tried(kMaxBindTries)) &&
           !std::exchange(tp.binds_failed_posted, true);
}

void tp_p2p::handle_relay_msg_locked(tl_transport_p2p& tp, int index,
                                     std::span<const uint8_t> datagram) {
    tp_p2p_relay& relay = tp.relays[index];
    const std::optional<tp_p2p_relay_bind_resp> response = parse_bind_response(datagram);
    if (!response) {
        const uint16_t type = message_type(datagram);
        if (type != kBindResponse && tp.rx_faults.is_worth_a_line(RxFault::kUnknownRelayMsg)) {
            pj_log(2, kSender, "Unknown STUN msg type: 0x%x", type);
        }
        return;
    }
    // Anyone can send from a relay's address, but only the relay has seen the latest request.
    // An answer to an earlier one is no use either: it cannot be timed against the latest.
    if (!relay.last_bind || response->tid != relay.tid) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kUnmatchedBindResponse)) {
            pj_log(2, kSender, "Ignoring a bind response for relay %d with an unknown tid: %s",
                   index, TidText(response->tid).c_str());
        }
        return;
    }
    // The relay answers each copy of a request alike; anyone who saw the request can answer too.
    if (std::exchange(relay.answered, true)) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kRepeatedBindResponse)) {
            pj_log(4, kSender, "Ignoring another bind response for relay %d (tid: %s)", index,
                   TidText(response->tid).c_str());
        }
        return;
    }

    relay.last_rx = pj_get_timestamp();
    pj_log(4, kSender, "Server reflexive addr %s (relay %d), server_ts: %llu",
           AddressText(response->mapped_address).c_str(), index,
           static_cast<unsigned long long>(response->server_time_ms));
    if (const auto* added = add_local_candidate_locked(tp, response->mapped_address, nullptr)) {
        tp.events.post_callback_event({TP_P2P_EVENT_SRFLX_CAND, *added});
    }
    if (!relay.bound) take_first_response(tp, index, response->server_time_ms);
    // Once, but a report that found the event queue full goes with the next answer.
    if (tp.is_caller && !relay.latency_reported) {
        const tp_p2p_relay_latency report{relay.address, relay.latency};
        relay.latency_reported =
            tp.events.post_callback_event({TP_P2P_EVENT_RELAY_LATENCY, report});
    }
}

void tp_p2p::rebind_if_silent_locked(tl_transport_p2p& tp, int index) {
    if (index == kNone || pj_get_timestamp() - tp.relays[index].last_rx < kBindingLifetime) return;
    pj_log(4, kSender, "Rebinding to relay %d", index);
    bind_anew(tp, index);
}

void tp_p2p::fail_over_locked(tl_transport_p2p& tp) {
    pj_log(2, kSender, "Relay %d unresponsive, attempting a failover", tp.elected_relay);
    tp.relays[tp.elected_relay].failed = true;
    elect_and_queue_events(tp);
}

pj_status_t tl_transport_p2p_set_relay_info(tl_transport_p2p* tp,
                                            std::span<const tl_call_relay_addr> relays,
                                            std::span<const tl_call_relay_token> tokens) {
    pj_log(4, kSender, "transport_p2p: setting relay info, num_relays: %zu, num tokens: %zu\n",
           relays.size(), tokens.size());
    const std::scoped_lock lock(tp->list_mutex);
    tp->relays.clear();
    for (size_t index = 0; index < std::min(relays.size(), kMaxRelays); ++index) {
        const auto address = tl_call_sockaddr_from_ipv4(relays[index].ip, relays[index].port);
        pj_log(4, kSender, "Relay transport addr: %s\n", AddressText(address).c_str());
        tp->relays.push_back({.address = address, .token = usable_token(tokens, index)});
    }
    if (tp->elected_relay >= std::ssize(tp->relays)) tp->elected_relay = kNone;
    return PJ_SUCCESS;
}

pj_status_t tl_transport_p2p_set_peer_relay_latency(
    tl_transport_p2p* tp, std::span<const tp_p2p_relay_latency> latencies) {
    const auto share = tp->pool;
    std::unique_lock lock(tp->list_mutex);
    for (const tp_p2p_relay_latency& entry : latencies) take_peer_latency(*tp, entry);
    const ElectionEvents events = elect_relay(*tp);
    lock.unlock();

    for (const auto& event : events) {
        if (event) give_event(*tp, *event);
    }
    return PJ_SUCCESS;
}

pj_status_t tl_transport_p2p_set_elected_relay(tl_transport_p2p* tp,
                                               const tp_p2p_relay_latency& election) {
    const auto share = tp->pool;
    std::unique_lock lock(tp->list_mutex);
    const auto [index, moved] = relay_named_by_peer(*tp, election.address);
    if (index == kNone) return PJ_SUCCESS;
    // When both sides have moved, an election can come before the relay's answer. The one that
    // follows this side's new latency names the same relay, and is the last chance to use it.
    const bool is_repeat = index == tp->elected_relay;
    if (is_repeat && (tp->udp_relay_active || !tp->relays[index].bound)) return PJ_SUCCESS;
    if (!is_repeat && is_outdated(*tp, election.latency_ms)) {
        pj_log(4, kSender, "Ignoring relay election for idx %d (%dms > %dms)", index,
               election.latency_ms, tp->elected_rtt);
        return PJ_EIGNORED;
    }

    pj_log(4, kSender, "Min latency relay idx (from callee): %d, RTT: %dms", index,
           election.latency_ms);
    use_relay(*tp, index, election.latency_ms);
    if (!tp->relays[index].bound && !moved) {
        pj_log(1, kSender, "Error: no bind success yet, but setting relay election");
        return PJ_SUCCESS;
    }
    const auto event = activate_relay(*tp);
    lock.unlock();

    if (event) give_event(*tp, *event);
    return PJ_SUCCESS;
}

pj_status_t relay_unbind(tl_transport_p2p* tp) {
    const std::scoped_lock lock(tp->list_mutex);
    if (!tp->conn.socket) return PJ_SUCCESS;
    for (size_t index = 0; index < tp->relays.size(); ++index) {
        if (const pj_status_t status = send_to_relay(*tp, tp->relays[index], kUnbindRequest, 1)) {
            pj_log(1, kSender, "Relay unbind error: %d", status);
        } else {
            pj_log(4, kSender, "Relay unbind sent for relay: %zu", index);
        }
    }
    return PJ_SUCCESS;
}

bool tl_transport_p2p_has_bound_relay(tl_transport_p2p* tp) {
    const std::scoped_lock lock(tp->list_mutex);
    return std::ranges::any_of(tp->relays, &tp_p2p_relay::bound);
}

pj_sockaddr_in tl_transport_p2p_get_relay_dest(tl_transport_p2p* tp) {
    const std::scoped_lock lock(tp->list_mutex);
    return tp->relay_dest;
}
