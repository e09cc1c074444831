// The SRTP transport (RFC 3711). It sits between a stream and a member transport, protects what
// goes down and unprotects what comes up. Keys are agreed elsewhere and handed to `start`.
//
// Any thread may call any operation. One recursive lock guards the state, and is held while the
// member sends; the stream's callbacks run without it. Nothing is allocated for a packet, and no
// key reaches the log.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "framework/media/endpoint.h"
#include "framework/media/errors.h"
#include "framework/media/transport.h"

inline constexpr unsigned PJMEDIA_SRTP_NO_ENCRYPTION = 1;
inline constexpr unsigned PJMEDIA_SRTP_NO_AUTHENTICATION = 2;

/// The protection of one direction. Whoever takes one copies what it needs.
struct pjmedia_srtp_crypto {
    std::span<const uint8_t> key;  ///< 16 bytes of master key, then 14 of master salt
    /// "AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32" or "NULL", in either case
    std::string_view name;
    unsigned flags;
};

enum pjmedia_srtp_use { PJMEDIA_SRTP_DISABLED, PJMEDIA_SRTP_OPTIONAL, PJMEDIA_SRTP_MANDATORY };

struct pjmedia_srtp_setting {
    pjmedia_srtp_use use;
    bool close_member_tp;  ///< whether destroying this transport destroys its member
    unsigned crypto_count;
    std::array<pjmedia_srtp_crypto, 8> crypto;
};

/// What `get_info` adds, as PJMEDIA_TRANSPORT_TYPE_SRTP. The keys last until the transport stops.
struct pjmedia_srtp_info {
    bool active;
    pjmedia_srtp_crypto rx_policy;
    pjmedia_srtp_crypto tx_policy;
    pjmedia_srtp_use use;
    pjmedia_srtp_use peer_use;
};

/// Optional use of the two AES suites, and the member is closed with the transport.
void pjmedia_srtp_setting_default(pjmedia_srtp_setting* setting);

/// Starts the SRTP library, once for the process, until this endpoint is destroyed. Creating a
/// transport does it too.
pj_status_t pjmedia_srtp_init_lib(pjmedia_endpt* endpt);

/// A null setting is the default one. Until it is started, the transport passes no packet.
pj_status_t pjmedia_transport_srtp_create(pjmedia_endpt* endpt, pjmedia_transport* member,
                                          const pjmedia_srtp_setting* setting,
                                          pjmedia_transport** srtp);

/// Replaces any earlier keys. With "NULL" in both directions packets pass unprotected, until a
/// start with keys.
pj_status_t pjmedia_transport_srtp_start(pjmedia_transport* tp, const pjmedia_srtp_crypto* tx,
                                         const pjmedia_srtp_crypto* rx);

/// Forgets the keys. The transport may be started again.
pj_status_t pjmedia_transport_srtp_stop(pjmedia_transport* tp);

/// What the SRTP transport made of a packet that its member handed to it. Anyone can send a
/// datagram from an address that a member knows; only the peer can send one that SRTP takes. So a
/// member that wants to know whether a path still carries the peer's packets asks, after each
/// receive callback, with `pjmedia_srtp_take_rx_verdict`, on the thread that made the call.
enum class pjmedia_srtp_rx_verdict : uint8_t {
    kUnjudged,   ///< no SRTP transport took the packet, or it passes unprotected ("NULL")
    kAuthentic,  ///< SRTP or SRTCP unprotected it
    kRejected,   ///< forged, replayed, damaged, or it came before the keys
};

/// The verdict on the packet that the calling thread last handed to an SRTP transport's receive
/// callbacks, which is forgotten: the next call gives kUnjudged unless another packet came.
pjmedia_srtp_rx_verdict pjmedia_srtp_take_rx_verdict();

/// The text of an SRTP library code. It lasts until the thread's next call.
const char* get_libsrtp_errstr(int code);
