// RTP (RFC 3550): the packet header, the numbering of sent packets and the validation of received
// ones. The records here are plain values without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/base/status.h"

inline constexpr size_t PJMEDIA_RTP_HDR_SIZE = 12;

/// The fixed header, in the machine's byte order.
struct pjmedia_rtp_hdr {
    bool m;  ///< the marker
    uint8_t pt;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
};

/// What a received packet turned out to be.
struct pjmedia_rtp_status {
    bool bad;  ///< not to be used
    bool badpt;
    bool badssrc;  ///< from another source than the packet before it
    bool dup;      ///< repeats the highest sequence number
    bool outorder;
    bool probation;  ///< the source has not yet sent two packets in a row
    bool restart;    ///< the source has begun anew at another sequence number
    uint16_t diff;   ///< how far the highest sequence number advanced: 1 if nothing was lost

    bool any() const { return bad || badpt || badssrc || dup || outorder || probation || restart; }
};

/// The sequence state of one source (RFC 3550, A.1).
struct pjmedia_rtp_seq_session {
    uint16_t max_seq;
    uint32_t cycles;  ///< the wrap-arounds, times 65536
    uint32_t base_seq;
    uint32_t bad_seq;    ///< the number that would confirm the last large jump
    uint32_t probation;  ///< packets in a row that are still needed
};

struct pjmedia_rtp_session {
    pjmedia_rtp_hdr out_hdr;  ///< of the last packet sent; `ts` runs on between packets
    uint8_t out_pt;           ///< also the payload type expected of received packets
    pjmedia_rtp_seq_session seq_ctrl;
    bool has_peer_ssrc;
    uint32_t peer_ssrc;
};

/// The sequence number starts at random and the time stamp at 0; set `out_hdr` to fix them.
void pjmedia_rtp_session_init(pjmedia_rtp_session* session, uint8_t default_pt,
                              uint32_t sender_ssrc);

/// Advances the time stamp by `ts_len` samples and, unless there is no payload, the sequence
/// number. `out_hdr` is then the header to send. Fails for a payload type above 127.
pj_status_t pjmedia_rtp_encode_rtp(pjmedia_rtp_session* session, uint8_t pt, bool marker,
                                   size_t payload_len, uint32_t ts_len);

void pjmedia_rtp_write_hdr(const pjmedia_rtp_hdr& hdr,
                           std::span<uint8_t, PJMEDIA_RTP_HDR_SIZE> out);

/// Finds the payload, between the CSRC list and extension and the padding. It may be empty.
pj_status_t pjmedia_rtp_decode_rtp(std::span<uint8_t> packet, pjmedia_rtp_hdr* hdr,
                                   std::span<uint8_t>* payload);

/// Checks a received packet's source, payload type and sequence number. A new source is reported
/// once and becomes `peer_ssrc`.
pjmedia_rtp_status pjmedia_rtp_session_update2(pjmedia_rtp_session* session,
                                               const pjmedia_rtp_hdr& hdr, bool check_pt);

/// Starts at the first packet's number. That packet then goes to `pjmedia_rtp_seq_update` too.
void pjmedia_rtp_seq_init(pjmedia_rtp_seq_session* session, uint16_t seq);

/// A packet in probation is usable unless it breaks the row, so a call loses no first packet.
pjmedia_rtp_status pjmedia_rtp_seq_update(pjmedia_rtp_seq_session* session, uint16_t seq);
