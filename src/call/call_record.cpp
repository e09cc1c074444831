/*
 * Creates call records, publishes one as the latest call and moves it through its states. A record
 * from `init_call_ctx` stays private until `set_call_state` takes it out of the state None; back
 * in None it can still be reached through `latest_call` until `forget_call` drops it. The
 * call-info-mutex guards the published pointer and the fields that are copied for the client.
 */
#include "call/call_record.h"

#include "call/client.h"
#include "call/engine.h"
#include "call/immortal.h"

namespace tl_call {
namespace {

constexpr size_t kPoolSize = 4000;
constexpr int64_t kMsecPerDay = 86'400'000;

struct CallInfo {
    std::mutex mutex;
    CallPtr latest;
};

}  // namespace

std::unique_lock<std::mutex> tl_call_info_lock() {
    return std::unique_lock{immortal<CallInfo>().mutex};
}

CallPtr latest_call() {
    const auto lock = tl_call_info_lock();
    return immortal<CallInfo>().latest;
}

CallPtr current_call() {
    CallPtr call = latest_call();
    return call && call->state != TL_CALL_STATE_NONE ? call : nullptr;
}

CallPtr init_call_ctx(bool is_caller, std::string_view call_id, std::string_view peer_jid) {
    PoolPtr pool{pjmedia_endpt_create_pool(media_endpoint(), "call", kPoolSize, kPoolSize)};
    if (!pool) return nullptr;

    auto call = std::make_shared<tl_call_record>();
    call->pool = std::move(pool);
    call->is_caller = is_caller;
    set_text(call->call_id, call_id, call->call_id.size());
    set_text(call->peer_jid, peer_jid);
    call->t_start.mark();
    return call;
}

bool set_call_state(tl_call_record& call, tl_call_state state) {
    if (state == call.state) return !call.ending;

    tl_call_info info{};
    {
        const auto lock = tl_call_info_lock();
        // Both clocks are set before the state changes and the snapshot is filled, so that whoever
        // sees the active state under this lock also finds its start times.
        if (state == TL_CALL_STATE_CALL_ACTIVE) {
            call.active_since = pj_gettimeofday();
            call.t_active.mark();
        }
        info.prev_state = call.state.exchange(state);
        if (info.prev_state == TL_CALL_STATE_NONE) {
            immortal<CallInfo>().latest = call.shared_from_this();
        }
        tl_call_fill_call_info_locked(call, &info);
    }
    // Posted after the lock is released: the client may ask for call data, and this mutex is not
    // recursive. It may also end the call, so `ending` is read again below.
    post_event_data(&call, TL_CALL_EVENT_STATE_CHANGED, &info);
    return !call.ending;
}

void forget_call(const tl_call_record& call) {
    // The caller needs a reference of its own, as this may drop the last other one.
    const auto lock = tl_call_info_lock();
    // The client may have placed the next call already, on hearing that this one is over.
    if (CallPtr& latest = immortal<CallInfo>().latest; latest.get() == &call) latest.reset();
}

tl_call_voip_params voip_params_of(const tl_call_record& call) {
    const auto lock = tl_call_info_lock();
    return call.voip_params;
}

void set_voip_params(tl_call_record& call, const tl_call_voip_params& params) {
    const auto lock = tl_call_info_lock();
    call.voip_params = params;
    // Zero caps would have nothing in common with any peer, and `intersect_audio_caps` would
    // refuse every answer.
    if (params.audio_caps == 0) call.voip_params.audio_caps = kDefaultAudioCaps;
}

// With 8000 and 16000 on this side and only 16000 on the peer's, 16000 remains.
bool intersect_audio_caps(tl_call_record& call, tl_call_audio_caps peer_caps) {
    const auto lock = tl_call_info_lock();
    // A refused answer leaves the caps for the next one to be judged against.
    const tl_call_audio_caps shared = call.voip_params.audio_caps & peer_caps;
    if (shared == 0) return false;
    call.voip_params.audio_caps = shared;
    return true;
}

// Takes no lock itself, because `set_call_state` calls it with the call-info-mutex already held.
void tl_call_fill_call_info_locked(const tl_call_record& call, tl_call_info* info) {
    const bool active = call.state == TL_CALL_STATE_CALL_ACTIVE;
    info->state = call.state;
    info->call_id = call.call_id;
    info->peer_jid = call.peer_jid;
    info->is_callee = !call.is_caller;
    info->active_since_sec = active ? call.active_since.sec : 0;
    info->active_since_msec = active ? call.active_since.msec : 0;
    // Starts again from 0 after each day, which keeps it within 32 bits: 25 hours, or 90,000,000
    // ms, gives 3,600,000. The -1 of a call that is not active passes through unchanged.
    info->active_ms = static_cast<int32_t>(tl_call_get_active_duration(call) % kMsecPerDay);
    info->ended_locally = call.ended_locally;
    info->tx_bytes = call.traffic.last_stat.tx.bytes;
    info->rx_bytes = call.traffic.last_stat.rx.bytes;
    info->local_audio_stopped = call.local_audio_stopped;
    info->peer_audio_stopped = call.peer_audio_stopped;
}

int64_t tl_call_get_active_duration(const tl_call_record& call) {
    return call.state == TL_CALL_STATE_CALL_ACTIVE ? int64_t{call.t_active.msec_ago()} : -1;
}

// Adds the time before the wait for the user to the time after it. A caller that starts at 0 ms,
// sends the offer at 300, receives the accept at 8300 and is active at 8500 gets 300 + 200 = 500.
// `msec_until` checks only its starting point, so the call must have become active.
int32_t tl_call_get_setup_time(const tl_call_record& call) {
    const Milestone& waiting = call.is_caller ? call.t_offer_sent : call.t_ringing;
    const Milestone& answered = call.is_caller ? call.t_accept_received : call.t_accept_api;
    return static_cast<int32_t>(call.t_start.msec_until(waiting) +
                                answered.msec_until(call.t_active));
}

}  // namespace tl_call
