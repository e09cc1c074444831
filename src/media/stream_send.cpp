// From the port to the transport, on the playback thread.
#include "framework/base/log.h"
#include "media/stream_state.h"
#include "media/tl_opus.h"

namespace media_stream {
namespace {

constexpr uint8_t kFirstOpusPt = 120;
constexpr uint8_t kLastOpusPt = 123;

/// A frame of 20 ms at 48 kHz. An audio frame without a buffer is sent as silence only below this.
constexpr size_t kLongFrameSamples = 960;

bool is_opus(const pjmedia_stream& stream) {
    return stream.enc.pt >= kFirstOpusPt && stream.enc.pt <= kLastOpusPt;
}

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

    const bool opus_has_no_packet =
        is_opus(stream) && output.size == 1 && output.type == PJMEDIA_FRAME_TYPE_NONE;
    if (!opus_has_no_packet) {
        *payload = {output.size, static_cast<uint32_t>(input.timestamp - output.timestamp)};
    }
    return PJ_SUCCESS;
}

/// How much of the RTP clock a packet's payload covers. Other codecs than Opus make a packet of
/// each frame.
uint32_t payload_ticks(const pjmedia_stream& stream, std::span<const uint8_t> payload) {
    if (!is_opus(stream)) return stream.frame_ticks;
    const unsigned samples =
        pjmedia_codec_opus_packet_samples(payload, stream.port.info.fmt.clock_rate);
    return samples > 0 ? samples : stream.frame_ticks;
}

/// A packet bears the time stamp of its first frame. It begins a talk spurt unless it follows on
/// from the packet before: frames that the codec still holds are sent later, and only a pause that
/// was not sent leaves a gap. The codec gives the same answer for a frame that it holds and one
/// that DTX drops, so a pause is told, and logged, when it ends.
pj_status_t send_packet(pjmedia_stream& stream, const Payload& payload) {
    const std::span packet = stream.out_pkt.first(PJMEDIA_RTP_HDR_SIZE + payload.size);
    pjmedia_rtp_hdr header = stream.enc.rtp.out_hdr;
    header.ts -= payload.age;
    header.m = stream.follow_on_ts != header.ts;
    if (header.m) {
        if (stream.follow_on_ts) pj_log(5, stream.name(), "Starting silence");
        pj_log(5, stream.name(), "Start talksprut..");
    }
    stream.follow_on_ts = header.ts + payload_ticks(stream, packet.subspan(PJMEDIA_RTP_HDR_SIZE));

    pjmedia_rtp_write_hdr(header, packet.first<PJMEDIA_RTP_HDR_SIZE>());
    if (const pj_status_t status = pjmedia_transport_send_rtp(stream.transport, packet)) {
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

    if (payload.size == 0) return PJ_SUCCESS;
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
