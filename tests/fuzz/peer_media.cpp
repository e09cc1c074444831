/*
 * Writes the RTP and RTCP of a remote peer and passes them through a real SRTP transport, or
 * straight to the wire if there is no key. Either way they end in `wire_.on_send`, which hands
 * them to the callback. Speech, odd packets and gaps all move the same `header_`, so each packet
 * goes on from the numbers that the last one left.
 */
#include "tests/fuzz/peer_media.h"

namespace fuzz {
namespace {

constexpr uint32_t kSsrc = 0x5EED;
constexpr size_t kMaxPacketSize = 1000;

/// Now, as a report block names the time of a sender report.
uint32_t short_ntp_time() {
    constexpr int64_t kNtpSecondsAt1970 = 2208988800;
    const pj_time_val now = pj_gettimeofday();
    // Seconds in the upper 16 bits and their fraction in the lower: 500 ms become 500 * 65536 /
    // 1000 = 32768, a half. The cast drops the higher bits of the seconds.
    return static_cast<uint32_t>((now.sec + kNtpSecondsAt1970) * 65536 + now.msec * 65536 / 1000);
}

void write_report_block(Input& in, ByteWriter& out) {
    out.u32(0);
    out.u8(in.u8());  // the fraction lost
    out.u24(in.number());
    out.u32(0);
    out.u32(in.number());  // jitter
    const uint32_t delay_since_report = 1 + in.u8();
    const uint32_t round_trip = in.number();
    // The receiver takes this time and the delay from its own clock, and what is left is the round
    // trip. A draw of 6554 reads as about 0.1 s.
    out.u32(short_ntp_time() - delay_since_report - round_trip);
    out.u32(delay_since_report);
    out.u32(in.number());  // bytes received
    out.u32(in.number());  // the estimate
}

Bytes some_rtcp_packet(Input& in) {
    const auto type = static_cast<uint8_t>(PJMEDIA_RTCP_SR + in.below(11));
    Bytes packet(256);
    ByteWriter out{packet};
    // A zero byte leaves version 2 with one report block.
    out.u8(0x81 ^ in.u8());
    out.u8(type);
    out.u16(0);
    out.u32(kSsrc);
    switch (type) {
        case PJMEDIA_RTCP_SR:
            // The short time is the middle 32 bits of the full 64, hence the shift.
            out.u64(uint64_t{short_ntp_time() + in.number()} << 16);
            out.zeros(12);
            // A sender report goes on with the same block as a receiver report.
            [[fallthrough]];
        case PJMEDIA_RTCP_RR: write_report_block(in, out); break;
        case PJMEDIA_RTCP_REMB: out.u32(in.number()); break;
        default: out.bytes(in.junk(200));
    }
    // Usually rounded up to whole words: a receiver report of 40 bytes gives 10, and the length
    // field holds one less, 9. Else the packet is cut or padded to 1 to 16 words. At most 52 come
    // out, so the low byte of the length is enough.
    const size_t words = in.one_in(8) ? 1 + in.below(16) : (out.position() + 3) / 4;
    packet[3] = static_cast<uint8_t>(words - 1);
    packet.resize(words * 4);
    return packet;
}

}  // namespace

PeerMedia::PeerMedia(pjmedia_endpt* endpoint, const std::optional<Key>& key, uint8_t payload_type,
                     unsigned clock_rate, std::function<void(std::span<const uint8_t>)> send)
    : frame_ticks_(clock_rate / 50), header_{.pt = payload_type, .ssrc = kSsrc} {
    wire_.on_send = [send](std::span<const uint8_t> packet) {
        send(packet);
        return PJ_SUCCESS;
    };
    // `transport_` still points at the bare wire here, and stays so without a key.
    if (!key) return;
    const pjmedia_srtp_crypto crypto{*key, "AES_CM_128_HMAC_SHA1_32"};
    test::require(pjmedia_transport_srtp_create(endpoint, &wire_, nullptr, &transport_));
    test::require(pjmedia_transport_srtp_start(transport_, &crypto, &crypto));
}

PeerMedia::~PeerMedia() {
    pjmedia_transport_close(transport_);
}

Bytes PeerMedia::next_header() {
    // Steps first, so `header_` holds the numbers of the last packet sent.
    skip(1);
    std::array<uint8_t, PJMEDIA_RTP_HDR_SIZE> bytes;
    pjmedia_rtp_write_hdr(header_, bytes);
    return {bytes.begin(), bytes.end()};
}

void PeerMedia::skip(unsigned packets) {
    header_.seq += packets;
    header_.ts += packets * frame_ticks_;
}

void PeerMedia::send_speech(unsigned frames) {
    Bytes packet = next_header();
    append(packet, voice_.speech(frames));
    // The header has the time of the first frame, and the others are added afterwards. With 3
    // frames of 320 ticks this adds 640, and the next header another 320.
    header_.ts += (frames - 1) * frame_ticks_;
    pjmedia_transport_send_rtp(transport_, packet);
}

void PeerMedia::send_rtp(Input& in) {
    if (in.one_in(2)) header_.seq += static_cast<uint16_t>(in.number());
    if (in.one_in(2)) {
        const uint32_t jump = in.number();
        header_.ts += jump * in.one_of({frame_ticks_, 1U});
    }
    // The new source stays for later packets, until a draw of 1 brings back the first one.
    if (in.one_in(8)) header_.ssrc = kSsrc * in.below(4);

    Bytes packet = next_header();
    if (in.one_in(4)) {
        // Changes this packet only, not the header that the stream goes on from.
        packet[0] ^= in.u8();  // the version, padding, an extension and contributing sources
        packet[1] ^= in.u8();
    }
    append(packet, voice_.some_packet(in));
    in.damage(packet);
    // Comes last, since the damage can add up to 1023 bytes.
    packet.resize(std::min(packet.size(), kMaxPacketSize));
    pjmedia_transport_send_rtp(transport_, packet);
}

void PeerMedia::send_rtcp(Input& in) {
    Bytes compound;
    for (unsigned count = 1 + in.below(3); count > 0; --count) {
        append(compound, some_rtcp_packet(in));
    }
    in.damage(compound);
    compound.resize(std::min(compound.size(), kMaxPacketSize));
    pjmedia_transport_send_rtcp(transport_, compound);
}

}  // namespace fuzz
