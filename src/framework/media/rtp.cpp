/*
 * Numbers outgoing RTP packets, writes and parses their headers, and judges incoming packets by
 * their sequence numbers. A sender first updates the header kept in the session and then writes it
 * out. A receiver decodes a packet and passes its header to the session, which sets up the
 * sequence state at the first packet. That state begins in probation and afterwards tracks the
 * highest number through gaps, late packets and wrap-arounds.
 */
#include "framework/media/rtp.h"

#include "framework/base/bytes.h"
#include "framework/base/random.h"
#include "framework/media/errors.h"

namespace {

constexpr unsigned kVersion = 2;
constexpr unsigned kVersionShift = 6;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kCsrcCountMask = 0x0f;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7f;
constexpr size_t kWordSize = 4;

constexpr uint32_t kSeqMod = 1 << 16;
// Lies above 65535, so no 16-bit sequence number can match it.
constexpr uint32_t kNoBadSeq = kSeqMod + 1;
constexpr uint32_t kMinSequential = 2;
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;

// Fields that are not named become 0, so this also clears the wrap-arounds and ends probation. A
// caller that wants probation sets it afterwards.
void restart_at(pjmedia_rtp_seq_session* session, uint16_t seq) {
    *session = {.max_seq = seq, .base_seq = seq, .bad_seq = kNoBadSeq};
}

pjmedia_rtp_status update_in_probation(pjmedia_rtp_seq_session* session, uint16_t seq) {
    // The cast makes the distance wrap as the numbers do: 0 after 65535 is 1 ahead.
    const auto ahead = static_cast<uint16_t>(seq - session->max_seq);
    if (ahead == 0) return {.dup = true, .probation = true};
    if (ahead != 1) {
        restart_at(session, seq);
        // The packet that broke the row counts as the first of a new one, so one more is needed.
        session->probation = kMinSequential - 1;
        return {.bad = true, .outorder = true, .probation = true};
    }
    // Compared with `base_seq` because `max_seq` starts one behind: a first packet numbered 0
    // finds 65535 there and would pass for a wrap-around.
    if (seq < session->base_seq) session->cycles = kSeqMod;
    session->max_seq = seq;
    --session->probation;
    return {.probation = true, .diff = 1};
}

/// A very large jump is believed only when the next packet follows on from it.
pjmedia_rtp_status update_after_jump(pjmedia_rtp_seq_session* session, uint16_t seq) {
    if (seq == session->bad_seq) {
        restart_at(session, seq);
        return {.restart = true, .diff = 1};
    }
    // `max_seq` stays, so the old numbering can still go on. With 100 as the highest, 5000 is bad
    // and sets 5001 here; if 5001 comes next, counting restarts from it.
    session->bad_seq = static_cast<uint16_t>(seq + 1);
    return {.bad = true};
}

}  // namespace

void pjmedia_rtp_session_init(pjmedia_rtp_session* session, uint8_t default_pt,
                              uint32_t sender_ssrc) {
    // In the lower half, so that SRTP cannot lose count of the roll-overs if the first packets are
    // lost (RFC 3711, 3.3.1).
    const auto first_seq = static_cast<uint16_t>(pj_rand() % (kSeqMod / 2));
    *session = {.out_hdr = {.pt = default_pt, .seq = first_seq, .ssrc = sender_ssrc},
                .out_pt = default_pt};
}

pj_status_t pjmedia_rtp_encode_rtp(pjmedia_rtp_session* session, uint8_t pt, bool marker,
                                   size_t payload_len, uint32_t ts_len) {
    if (pt > kPayloadTypeMask) return PJMEDIA_RTP_EINPT;

    pjmedia_rtp_hdr& hdr = session->out_hdr;
    // Comes before the early return, so that time also passes while nothing is sent.
    hdr.ts += ts_len;
    if (payload_len == 0) return PJ_SUCCESS;

    ++hdr.seq;
    hdr.pt = pt;
    hdr.m = marker;
    return PJ_SUCCESS;
}

