// The transport object: its life cycle, its operation table, and what call control sets and reads.

#include <algorithm>

#include "framework/base/log.h"
#include "transport/state.h"

using namespace tp_p2p;

namespace {

constexpr unsigned kMaxPercentage = 100;

// The downcast is unchecked. It holds because the operation table below is installed only by the
// constructor of tl_transport_p2p.
tl_transport_p2p& self(pjmedia_transport* base) {
    return *static_cast<tl_transport_p2p*>(base);
}

// Replaces the user pointer and both callbacks as one unit, so a reader that holds the stream
// mutex cannot pair a new callback with old user data.
pj_status_t set_stream(tl_transport_p2p& tp, const Stream& stream) {
    const std::scoped_lock lock(tp.stream_mutex);
    tp.stream = stream;
    return PJ_SUCCESS;
}

// The two addresses are ignored: where packets go is decided by the published route.
pj_status_t tp_p2p_attach(pjmedia_transport* base, void* user_data, const pj_sockaddr_in*,
                          const pj_sockaddr_in*, pjmedia_transport_rx_cb rtp_cb,
                          pjmedia_transport_rx_cb rtcp_cb) {
    return set_stream(self(base), {user_data, rtp_cb, rtcp_cb});
}

void tp_p2p_detach(pjmedia_transport* base, void*) {
    set_stream(self(base), {});
}

pj_status_t tp_p2p_send_rtp(pjmedia_transport* base, std::span<const uint8_t> packet) {
    return send_rtp(self(base), packet);
}

/// RTCP shares the socket and the route with RTP.
constexpr auto tp_p2p_send_rtcp = tp_p2p_send_rtp;

pj_status_t tp_p2p_send_rtcp2(pjmedia_transport* base, const pj_sockaddr_in*,
                              std::span<const uint8_t> packet) {
    return send_rtp(self(base), packet);
}

pj_status_t tp_p2p_media_start(pjmedia_transport* base) {
    pj_log(4, kSender, "Starting P2P connectivity checks...");
    // Set before the thread is created, so the worker's first step already finds it true.
    self(base).media_started = true;
    return tl_transport_p2p_start(&self(base));
}

pj_status_t tp_p2p_media_stop(pjmedia_transport* base) {
    pj_log(4, kSender, "Stopping transport worker thread");
    // Waits for the worker to end, unless this is called on the worker itself. The socket and the
    // candidate lists stay, so media can be started again.
    stop_worker_thread_and_timer(self(base));
    pj_log(4, kSender, "Stopping transport worker thread: done");
    return PJ_SUCCESS;
}

pj_status_t tp_p2p_simulate_lost(pjmedia_transport* base, pjmedia_dir dir, unsigned percentage) {
    if (percentage > kMaxPercentage) return PJ_EINVAL;
    // The direction is tested as bits: one with both bits sets both rates, and one with neither
    // changes nothing and still succeeds.
    if (dir & PJMEDIA_DIR_ENCODING) {
        self(base).tx_loss_pct = percentage;
        pj_log(4, kSender, "tx pkt loss: %u%%", percentage);
    }
    if (dir & PJMEDIA_DIR_DECODING) {
        self(base).rx_loss_pct = percentage;
        pj_log(4, kSender, "rx pkt loss: %u%%", percentage);
    }
    return PJ_SUCCESS;
}

/// Drops all that was true only of the network that this side is leaving.
void forget_paths_locked(tl_transport_p2p& tp) {
    // An index into the pairs that are cleared next. It must be kNone by the time
    // publish_route_locked runs, which would otherwise look it up in an empty list.
    tp.active_pair = kNone;
    tp.pairs.clear();
    tp.local_cands.clear();

    // The assignment returns each field that is not named here to its default. A new field that
    // should outlive a change of network has to be added to this list.
    for (tp_p2p_relay& relay : tp.relays) {
        relay = {.address = relay.address,
                 .latency = relay.latency,
                 .peer_latency = relay.peer_latency,
                 .token = relay.token};
    }
    tp.elected_relay = kNone;
    tp.udp_relay_active = false;
    tp.binds_failed_posted = false;
    // Must follow the resets of the active pair and the relay flag. Readers of the route take no
    // lock, and from here on they see neither a pair nor a relay.
    publish_route_locked(tp);

    // The shared value is read and written whole, so the pair is dropped on a copy. The address
    // stays, and tl_transport_p2p_get_remote_src goes on reporting it.
    Route source = tp.remote_src;
    source.pair = kNone;
    tp.remote_src = source;
    ++tp.generation;
}

/// Only resets the transport: a call outlives the networks that it runs on.
pj_status_t tp_p2p_destroy(pjmedia_transport* base) {
    tl_transport_p2p& tp = self(base);
    // Declared outside the locked block so that the socket is closed after both mutexes are
    // released.
    std::unique_ptr<pj_activesock_t> socket;
    {
        const std::scoped_lock lock(tp.list_mutex);
        forget_paths_locked(tp);
        // Taken after the list mutex; other code that needs both must keep this order. Whoever
        // locks it next finds a null pointer and not a socket that is being closed.
        const std::scoped_lock no_sends(tp.conn.socket_mutex);
        socket = std::move(tp.conn.socket);
    }
    // Closing waits for the receive callback, which takes the list mutex.
    socket.reset();

    if (const auto gap = notable_rx_gap_ms(tp, pj_get_timestamp())) {
        pj_log(4, kSender, "No Rx traffic for: %ums", *gap);
    }
    return PJ_SUCCESS;
}

// A generic lambda without captures converts to a pointer to a function of whatever parameters a
// slot has, so this one object can fill several different slots.
constexpr auto kNothingToDo = [](auto...) { return PJ_SUCCESS; };

constexpr pjmedia_transport_op tl_transport_p2p_op = {
    .get_info = kNothingToDo,
    .attach = tp_p2p_attach,
    .detach = tp_p2p_detach,
    .send_rtp = tp_p2p_send_rtp,
    .send_rtcp = tp_p2p_send_rtcp,
    .send_rtcp2 = tp_p2p_send_rtcp2,
    .media_create = kNothingToDo,
    .encode_sdp = kNothingToDo,
    .media_start = tp_p2p_media_start,
    .media_stop = tp_p2p_media_stop,
    .simulate_lost = tp_p2p_simulate_lost,
    .destroy = tp_p2p_destroy,
};

// Takes the first 16 bytes and ignores the rest: a span of 20 bytes is accepted, while one of 15
// is refused and leaves the old key in place. The lock covers only the final copy, so a reader
// under the list mutex never sees half a key.
pj_status_t set_key(tl_transport_p2p& tp, auto& key, std::span<const uint8_t> bytes) {
    Key given;
    if (bytes.size() < given.size()) {
        pj_log(1, kSender, "Error: invalid p2p keylen: %zu", bytes.size());
        return PJ_EINVAL;
    }
    std::copy_n(bytes.begin(), given.size(), given.begin());
    const std::scoped_lock lock(tp.list_mutex);
    key = given;
    return PJ_SUCCESS;
}

// An ip of zero means that no address is known yet. The route comes by value, so the address and
// port tested and returned belong to the same snapshot.
std::optional<pj_sockaddr_in> address_of(Route route) {
    if (route.ip == 0) return std::nullopt;
    return route.address();
}

// A pair wins over the relay: pair 2 with an active relay gives P2P, and kNone with an active
// relay gives UDP_RELAY.
tl_call_transport_kind kind_of(int pair, bool relay_active) {
    if (pair != kNone) return TL_CALL_TRANSPORT_P2P;
    return relay_active ? TL_CALL_TRANSPORT_UDP_RELAY : TL_CALL_TRANSPORT_NONE;
}

}  // namespace

