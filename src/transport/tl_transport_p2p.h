// The media transport of a call. It carries RTP and RTCP over UDP: straight to the peer once a
// connectivity check has passed, and otherwise through the relay that the two sides elect.
//
// Its life:
//   create, gather_host_candidates
//   set_relay_info, start                       binds to the relays
//   set the keys, add_remote_cands, media_start checks the direct paths
//   media_stop, destroy (the operation), gather_host_candidates, start, media_start
//                                               on a new network: `destroy` only resets
//   media_stop, relay_unbind, destroy (the operation), tl_transport_p2p_destroy
//
// Threads. Call control makes these calls one at a time; the getters and the send operations may
// come from any thread at any time, and a send never waits for another thread's work. Packets
// arrive on the endpoint's worker. Events come on the transport's own worker, "p2p_thread", except
// where a function says that it gives them itself.
//
// Signs of life. A pair, a relay and the traffic as a whole (RX_STARTED, RX_STOPPED, TICK,
// RTCP_RECEIVED, the relay failover) go by what only the peer or the relay can send: a check that
// bears the peer's signature, a relay's answer to this side's request, and media that the SRTP
// transport stacked on this one took as authentic (`pjmedia_srtp_take_rx_verdict`). Anyone can send
// from a known address. Without SRTP, or with its "NULL" suite, any media from a pair or a relay
// counts.
//
// The event callback runs with no lock of the transport held, and may call anything here, even
// tl_transport_p2p_destroy, after which no event follows. Only media_stop waits for the worker, and
// not when the worker itself calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framework/base/address.h"
#include "framework/base/status.h"
#include "framework/media/endpoint.h"
#include "framework/media/transport.h"
#include "protocol/signaling.h"
#include "protocol/transport_kind.h"

struct tl_transport_p2p;
struct tp_p2p_conn;

/// An address at which one side may be reached.
struct tp_p2p_cand {
    pj_sockaddr_in address;
    int32_t priority;
    int32_t has_socket;  ///< 1 for this side's host candidate
    tp_p2p_conn* conn;   ///< that socket; of no use outside the transport
};
using tp_p2p_cand_list = tl_call_list<tp_p2p_cand>;

/// A relay with one side's latency to it or, in an election, the sum of both sides'.
struct tp_p2p_relay_latency {
    pj_sockaddr_in address;
    int32_t latency_ms;
};
static_assert(sizeof(tp_p2p_relay_latency) == 20);

/// Each with the type of its data, where it has any.
enum tp_p2p_event : int32_t {
    TP_P2P_EVENT_SRFLX_CAND = 1,           ///< tp_p2p_cand: this side as a relay sees it
    TP_P2P_EVENT_NEGOTIATION_FAILED = 2,   ///< the last open pair has failed
    TP_P2P_EVENT_NEGOTIATION_SUCCESS = 3,  ///< a pair has become the one that carries the media
    TP_P2P_EVENT_RELAY_ACTIVE = 4,         ///< media can go through a relay now
    TP_P2P_EVENT_RTCP_RECEIVED = 5,        ///< uint16_t: the packet type; see below
    TP_P2P_EVENT_RELAY_LATENCY = 6,        ///< tp_p2p_relay_latency; calling side
    TP_P2P_EVENT_RELAY_ELECTION = 7,       ///< tp_p2p_relay_latency; called side
    TP_P2P_EVENT_RX_STOPPED = 8,           ///< nothing has arrived for five seconds
    TP_P2P_EVENT_RX_STARTED = 9,           ///< media arrives, for the first time or again
    TP_P2P_EVENT_TICK = 11,                ///< at most once a second, while media arrives
    TP_P2P_EVENT_RELAY_BINDS_FAILED = 12,  ///< no relay has answered, and none is asked again
};

/// At most one RTCP_RECEIVED and one TICK wait at a time. An RTCP_RECEIVED stands for all the
/// packets that came while it waited, and names a report (SR or RR) if one of them was.
///
/// `data` is aligned for its type and valid during the call. The result is not acted on.
using tp_p2p_event_cb = int (*)(tp_p2p_event code, const void* data, void* user_data);

// Life cycle.

pj_status_t tl_transport_p2p_create(pjmedia_endpt* endpt, tp_p2p_event_cb event_cb,
                                    void* event_user_data, bool is_caller, bool p2p_enabled,
                                    bool relay_enabled, tl_transport_p2p** tp);

