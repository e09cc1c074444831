// A media transport carries a stream's RTP and RTCP packets. Transports stack: each derives from
// `pjmedia_transport` and fills an operation table, and callers use the functions below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/base/address.h"
#include "framework/base/status.h"
#include "framework/media/types.h"

struct pjmedia_transport;

/// Never defined: no session here is negotiated with SDP, and the arguments of this type are null.
struct pjmedia_sdp_session;

/// Takes a received packet, on the endpoint's worker thread, and may change it in place. A negative
/// size is a negated status.
using pjmedia_transport_rx_cb = void (*)(void* user_data, uint8_t* packet, ptrdiff_t size);

enum pjmedia_transport_type {
    PJMEDIA_TRANSPORT_TYPE_UDP = 0,
    PJMEDIA_TRANSPORT_TYPE_SRTP = 2,
    PJMEDIA_TRANSPORT_TYPE_P2P = 5,
};

/// What one transport of a stack tells about itself: a record of its own, copied into `buffer`.
struct pjmedia_transport_specific_info {
    pjmedia_transport_type type;
    size_t size;
    alignas(std::max_align_t) std::byte buffer[128];
};

struct pjmedia_transport_info {
    unsigned specific_info_cnt;
    std::array<pjmedia_transport_specific_info, 4> spc_info;
};

struct pjmedia_transport_op {
    pj_status_t (*get_info)(pjmedia_transport* tp, pjmedia_transport_info* info);
    pj_status_t (*attach)(pjmedia_transport* tp, void* user_data, const pj_sockaddr_in* rem_addr,
                          const pj_sockaddr_in* rem_rtcp, pjmedia_transport_rx_cb rtp_cb,
                          pjmedia_transport_rx_cb rtcp_cb);
    /// Waits for a running callback; none follows.
    void (*detach)(pjmedia_transport* tp, void* user_data);
    pj_status_t (*send_rtp)(pjmedia_transport* tp, std::span<const uint8_t> packet);
    pj_status_t (*send_rtcp)(pjmedia_transport* tp, std::span<const uint8_t> packet);
    /// A null address is the one given to `attach`.
    pj_status_t (*send_rtcp2)(pjmedia_transport* tp, const pj_sockaddr_in* addr,
                              std::span<const uint8_t> packet);
    pj_status_t (*media_create)(pjmedia_transport* tp, unsigned options,
                                const pjmedia_sdp_session* remote);
    pj_status_t (*encode_sdp)(pjmedia_transport* tp, pjmedia_sdp_session* local,
                              const pjmedia_sdp_session* remote);
    pj_status_t (*media_start)(pjmedia_transport* tp);
    pj_status_t (*media_stop)(pjmedia_transport* tp);
    pj_status_t (*simulate_lost)(pjmedia_transport* tp, pjmedia_dir dir, unsigned pct_lost);
    pj_status_t (*destroy)(pjmedia_transport* tp);
};

struct pjmedia_transport {
    char name[32];
    pjmedia_transport_type type;
    const pjmedia_transport_op* op;
    void* user_data;
};

inline pj_status_t pjmedia_transport_get_info(pjmedia_transport* tp, pjmedia_transport_info* info) {
    return tp->op->get_info ? tp->op->get_info(tp, info) : PJ_ENOTSUP;
}

inline pj_status_t pjmedia_transport_attach(pjmedia_transport* tp, void* user_data,
                                            const pj_sockaddr_in* rem_addr,
                                            const pj_sockaddr_in* rem_rtcp,
                                            pjmedia_transport_rx_cb rtp_cb,
                                            pjmedia_transport_rx_cb rtcp_cb) {
    return tp->op->attach(tp, user_data, rem_addr, rem_rtcp, rtp_cb, rtcp_cb);
}

inline void pjmedia_transport_detach(pjmedia_transport* tp, void* user_data) {
    tp->op->detach(tp, user_data);
}

inline pj_status_t pjmedia_transport_send_rtp(pjmedia_transport* tp,
                                              std::span<const uint8_t> packet) {
    return tp->op->send_rtp(tp, packet);
}

inline pj_status_t pjmedia_transport_send_rtcp(pjmedia_transport* tp,
                                               std::span<const uint8_t> packet) {
    return tp->op->send_rtcp(tp, packet);
}

inline pj_status_t pjmedia_transport_send_rtcp2(pjmedia_transport* tp, const pj_sockaddr_in* addr,
                                                std::span<const uint8_t> packet) {
    return tp->op->send_rtcp2(tp, addr, packet);
}

inline pj_status_t pjmedia_transport_media_start(pjmedia_transport* tp) {
    return tp->op->media_start(tp);
}

inline pj_status_t pjmedia_transport_media_stop(pjmedia_transport* tp) {
    return tp->op->media_stop(tp);
}

inline pj_status_t pjmedia_transport_simulate_lost(pjmedia_transport* tp, pjmedia_dir dir,
                                                   unsigned pct_lost) {
    return tp->op->simulate_lost(tp, dir, pct_lost);
}

/// The `destroy` operation.
inline pj_status_t pjmedia_transport_close(pjmedia_transport* tp) {
    return tp->op->destroy(tp);
}