void pjmedia_rtp_write_hdr(const pjmedia_rtp_hdr& hdr,
                           std::span<uint8_t, PJMEDIA_RTP_HDR_SIZE> out) {
    ByteWriter writer{out};
    writer.u8(kVersion << kVersionShift);
    writer.u8(hdr.m ? hdr.pt | kMarkerBit : hdr.pt);
    writer.u16(hdr.seq);
    writer.u32(hdr.ts);
    writer.u32(hdr.ssrc);
}

pj_status_t pjmedia_rtp_decode_rtp(std::span<uint8_t> packet, pjmedia_rtp_hdr* hdr,
                                   std::span<uint8_t>* payload) {
    // The reads must follow the order of the fields on the wire. Those inside the braces below do,
    // since braced initializers are evaluated from left to right.
    ByteReader reader{packet};
    const uint8_t flags = reader.u8();
    const uint8_t marker_and_type = reader.u8();
    *hdr = {.m = (marker_and_type & kMarkerBit) != 0,
            .pt = static_cast<uint8_t>(marker_and_type & kPayloadTypeMask),
            .seq = reader.u16(),
            .ts = reader.u32(),
            .ssrc = reader.u32()};
    // A failure from here on leaves `hdr` overwritten but `payload` untouched.
    if (!reader.ok()) return PJMEDIA_RTP_EINLEN;
    if (flags >> kVersionShift != kVersion) return PJMEDIA_RTP_EINVER;

    reader.skip((flags & kCsrcCountMask) * kWordSize);
    if (flags & kExtensionBit) {
        reader.u16();  // the profile's own number
        // The extension gives its length in 32-bit words, without its own first four bytes.
        reader.skip(reader.u16() * kWordSize);
    }
    if (!reader.ok()) return PJMEDIA_RTP_EINLEN;

    // The padding's last byte counts the padding, itself included.
    const bool padded = flags & kPaddingBit;
    const size_t padding = padded ? packet.back() : 0;
    // With 20 bytes remaining, a last byte of 4 leaves a payload of 16, and one of 20 leaves an
    // empty payload.
    if (padded && (padding == 0 || padding > reader.remaining())) return PJMEDIA_RTP_EINLEN;

    *payload = packet.subspan(reader.position(), reader.remaining() - padding);
    return PJ_SUCCESS;
}

pjmedia_rtp_status pjmedia_rtp_session_update2(pjmedia_rtp_session* session,
                                               const pjmedia_rtp_hdr& hdr, bool check_pt) {
    // Returns before the session is touched, so a packet of another type neither sets the peer nor
    // moves the sequence.
    if (check_pt && hdr.pt != session->out_pt) return {.bad = true, .badpt = true};

    if (!session->has_peer_ssrc) {
        session->has_peer_ssrc = true;
        session->peer_ssrc = hdr.ssrc;
        pjmedia_rtp_seq_init(&session->seq_ctrl, hdr.seq);
    }
    pjmedia_rtp_status status = pjmedia_rtp_seq_update(&session->seq_ctrl, hdr.seq);
    status.badssrc = hdr.ssrc != session->peer_ssrc;
    session->peer_ssrc = hdr.ssrc;
    return status;
}

void pjmedia_rtp_seq_init(pjmedia_rtp_seq_session* session, uint16_t seq) {
    restart_at(session, seq);
    // One behind, so that the first packet counts as the next in line when it goes through the
    // update. Starting at 500, packets 500 and 501 use up the probation and 502 is judged
    // normally.
    session->max_seq = seq - 1;
    session->probation = kMinSequential;
}

pjmedia_rtp_status pjmedia_rtp_seq_update(pjmedia_rtp_seq_session* session, uint16_t seq) {
    if (session->probation > 0) return update_in_probation(session, seq);

    const auto ahead = static_cast<uint16_t>(seq - session->max_seq);
    if (ahead == 0) return {.dup = true};
    // Holds for packets up to 99 behind the highest: one that is 1 behind has an `ahead` of 65535.
    if (ahead > kSeqMod - kMaxMisorder) return {.outorder = true};
    if (ahead >= kMaxDropout) return update_after_jump(session, seq);

    // The advance is known to be below 3000 here, so a smaller number means a wrap-around: from
    // 65530 to 5 is 11 ahead.
    if (seq < session->max_seq) session->cycles += kSeqMod;
    session->max_seq = seq;
    return {.diff = ahead};
}
