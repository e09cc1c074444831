// The getters. None waits for a command.

#include <algorithm>
#include <cstdio>

#include "call/engine.h"

using namespace tl_call;

namespace {

constexpr size_t kMinAddressBufferSize = 32;

CallPtr queried_call() {
    register_external_thread();
    return current_call();
}

struct MediaPath {
    std::optional<pj_sockaddr_in> (*address)(const tl_transport_p2p*);
    tl_call_transport_kind (*kind)(const tl_transport_p2p*);
    pj_status_t unused;  ///< the status while no packet has taken it
};

pj_status_t describe(const MediaPath& path, std::span<char> buffer, tl_call_transport_kind* kind) {
    if (buffer.size() < kMinAddressBufferSize || !kind) return PJ_EINVAL;
    const CallPtr call = queried_call();
    const auto lock = tl_call_info_lock();
    if (!call || !call->p2p_transport) return TL_CALL_ENOTACTIVE;

    std::ranges::fill(buffer, '\0');
    const std::optional<pj_sockaddr_in> address = path.address(call->p2p_transport);
    if (!address) return path.unused;
    snprintf(buffer.data(), buffer.size(), "%s", AddressText(*address).c_str());
    *kind = path.kind(call->p2p_transport);
    return PJ_SUCCESS;
}

}  // namespace

tl_call_state tl_call_get_state() {
    const CallPtr call = queried_call();
    return call ? call->state.load() : TL_CALL_STATE_NONE;
}

pj_status_t tl_call_get_call_id(tl_call_id* call_id) {
    if (!call_id) return PJ_EINVAL;
    const CallPtr call = queried_call();
    if (!call) return TL_CALL_ENOTACTIVE;
    *call_id = call->call_id;
    return PJ_SUCCESS;
}

pj_status_t tl_call_get_peer_jid(std::span<char> buffer) {
    if (buffer.empty()) return PJ_EINVAL;
    const CallPtr call = queried_call();
    if (!call || text_of(call->peer_jid).empty()) return TL_CALL_ENOTACTIVE;
    std::ranges::fill(buffer, '\0');
    text_of(call->peer_jid).copy(buffer.data(), buffer.size() - 1);
    return PJ_SUCCESS;
}

pj_status_t tl_call_get_call_info(tl_call_info* info) {
    if (!info) return PJ_EINVAL;
    const CallPtr call = queried_call();
    const auto lock = tl_call_info_lock();
    info->state = call ? call->state.load() : TL_CALL_STATE_NONE;
    if (!call || info->state == TL_CALL_STATE_NONE) return TL_CALL_ENOTACTIVE;
    tl_call_fill_call_info_locked(*call, info);
    return PJ_SUCCESS;
}

int tl_call_get_caller_status() {
    const CallPtr call = queried_call();
    if (!call) return TL_CALL_ENOTACTIVE;
    return call->is_caller ? 0 : 1;
}

pj_status_t tl_call_get_active_time(pj_time_val* since) {
    if (!since) return PJ_EINVAL;
    const CallPtr call = queried_call();
    const auto lock = tl_call_info_lock();
    if (!call || call->state != TL_CALL_STATE_CALL_ACTIVE) return TL_CALL_ENOTACTIVE;
    *since = call->active_since;
    return PJ_SUCCESS;
}

int32_t tl_call_get_elapsed_time() {
    register_external_thread();
    const CallPtr call = latest_call();
    return call ? static_cast<int32_t>(call->t_start.msec_ago()) : 0;
}

pj_status_t tl_call_get_remote_media_dest(std::span<char> buffer, tl_call_transport_kind* kind) {
    return describe(
        {tl_transport_p2p_get_remote_dest, tl_transport_p2p_get_dest_kind, TL_CALL_ENOTXMEDIA},
        buffer, kind);
}

pj_status_t tl_call_get_remote_media_src(std::span<char> buffer, tl_call_transport_kind* kind) {
    return describe(
        {tl_transport_p2p_get_remote_src, tl_transport_p2p_get_src_kind, TL_CALL_ENORXMEDIA},
        buffer, kind);
}
