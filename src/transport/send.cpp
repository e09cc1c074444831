// The way out: on the active pair if there is one, else through the elected relay. This runs on the
// audio threads, so it copies nothing, allocates nothing and never waits for the list mutex.

#include "framework/base/log.h"
#include "framework/base/random.h"
#include "media/rtcp.h"
#include "transport/state.h"

namespace tp_p2p {
namespace {

constexpr size_t kIpAndUdpHeaderSize = 28;
constexpr size_t kMaxRelayedPacketSize = 1024;
constexpr auto kTxLogInterval = 10'000ms;
constexpr auto kFailoverSilence = 15'000ms;

/// Without a network every packet fails, so only one failure in this many sends is logged.
constexpr unsigned kSendsPerErrorLog = 500;
constinit std::atomic<unsigned> send_count = 0;

/// Sends the packet and its duplicate, if it gets one. PJ_EBUG when a reset has taken the socket.
pj_status_t send_with_resend(tl_transport_p2p& tp, std::span<const uint8_t> packet, Route route,
                             pj_timestamp now) {
    std::shared_lock keep_open(tp.conn.socket_mutex, std::try_to_lock);
    if (!keep_open || !tp.conn.socket) return PJ_EBUG;

    const pj_sockaddr_in destination = route.address();
    if (const pj_status_t status = tp.conn.socket->sendto(packet, destination)) return status;
    if (by_chance(tp.resend_pct)) tp.conn.socket->sendto(packet, destination);
    tp.remote_dest.store(route, std::memory_order_relaxed);

    if (now - tp.last_tx_log.load() < kTxLogInterval) return PJ_SUCCESS;
    tp.last_tx_log = now;
    const AddressText from(tp.conn.socket->local_address());
    const AddressText to(destination);
    keep_open.unlock();
    if (route.pair != kNone) {
        pj_log(4, kSender, "Data Tx to peer: %s -> %s (active idx: %d)", from.c_str(), to.c_str(),
               route.pair);
    } else {
        pj_log(4, kSender, "Data Tx to relay: %s -> %s", from.c_str(), to.c_str());
    }
    return PJ_SUCCESS;
}

void fail_pair(tl_transport_p2p& tp, Route route, pj_status_t status) {
    const std::unique_lock lock(tp.list_mutex, std::try_to_lock);
    if (!lock || tp.active_pair == kNone) return;
    if (tp.pairs[tp.active_pair].remote->address != route.address()) return;

    pj_log(1, kSender, "send_rtp: send error: %s (%d), failing cand pair",
           StatusText(status).c_str(), status);
    retire_active_pair_locked(tp, tp_p2p_cand_pair::kFailed);
}

/// A pair that has gone quiet is checked again, and the relay takes over meanwhile.
void retire_pair_if_silent(tl_transport_p2p& tp, pj_timestamp now) {
    const auto is_silent = [&] { return now - tp.active_pair_last_rx.load() >= kSilenceLimit; };
    if (!is_silent()) return;
    const std::unique_lock lock(tp.list_mutex, std::try_to_lock);
    if (!lock || tp.active_pair == kNone || !is_silent()) return;

    pj_log(2, kSender,
           "Candidate pair %d not receiving responses, failing cand pair, req-resp:%ums\n",
           tp.active_pair, pj_elapsed_msec(tp.active_pair_last_rx, now));
    retire_active_pair_locked(tp, tp_p2p_cand_pair::kWaiting);
    rebind_if_silent_locked(tp, tp.elected_relay);
}

void fail_over_if_silent(tl_transport_p2p& tp, pj_timestamp now) {
    const auto is_due = [&] {
        const pj_timestamp last_rx = tp.last_rx;
        return last_rx != kNever &&
               now - std::max(last_rx, tp.last_failover.load()) >= kFailoverSilence;
    };
    if (tp.is_caller || !is_due()) return;
    const std::unique_lock lock(tp.list_mutex, std::try_to_lock);
    if (!lock || tp.elected_relay == kNone || !is_due()) return;

    fail_over_locked(tp);
    tp.last_failover = now;
}

/// A packet that has no relay to go through is lost, which is no error.
pj_status_t send_through_relay(tl_transport_p2p& tp, std::span<const uint8_t> packet, Route route,
                               pj_timestamp now) {
    if (!tp.relay_enabled || !route.relay_active) return PJ_SUCCESS;
    if (packet.size() > kMaxRelayedPacketSize) {
        pj_log(2, kSender, "Warning: pkt size too large: %zu", packet.size());
        return PJ_SUCCESS;
    }
    const pj_status_t status = send_with_resend(tp, packet, route, now);
    if (status == PJ_EBUG) {
        pj_log(1, kSender, "num_conns == 0 while sending packets over UDP relay");
    } else if (status != PJ_SUCCESS && send_count % kSendsPerErrorLog == 0) {
        pj_log(1, kSender, "send_rtp: sendto returns: %s", StatusText(status).c_str());
    }
    return status;
}

}  // namespace

bool by_chance(unsigned percentage) {
    if (percentage == 0 || percentage >= 100) return percentage != 0;
    return static_cast<unsigned>(pj_rand()) % 100 < percentage;
}

pj_status_t send_rtp(tl_transport_p2p& tp, std::span<const uint8_t> packet) {
    send_count.fetch_add(1, std::memory_order_relaxed);
    const pj_timestamp now = pj_get_timestamp();
    check_rx_traffic(tp, now);

    const Route route = tp.route;
    if (route.pair != kNone) {
        if (by_chance(tp.tx_loss_pct) && !pjmedia_rtcp_is_rtcp_pkt(packet)) return PJ_SUCCESS;
        if (const pj_status_t status = send_with_resend(tp, packet, route, now)) {
            fail_pair(tp, route, status);
            return status;
        }
        retire_pair_if_silent(tp, now);
    } else {
        // Whether or not the packet went out: a relay that cannot be reached is not heard from.
        const pj_status_t status = send_through_relay(tp, packet, route, now);
        fail_over_if_silent(tp, now);
        if (status != PJ_SUCCESS) return status;
    }
    tp.tx_bytes.fetch_add(packet.size() + kIpAndUdpHeaderSize, std::memory_order_relaxed);
    return PJ_SUCCESS;
}

}  // namespace tp_p2p