/// The transport as the media framework knows it, with the operations of `tl_transport_p2p_op`.
pjmedia_transport* tl_transport_p2p_base(tl_transport_p2p* tp);

/// Has each worker call `hook` as the last thing it does, which may be after the transport is gone.
/// Set it before the first start.
void tl_transport_p2p_set_thread_exit_hook(tl_transport_p2p* tp, void (*hook)());

/// Starts the worker, which binds to the relays.
pj_status_t tl_transport_p2p_start(tl_transport_p2p* tp);

/// Frees the transport, after media_stop and the reset. From inside the event callback, the memory
/// goes once that has returned.
pj_status_t tl_transport_p2p_destroy(tl_transport_p2p* tp);

// Direct paths.

/// Opens the socket on the host's default address and makes that the host candidate.
pj_status_t gather_host_candidates(tl_transport_p2p* tp);

/// The first 16 bytes sign this side's checks, or verify the peer's. A shorter key is refused.
/// Until the peer's key is set, no check is accepted.
pj_status_t tl_transport_p2p_set_local_key(tl_transport_p2p* tp, std::span<const uint8_t> key);
pj_status_t tl_transport_p2p_set_remote_key(tl_transport_p2p* tp, std::span<const uint8_t> key);

pj_status_t tl_transport_p2p_get_local_cands(tl_transport_p2p* tp, tp_p2p_cand_list* cands);
pj_status_t tl_transport_p2p_get_remote_cands(tl_transport_p2p* tp, tp_p2p_cand_list* cands);

/// Takes the address and priority of each; a known address only gets the new priority. A full
/// list makes room by forgetting its oldest candidates on which no path works, pairs and all: the
/// peer has left them behind. When even that leaves no room for all the new ones, none is taken:
/// PJ_ETOOMANY.
pj_status_t tl_transport_p2p_add_remote_cands(tl_transport_p2p* tp,
                                              std::span<const tp_p2p_cand> cands);

// Relays.

/// Up to 8 relays, with one token for all of them or one for each.
pj_status_t tl_transport_p2p_set_relay_info(tl_transport_p2p* tp,
                                            std::span<const tl_call_relay_addr> relays,
                                            std::span<const tl_call_relay_token> tokens);

/// Called side: takes the caller's latencies and elects. Gives the events RELAY_ELECTION and
/// RELAY_ACTIVE itself, on the calling thread.
pj_status_t tl_transport_p2p_set_peer_relay_latency(
    tl_transport_p2p* tp, std::span<const tp_p2p_relay_latency> latencies);

/// Calling side: follows the peer's election, unless it is worse than the one in force and that
/// relay is not known to be dead: PJ_EIGNORED. Gives the event RELAY_ACTIVE itself.
pj_status_t tl_transport_p2p_set_elected_relay(tl_transport_p2p* tp,
                                               const tp_p2p_relay_latency& election);

bool tl_transport_p2p_has_bound_relay(tl_transport_p2p* tp);

/// The relay of the last election; all zero before the first.
pj_sockaddr_in tl_transport_p2p_get_relay_dest(tl_transport_p2p* tp);

/// Tells every relay that this side has left.
pj_status_t relay_unbind(tl_transport_p2p* tp);

// Media.

/// The share of packets to send twice, 0 to 100.
pj_status_t tl_transport_p2p_set_resend_pct(tl_transport_p2p* tp, unsigned percentage);

/// While either direction is paused no checks are sent, and while decoding is, silence is no loss.
pj_status_t tl_transport_p2p_on_stream_pause(tl_transport_p2p* tp, pjmedia_dir direction,
                                             bool paused);

/// Where media last went and last came from; nothing before the first packet.
std::optional<pj_sockaddr_in> tl_transport_p2p_get_remote_dest(const tl_transport_p2p* tp);
std::optional<pj_sockaddr_in> tl_transport_p2p_get_remote_src(const tl_transport_p2p* tp);

tl_call_transport_kind tl_transport_p2p_get_dest_kind(const tl_transport_p2p* tp);
tl_call_transport_kind tl_transport_p2p_get_src_kind(const tl_transport_p2p* tp);

/// The bytes given to the send operations, with 28 for each packet's IP and UDP headers.
uint64_t tl_transport_p2p_get_tx_bytes(const tl_transport_p2p* tp);
