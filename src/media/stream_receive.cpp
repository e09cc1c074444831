// From the transport into the jitter buffer, on the endpoint's worker, and from there to the port,
// on the playback thread.
#include <algorithm>
#include <utility>

#include "framework/base/log.h"
#include "media/stream_state.h"

namespace media_stream {
namespace {

constexpr size_t kMaxFramesInPacket = 16;
constexpr uint32_t kPacketsBeforeInitialReport = 10;

// Receiving

pjmedia_rtp_status validate(pjmedia_stream& stream, const pjmedia_rtp_hdr& header) {
    const pjmedia_rtp_status status = pjmedia_rtp_session_update2(&stream.dec.rtp, header, true);
    if (!status.any()) return status;

    pj_log(5, stream.name(),
           "RTP status: badpt=%d, badssrc=%d, dup=%d, outorder=%d, probation=%d, restart=%d",
           status.badpt, status.badssrc, status.dup, status.outorder, status.probation,
           status.restart);
    if (status.badpt) {
        pj_log(4, stream.name(), "Bad RTP pt %d (expecting %d)", header.pt, stream.dec.pt);
    }
    if (status.badssrc) {
        std::unique_lock lock{stream.rtcp_mutex};
        const uint32_t previous = std::exchange(stream.rtcp.peer_ssrc, stream.dec.rtp.peer_ssrc);
        lock.unlock();
        pj_log(4, stream.name(), "Changed RTP peer SSRC %u (previously %u)",
               stream.dec.rtp.peer_ssrc, previous);
    }
    return status;
}

void restart_jitter_buffer(pjmedia_stream& stream) {
    pj_log(4, stream.name(), "Jitter buffer reset");
    stream.rx_ts.reset();
    const pj_log_hold log_after_unlock;
    const std::lock_guard lock{stream.jb_mutex};
    pjmedia_jbuf_reset(stream.jb);
}

/// A frame's number in the jitter buffer is its time stamp in frames. Read from 32 bits, the number
/// of the first frame after a wrap would lie far behind the last one before it: the buffer takes
/// that for a new sequence, and a late frame from before the wrap then empties it.
uint64_t unwrap(pjmedia_stream& stream, uint32_t rtp_ts) {
    // One wrap up, so that a packet from before the first still counts as earlier.
    constexpr uint64_t kStart = uint64_t{1} << 32;
    const uint64_t last = stream.rx_ts.value_or(kStart + rtp_ts);
    const uint64_t unwrapped = last + static_cast<int32_t>(rtp_ts - static_cast<uint32_t>(last));
    stream.rx_ts = std::max(last, unwrapped);
    return unwrapped;
}

void store_frames(pjmedia_stream& stream, std::span<uint8_t> payload, uint32_t rtp_ts) {
    std::array<pjmedia_frame, kMaxFramesInPacket> frames;
    unsigned count = frames.size();
    if (const pj_status_t status = stream.codec->op->parse(
            stream.codec, payload, unwrap(stream, rtp_ts), &count, frames.data())) {
        pj_perror(4, stream.name(), status, "Codec parse() error");
        pj_perror(4, stream.name(), status, "Jitter buffer put() error");
        return;
    }

    const pj_log_hold log_after_unlock;
    const std::lock_guard lock{stream.jb_mutex};
    // Paused since the check of the caller: the pause has emptied the buffer, and it stays empty.
    if (stream.dec.paused) return;
    for (const pjmedia_frame& frame : std::span{frames}.first(count)) {
        pjmedia_jbuf_put_frame2(stream.jb, frame.bytes(), frame.bit_info,
                                static_cast<int>(frame.timestamp / stream.frame_ticks));
    }
}

void accept_packet(pjmedia_stream& stream, const pjmedia_rtp_hdr& header,
                   std::span<uint8_t> payload) {
    const pjmedia_rtp_status status = validate(stream, header);
    if (status.bad || payload.empty()) return;

    if (status.restart) {
        restart_jitter_buffer(stream);
    } else {
        store_frames(stream, payload, header.ts);
    }
    if (stream.bwe) {
        bwe_on_rx_packet(stream.bwe, static_cast<int32_t>(payload.size()), header.ssrc, header.ts);
    }
    if (stream.dir == PJMEDIA_DIR_DECODING) check_tx_rtcp(stream, header.ts);
}

/// Returns the number of good packets so far.
uint32_t count_packet(pjmedia_stream& stream, const pjmedia_rtp_hdr& header, size_t payload_size) {
    const std::lock_guard lock{stream.rtcp_mutex};
    if (stream.rtcp.peer_ssrc == 0) stream.rtcp.peer_ssrc = stream.dec.rtp.peer_ssrc;
    pjmedia_rtcp_rx_rtp2(&stream.rtcp, header.seq, header.ts, payload_size);
    return stream.rtcp.received;
}

// Playing

void decode(pjmedia_stream& stream, const pjmedia_jb_frame& frame, std::span<int16_t> pcm) {
    const pjmedia_frame input{.type = PJMEDIA_FRAME_TYPE_AUDIO,
                              .buf = frame.content.data(),
                              .size = frame.content.size(),
                              .bit_info = frame.bit_info};
    pjmedia_frame output = pjmedia_audio_frame(pcm);
    if (const pj_status_t status =
            stream.codec->op->decode(stream.codec, &input, pcm.size_bytes(), &output)) {
        pj_perror(4, stream.name(), status, "codec decode() error");
        output.size = 0;
    }
    std::ranges::fill(pcm.subspan(output.samples().size()), int16_t{0});
    stream.plc_cnt = 0;
}

/// Fills in for one frame, with silence when the codec cannot or may not. Says whether it could.
bool conceal(pjmedia_stream& stream, std::span<int16_t> pcm) {
    pjmedia_frame output = pjmedia_audio_frame(pcm);
    bool concealed = false;
    if (stream.plc_cnt < stream.max_plc_cnt) {
        ++stream.plc_cnt;
        concealed =
            stream.codec->op->recover(stream.codec, pcm.size_bytes(), &output) == PJ_SUCCESS;
    }
    std::ranges::fill(pcm.subspan(concealed ? output.samples().size() : 0), int16_t{0});
    return concealed;
}

/// Logs the first of each run of frames of one type.
void note_frame_type(pjmedia_stream& stream, pjmedia_jb_frame_type type, bool concealed,
                     unsigned prefetch) {
    if (type == stream.jb_last_frm) {
        ++stream.jb_last_frm_cnt;
        return;
    }

    const char* plc = concealed ? ", plc invoked" : "";
    if (type == PJMEDIA_JB_NORMAL_FRAME) {
        pj_log(5, stream.name(),
               "Jitter buffer starts returning normal frames (after %u empty/lost)",
               stream.jb_last_frm_cnt);
    } else if (type == PJMEDIA_JB_MISSING_FRAME) {
        pj_log(5, stream.name(), "Frame lost%s!", concealed ? ", recovered" : "");
    } else if (type == PJMEDIA_JB_ZERO_EMPTY_FRAME) {
        pj_log(5, stream.name(), "Jitter buffer empty (prefetch=%u)%s", prefetch, plc);
    } else {
        pj_log(5, stream.name(), "Jitter buffer is bufferring (prefetch=%u)%s", prefetch, plc);
    }
    stream.jb_last_frm = type;
    stream.jb_last_frm_cnt = 1;
}

/// Fills the front of `pcm` with the next frame, or all of it when the jitter buffer has run dry.
/// Returns the rest.
std::span<int16_t> play_next(pjmedia_stream& stream, std::span<int16_t> pcm) {
    pjmedia_jb_frame frame;
    unsigned prefetch = 0;
    {
        const pj_log_hold log_after_unlock;
        const std::lock_guard lock{stream.jb_mutex};
        frame = pjmedia_jbuf_get_frame2(stream.jb, stream.dec_buf);
        prefetch = pjmedia_jbuf_get_prefetch(stream.jb);
    }

    const size_t length = stream.zero_frame.size();
    const bool has_place =
        frame.type == PJMEDIA_JB_NORMAL_FRAME || frame.type == PJMEDIA_JB_MISSING_FRAME;
    const size_t filled = has_place ? length : pcm.size();

    bool concealed = false;
    if (frame.type == PJMEDIA_JB_NORMAL_FRAME) {
        decode(stream, frame, pcm.first(length));
    } else {
        for (size_t at = 0; at < filled; at += length) {
            concealed |= conceal(stream, pcm.subspan(at, length));
        }
    }
    note_frame_type(stream, frame.type, concealed, prefetch);
    return pcm.subspan(filled);
}

}  // namespace

void on_rx_rtp(void* user_data, uint8_t* packet, ptrdiff_t size) {
    auto& stream = *static_cast<pjmedia_stream*>(user_data);
    if (size < 0) {
        pj_perror(4, stream.name(), static_cast<pj_status_t>(-size), "RTP recv() error");
        return;
    }
    const std::span bytes{packet, static_cast<size_t>(size)};
    if (bytes.size() < PJMEDIA_RTP_HDR_SIZE) return;  // a keep-alive

    pjmedia_rtp_hdr header{};
    std::span<uint8_t> payload;
    if (const pj_status_t status = pjmedia_rtp_decode_rtp(bytes, &header, &payload)) {
        pj_perror(4, stream.name(), status, "RTP decode error");
        const std::lock_guard lock{stream.rtcp_mutex};
        ++stream.rtcp.stat.rx.discard;
        return;
    }

    if (!stream.dec.paused) accept_packet(stream, header, payload);

    const uint32_t received = count_packet(stream, header, payload.size());
    if (received >= kPacketsBeforeInitialReport && !stream.initial_rr_sent) {
        const pj_status_t status = send_report(stream);
        if (status != PJ_SUCCESS)
            pj_perror(4, stream.name(), status, "Error sending initial RTCP RR");
        stream.initial_rr_sent = status == PJ_SUCCESS;
    }
}

pj_status_t get_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto& stream = *static_cast<pjmedia_stream*>(port->port_data);
    const size_t wanted = port->info.fmt.samples_per_frame;
    const bool paused = stream.dec.paused;
    if (paused || frame->samples().size() < wanted) {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return paused ? PJ_SUCCESS : PJ_ETOOSMALL;
    }

    const std::span pcm = frame->samples().first(wanted);
    for (std::span rest = pcm; !rest.empty();) rest = play_next(stream, rest);
    *frame = pjmedia_audio_frame(pcm);
    return PJ_SUCCESS;
}

}  // namespace media_stream
