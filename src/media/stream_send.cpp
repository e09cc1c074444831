// From the port to the transport, on the playback thread.
#include "framework/base/log.h"
#include "media/stream_state.h"

namespace media_stream {
namespace {

constexpr uint8_t kFirstOpusPt = 120;
constexpr uint8_t kLastOpusPt = 123;

/// A frame of 20 ms at 48 kHz. An audio frame without a buffer is sent as silence only below this.
constexpr size_t kLongFrameSamples = 960;

/// What the codec made of one frame. It lies behind the room for the header in `out_pkt`.
struct Payload {
    size_t size = 0;
    uint32_t age = 0;  ///< how long before that frame it begins, in RTP clock units
};

pj_status_t encode(pjmedia_stream& stream, std::span<int16_t> pcm, Payload* payload) {
    const std::span room = stream.out_pkt.subspan(PJMEDIA_RTP_HDR_SIZE);
    const pjmedia_frame input = pjmedia_audio_frame(pcm, stream.enc.rtp.out_hdr.ts);
    pjmedia_frame output{.buf = room.data(), .timestamp = input.timestamp};
    if (const pj_status_t status =
            stream.codec->op->encode(stream.codec, &input, room.size(), &output)) {
        pj_perror(4, stream.name(), status, "Codec encode() error");
        return status;
    }

    const bool opus_has_no_packet = stream.enc.pt >= kFirstOpusPt && stream.enc.pt <= kLastOpusPt &&
                                    output.size == 1 && output.type == PJMEDIA_FRAME_TYPE_NONE;
    if (!opus_has_no_packet) {
        *payload = {output.size, static_cast<uint32_t>(input.timestamp - output.timestamp)};
    }
    return PJ_SUCCESS;
}

/// A packet is stamped with the time at which it leaves, so that the peer's estimator sees only the
/// network's delay, and its frames are played from that time on. When packets get shorter, the next
/// would thus land on frames already sent and be thrown away: the clock skips ahead of those.
void skip_overlap(pjmedia_stream& stream, uint32_t age) {
    if (age < stream.last_payload_age) stream.enc.rtp.out_hdr.ts += stream.last_payload_age - age;
    stream.last_payload_age = age;
}

pj_status_t send_packet(pjmedia_stream& stream, const Payload& payload) {
    skip_overlap(stream, payload.age);
    pjmedia_rtp_hdr header = stream.enc.rtp.out_hdr;
    header.m = !stream.is_streaming;
    if (header.m) pj_log(5, stream.name(), "Start talksprut..");
    stream.is_streaming = true;

    pjmedia_rtp_write_hdr(header, stream.out_pkt.first<PJMEDIA_RTP_HDR_SIZE>());
    if (const pj_status_t status = pjmedia_transport_send_rtp(
            stream.transport, stream.out_pkt.first(PJMEDIA_RTP_HDR_SIZE + payload.size))) {
        pj_perror(5, stream.name(), status, "Error sending RTP");
        return status;
    }

    const std::lock_guard lock{stream.rtcp_mutex};
    pjmedia_rtcp_tx_rtp(&stream.rtcp, payload.size);
    stream.rtcp.stat.rtp_tx_last_ts = header.ts;
    stream.rtcp.stat.rtp_tx_last_seq = header.seq;
    return PJ_SUCCESS;
}

/// Lets `ticks` pass on the RTP clock, and sends what the codec makes of `pcm`, if there is any.
pj_status_t put_frame_imp(pjmedia_stream& stream, std::span<int16_t> pcm, uint32_t ticks) {
    Payload payload;
    if (!pcm.empty()) {
        if (const pj_status_t status = encode(stream, pcm, &payload)) return status;
    }

    pjmedia_rtp_session& rtp = stream.enc.rtp;
    if (const pj_status_t status =
            pjmedia_rtp_encode_rtp(&rtp, stream.enc.pt, false, payload.size, ticks)) {
        pj_perror(4, stream.name(), status, "RTP encode_rtp() error");
        return status;
    }
    if (stream.dir != PJMEDIA_DIR_DECODING) check_tx_rtcp(stream, rtp.out_hdr.ts);

    if (payload.size == 0) {
        if (stream.is_streaming) pj_log(5, stream.name(), "Starting silence");
        stream.is_streaming = false;
        return PJ_SUCCESS;
    }
    if (const pj_status_t status = send_packet(stream, payload)) return status;
    if (stream.bwe) check_tx_remb(stream);
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t put_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto& stream = *static_cast<pjmedia_stream*>(port->port_data);
    if (stream.enc.paused) return PJ_SUCCESS;
    if (frame->type != PJMEDIA_FRAME_TYPE_AUDIO) return put_frame_imp(stream, {}, 0);

    const size_t length = stream.zero_frame.size();
    const bool sends_silence = stream.enc.muted || (!frame->buf && length < kLongFrameSamples);

    // The codec gets its frames one by one: only it knows how many of them a packet can hold.
    const size_t count = frame->size / sizeof(int16_t) / length;
    for (size_t i = 0; i < count; ++i) {
        std::span<int16_t> pcm;
        if (sends_silence) {
            pcm = stream.zero_frame;
        } else if (frame->buf) {
            pcm = frame->samples().subspan(i * length, length);
        }
        if (const pj_status_t status = put_frame_imp(stream, pcm, stream.frame_ticks))
            return status;
    }
    return PJ_SUCCESS;
}

}  // namespace media_stream
