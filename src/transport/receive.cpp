// The way in, on the endpoint's worker: each datagram is a relay's answer, a check, or media.

#include "framework/base/log.h"
#include "media/rtcp.h"
#include "media/transport_srtp.h"
#include "transport/state.h"

namespace tp_p2p {
namespace {

constexpr auto kTickInterval = 1000ms;
constexpr uint32_t kLeastNotableGapMs = 200;
constexpr uint32_t kGreatestNotableGapMs = 59'999;

enum class Media {
    kNone,
    kFromPeer,  ///< on a pair or through a relay
    /// From anywhere else. It may be the peer's, from an address not yet known, so SRTP gets to
    /// judge it; but anyone could have sent it, so the transport takes it as no sign of life.
    kUnverified,
};

/// The pair on which the peer has been heard, whose path therefore works; kNone if none is.
int note_pair_alive_locked(tl_transport_p2p& tp, const pj_sockaddr_in& source, pj_timestamp now) {
    const int pair = find_pair_locked(tp, source);
    if (pair == kNone) return kNone;
    tp.pairs[pair].last_rx = now;
    if (pair == tp.active_pair) tp.active_pair_last_rx.store(now, std::memory_order_relaxed);
    return pair;
}

/// Deals with all that is not media.
Media sort_datagram(tl_transport_p2p& tp, std::span<const uint8_t> datagram,
                    const pj_sockaddr_in& source, pj_timestamp now) {
    const std::scoped_lock lock(tp.list_mutex);
    if (!tp.conn.socket) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kNoConnection)) {
            pj_log(1, kSender, "Error: no active connection for incoming data, idx: %d", kNone);
        }
        return Media::kNone;
    }

    if (const int relay = find_relay_locked(tp, source); relay != kNone) {
        if (!is_relay_msg(datagram)) return tp.udp_relay_active ? Media::kFromPeer : Media::kNone;
        handle_relay_msg_locked(tp, relay, datagram);
        return Media::kNone;
    }
    if (is_check_msg(datagram)) {
        if (handle_check_msg_locked(tp, datagram, source)) note_pair_alive_locked(tp, source, now);
        return Media::kNone;
    }
    return find_pair_locked(tp, source) != kNone ? Media::kFromPeer : Media::kUnverified;
}

/// The packet was the peer's, on a path that the lists know: that path, and the traffic, live.
void note_sign_of_life(tl_transport_p2p& tp, const pj_sockaddr_in& source, pj_timestamp now) {
    {
        const std::scoped_lock lock(tp.list_mutex);
        const int rx_pair = note_pair_alive_locked(tp, source, now);
        if (const int relay = find_relay_locked(tp, source); relay != kNone) {
            tp.relays[relay].last_rx = now;
        }
        const Route origin{source.sin_addr, source.sin_port, static_cast<int8_t>(rx_pair)};
        tp.remote_src.store(origin, std::memory_order_relaxed);
    }
    if (const auto gap = notable_rx_gap_ms(tp, now)) {
        pj_log(4, kSender, "Rx traffic skipped: %ums", *gap);
    }
    tp.last_rx.store(now, std::memory_order_relaxed);

    if (now - tp.last_tick >= kTickInterval) {
        tp.last_tick = now;
        tp.events.post_tick();
    }
}

/// What SRTP, if it is on, made of the packet.
pjmedia_srtp_rx_verdict hand_to_stream(tl_transport_p2p& tp, std::span<uint8_t> packet,
                                       bool is_rtcp) {
    const std::scoped_lock lock(tp.stream_mutex);
    const pjmedia_transport_rx_cb callback = is_rtcp ? tp.stream.rtcp_cb : tp.stream.rtp_cb;
    if (!callback) return pjmedia_srtp_rx_verdict::kUnjudged;
    callback(tp.stream.user_data, packet.data(), std::ssize(packet));
    return pjmedia_srtp_take_rx_verdict();
}

// Anyone can send from a known address: a relay that has restarted, a NAT that has given the port
// to another, a forger. What SRTP rejects keeps no path alive and tells call control nothing.
void deliver(tl_transport_p2p& tp, std::span<uint8_t> packet, const pj_sockaddr_in& source,
             bool from_peer, pj_timestamp now) {
    uint16_t rtcp_type = 0;
    const bool is_rtcp = pjmedia_rtcp_is_rtcp_pkt(packet, &rtcp_type);
    const bool is_lost = !is_rtcp && by_chance(tp.rx_loss_pct);
    const auto verdict =
        is_lost ? pjmedia_srtp_rx_verdict::kUnjudged : hand_to_stream(tp, packet, is_rtcp);
    if (!from_peer || verdict == pjmedia_srtp_rx_verdict::kRejected) return;

    note_sign_of_life(tp, source, now);
    if (is_rtcp) tp.events.post_rtcp_received(rtcp_type);
    check_rx_traffic(tp, now);
}

}  // namespace

void on_rx_udp(tl_transport_p2p& tp, std::span<uint8_t> datagram, const pj_sockaddr_in& source,
               pj_status_t status) {
    if (datagram.empty() || status != PJ_SUCCESS) {
        if (tp.rx_faults.is_worth_a_line(RxFault::kUnreadable)) {
            pj_log(2, kSender, "tp_p2p: %p, bytes_read: %zu, read status: %d, doing nothing\n",
                   static_cast<void*>(&tp), datagram.size(), status);
        }
        return;
    }
    const pj_timestamp now = pj_get_timestamp();
    const Media media = sort_datagram(tp, datagram, source, now);
    if (media != Media::kNone) deliver(tp, datagram, source, media == Media::kFromPeer, now);
}

void check_rx_traffic(tl_transport_p2p& tp, pj_timestamp now) {
    if (tp.decode_paused) {
        tp.last_rx = now;
        return;
    }
    const auto is_arriving = [&] { return now - tp.last_rx.load() < kSilenceLimit; };
    if (is_arriving() == tp.rx_active) return;

    // A sender and the receiver may both get here, and their events must queue in the true order.
    const auto lock = tp.events.hold();
    const bool arriving = is_arriving();
    if (tp.rx_active.exchange(arriving) == arriving) return;
    tp.events.post_callback_event(arriving ? TP_P2P_EVENT_RX_STARTED : TP_P2P_EVENT_RX_STOPPED);
}

std::optional<uint32_t> notable_rx_gap_ms(const tl_transport_p2p& tp, pj_timestamp now) {
    const uint32_t gap_ms = pj_elapsed_msec(tp.last_rx, now);
    if (gap_ms < kLeastNotableGapMs || gap_ms > kGreatestNotableGapMs) return std::nullopt;
    return gap_ms;
}

}  // namespace tp_p2p