tl_transport_p2p::tl_transport_p2p(pj_pool_t* memory)
    : pjmedia_transport{"transport_p2p", PJMEDIA_TRANSPORT_TYPE_P2P, &tl_transport_p2p_op},
      local_cands(memory),
      remote_cands(memory),
      pairs(memory),
      relays(memory) {
    local_cands.reserve(kMaxCands);
    remote_cands.reserve(kMaxCands);
    pairs.reserve(kMaxCands);
    relays.reserve(kMaxRelays);
}

// Call it with the list mutex held, after each change to the active pair, the relay destination or
// the relay flag. With active pair 3 the destination is the remote address of pair 3; with kNone
// it is the relay's.
void tp_p2p::publish_route_locked(tl_transport_p2p& tp) {
    pj_sockaddr_in destination = tp.relay_dest;
    if (tp.active_pair != kNone) {
        destination = tp.pairs[tp.active_pair].remote->address;
        // Taken from the pair itself, so the time belongs to the path now published and not to the
        // one before it.
        tp.active_pair_last_rx = tp.pairs[tp.active_pair].last_rx;
    }
    // The index is narrowed to eight bits, so the list of pairs must not grow past 128 entries.
    tp.route = Route{destination.sin_addr, destination.sin_port,
                     static_cast<int8_t>(tp.active_pair), tp.udp_relay_active};
}

// The worker releases the list mutex before it calls this, so the callback may call functions that
// lock it, such as tl_transport_p2p_on_stream_pause.
void tp_p2p::give_event(const tl_transport_p2p& tp, const tp_p2p_cbq_entry& event) {
    if (tp.event_cb && !tp.destroyed)
        tp.event_cb(event.code, event.data.data(), tp.event_user_data);
}

