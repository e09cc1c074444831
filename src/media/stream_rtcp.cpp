// When a stream reports, and what it does with the peer's reports. Packets are built on the stack
// of whichever thread sends them.
#include <utility>

#include "framework/base/bytes.h"
#include "framework/base/log.h"
#include "media/stream_state.h"

namespace media_stream {
namespace {

/// Room for an SR, SDES with our CNAME, and BYE.
constexpr size_t kMaxReportSize = 104 + sizeof pjmedia_stream::cname;

constexpr uint32_t kRembIntervalMs = 1000;

uint32_t estimate_to_report(const pjmedia_stream& stream) {
    if (!stream.bwe || !stream.rx_bwe_enabled) return 0;
    const uint32_t estimate = bwe_get_estimate(stream.bwe);
    pj_log(4, kSender, "rx_bwe: %u", estimate);
    return estimate;
}

pj_status_t build_report(pjmedia_stream& stream, Trailer trailer, ByteWriter& out) {
    const uint32_t rx_bwe = estimate_to_report(stream);
    const std::lock_guard lock{stream.rtcp_mutex};
    if (const pj_status_t status = pjmedia_rtcp_build_rtcp(&stream.rtcp, out, rx_bwe))
        return status;

    if (trailer != Trailer::kNone) {
        const pjmedia_rtcp_sdes sdes{.cname = {stream.cname.data(), stream.cname.size()}};
        if (const pj_status_t status = pjmedia_rtcp_build_rtcp_sdes(&stream.rtcp, out, sdes)) {
            pj_perror(4, stream.name(), status, "Error generating RTCP SDES");
        }
    }
    if (trailer == Trailer::kSdesAndBye) {
        if (const pj_status_t status = pjmedia_rtcp_build_rtcp_bye(&stream.rtcp, out)) {
            pj_perror(4, stream.name(), status, "Error generating RTCP BYE");
        }
    }
    return PJ_SUCCESS;
}

/// Writes nothing unless one is due.
void build_remb(pjmedia_stream& stream, uint32_t estimate, pj_timestamp now, ByteWriter& out) {
    const std::lock_guard lock{stream.rtcp_mutex};
    pjmedia_rtcp_session& rtcp = stream.rtcp;
    const bool fell = estimate < std::exchange(rtcp.remb_last_estimate, estimate);
    if (!fell && pj_elapsed_msec(rtcp.remb_last_sent, now) < kRembIntervalMs) return;

    if (const pj_status_t status = pjmedia_rtcp_build_rtcp_remb(&rtcp, out, estimate)) {
        pj_perror(5, stream.name(), status, "Error building REMB");
        return;
    }
    rtcp.remb_last_sent = now;
}

}  // namespace

pj_status_t send_rtcp(pjmedia_stream& stream, Trailer trailer) {
    std::array<uint8_t, kMaxReportSize> buffer;
    ByteWriter out{buffer};
    if (const pj_status_t status = build_report(stream, trailer, out)) return status;
    return pjmedia_transport_send_rtcp(stream.transport, out.written());
}

pj_status_t send_report(pjmedia_stream& stream) {
    return send_rtcp(stream, stream.rtcp_sdes_bye_disabled ? Trailer::kNone : Trailer::kSdes);
}

void check_tx_rtcp(pjmedia_stream& stream, uint32_t rtp_ts) {
    if (stream.rtcp_last_tx) {
        if (rtp_ts - *stream.rtcp_last_tx < stream.rtcp_interval) return;
        if (const pj_status_t status = send_report(stream)) {
            pj_perror(4, stream.name(), status, "Error sending RTCP");
        }
    }
    stream.rtcp_last_tx = rtp_ts;
}

void check_tx_remb(pjmedia_stream& stream) {
    const pj_timestamp now = pj_get_timestamp();
    bwe_process(stream.bwe);

    std::array<uint8_t, PJMEDIA_RTCP_REMB_SIZE> buffer;
    ByteWriter out{buffer};
    build_remb(stream, bwe_get_estimate(stream.bwe), now, out);
    // One that cannot be sent is as good as lost on its way, and the next makes up for it.
    if (!out.written().empty()) pjmedia_transport_send_rtcp(stream.transport, out.written());
}

void on_rx_rtcp(void* user_data, uint8_t* packet, ptrdiff_t size) {
    auto& stream = *static_cast<pjmedia_stream*>(user_data);
    if (size < 0) {
        pj_perror(4, stream.name(), static_cast<pj_status_t>(-size), "RTCP recv() error");
        return;
    }
    const std::span bytes{packet, static_cast<size_t>(size)};

    std::unique_lock lock{stream.rtcp_mutex};
    pjmedia_rtcp_rx_rtcp(&stream.rtcp, bytes);
    const int rtt_us = stream.rtcp.stat.rtt.last;
    const bool reset_asked = std::exchange(stream.rtcp.remb_rst_received, false);
    lock.unlock();
    if (!stream.bwe) return;

    // RTCP takes its share of the path too. The estimator is given the packet's third word as its
    // source, 0 if it has none, and the second as its time stamp.
    ByteReader words{bytes};
    words.skip(4);
    const uint32_t second_word = words.u32();
    const uint32_t third_word = words.u32();
    bwe_update_rtt(stream.bwe, rtt_us / 1000);
    bwe_on_rx_packet(stream.bwe, static_cast<int32_t>(size), third_word, second_word);
    if (reset_asked) bwe_reset(stream.bwe);
}

}  // namespace media_stream

pj_status_t pjmedia_stream_send_rtcp_sdes(pjmedia_stream* stream) {
    if (!stream) return PJ_EINVAL;
    return send_rtcp(*stream, media_stream::Trailer::kSdes);
}

pj_status_t pjmedia_stream_send_rtcp_remb_rst(pjmedia_stream* stream) {
    if (!stream) return PJ_EINVAL;

    std::array<uint8_t, PJMEDIA_RTCP_REMB_RST_SIZE> buffer;
    ByteWriter out{buffer};
    // It reads only the session's SSRC, which never changes.
    pj_status_t status = pjmedia_rtcp_build_rtcp_remb_rst(&stream->rtcp, out);
    if (status == PJ_SUCCESS)
        status = pjmedia_transport_send_rtcp(stream->transport, out.written());
    if (status != PJ_SUCCESS)
        pj_log(4, media_stream::kSender, "Error sending REMB reset: %d", status);
    return status;
}