pj_status_t tl_transport_p2p_create(pjmedia_endpt* endpt, tp_p2p_event_cb event_cb,
                                    void* event_user_data, bool is_caller, bool p2p_enabled,
                                    bool relay_enabled, tl_transport_p2p** tp) {
    if (!endpt || !tp) return PJ_EINVAL;
    PoolPtr pool(pjmedia_endpt_create_pool(endpt, "transport_p2p", 1000, 1000));
    auto* created = pool ? pool->make<tl_transport_p2p>(pool.get()) : nullptr;
    if (!created) return PJ_ENOMEM;

    // The object lives in the pool that it now holds, and so keeps itself alive until
    // tl_transport_p2p_destroy takes the pointer out. On the early returns above, the local
    // pointer gives the pool up.
    created->pool = std::move(pool);
    created->endpt = endpt;
    created->event_cb = event_cb;
    created->event_user_data = event_user_data;
    created->is_caller = is_caller;
    created->p2p_enabled = p2p_enabled;
    created->relay_enabled = relay_enabled;
    if (!p2p_enabled) pj_log(2, kSender, "Warning: P2P negotiation disabled\n");

    *tp = created;
    return PJ_SUCCESS;
}

pjmedia_transport* tl_transport_p2p_base(tl_transport_p2p* tp) {
    return tp;
}

// Set this before the worker starts: the worker reads it without a lock, as the last thing it
// does.
void tl_transport_p2p_set_thread_exit_hook(tl_transport_p2p* tp, void (*hook)()) {
    tp->thread_exit_hook = hook;
}

// Calling this while a worker is running succeeds and starts no second one.
pj_status_t tl_transport_p2p_start(tl_transport_p2p* tp) {
    const pj_status_t status = start_thread(*tp);
    if (status != PJ_SUCCESS) pj_log(1, kSender, "start_thread failed");
    return status;
}

pj_status_t tl_transport_p2p_destroy(tl_transport_p2p* tp) {
    pj_log(4, kSender, "Tx bytes during the call: %uKB",
           static_cast<unsigned>(tp->tx_bytes / 1024));
    // A running worker holds its own share of the pool, so the object can outlive this call. The
    // flag then keeps give_event from calling an owner that is finished with it.
    tp->destroyed = true;
    const auto share = std::move(tp->pool);  // if it is the last, it must not end inside `tp`
    return PJ_SUCCESS;
}

pj_status_t tl_transport_p2p_set_local_key(tl_transport_p2p* tp, std::span<const uint8_t> key) {
    return set_key(*tp, tp->local_key, key);
}

pj_status_t tl_transport_p2p_set_remote_key(tl_transport_p2p* tp, std::span<const uint8_t> key) {
    return set_key(*tp, tp->remote_key, key);
}

pj_status_t tl_transport_p2p_set_resend_pct(tl_transport_p2p* tp, unsigned percentage) {
    if (!tp || percentage > kMaxPercentage) return PJ_EINVAL;
    tp->resend_pct = percentage;
    return PJ_SUCCESS;
}

pj_status_t tl_transport_p2p_on_stream_pause(tl_transport_p2p* tp, pjmedia_dir direction,
                                             bool paused) {
    // An exact comparison, unlike the bit tests in tp_p2p_simulate_lost: every other value counts
    // as decoding.
    const bool encode = direction == PJMEDIA_DIR_ENCODING;
    pj_log(4, kSender, "stream pause/unpause event: encode: %d, paused: %d", encode, paused);
    (encode ? tp->encode_paused : tp->decode_paused) = paused;
    // Sending is about to resume, so the elected relay is looked at now and not at the worker's
    // next step. The index is passed on even when it is kNone.
    if (encode && !paused) {
        const std::scoped_lock lock(tp->list_mutex);
        rebind_if_silent_locked(*tp, tp->elected_relay);
    }
    return PJ_SUCCESS;
}

std::optional<pj_sockaddr_in> tl_transport_p2p_get_remote_dest(const tl_transport_p2p* tp) {
    return address_of(tp->remote_dest);
}

std::optional<pj_sockaddr_in> tl_transport_p2p_get_remote_src(const tl_transport_p2p* tp) {
    return address_of(tp->remote_src);
}

tl_call_transport_kind tl_transport_p2p_get_dest_kind(const tl_transport_p2p* tp) {
    // A single load, so the pair and the relay flag come from the same publication.
    const Route route = tp->route;
    return kind_of(route.pair, route.relay_active);
}

// The pair is that of the last source, but the relay flag is that of the current route: the two
// are loaded separately.
tl_call_transport_kind tl_transport_p2p_get_src_kind(const tl_transport_p2p* tp) {
    return kind_of(tp->remote_src.load().pair, tp->route.load().relay_active);
}

uint64_t tl_transport_p2p_get_tx_bytes(const tl_transport_p2p* tp) {
    return tp->tx_bytes;
}
