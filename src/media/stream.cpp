// A stream's creation and destruction, and the calls that steer and query it.
#include "media/stream.h"

#include <algorithm>
#include <cstdio>

#include "framework/base/log.h"
#include "framework/base/random.h"
#include "media/stream_state.h"

namespace {

using media_stream::kSender;
using media_stream::Trailer;

constexpr size_t kPoolSize = 1000;

// Spread at random, so that two ends do not report in step.
constexpr uint32_t kMinDefaultRtcpIntervalMs = 4500;
constexpr uint32_t kRtcpIntervalSpreadMs = 1000;
constexpr uint32_t kMaxRtcpIntervalMs = 30000;

constexpr unsigned kMaxPacketMs = 200;
constexpr size_t kMaxRtpPacketSize = 1480;
constexpr unsigned kMaxPlcMs = 60000;
constexpr unsigned kDefaultJitterBufferMs = 500;
constexpr unsigned kMinEstimateBps = 6000;

constexpr unsigned divide_up(unsigned dividend, unsigned divisor) {
    return (dividend + divisor - 1) / divisor;
}

void store_rtcp_interval(pjmedia_stream& stream, uint32_t ms) {
    stream.rtcp_interval = ms * stream.port.info.fmt.clock_rate / 1000;
}

/// A name in the usual user@host form that says nothing of either.
void make_cname(std::span<char, 18> cname) {
    std::ranges::copy(std::string_view{"_____@tl______.net"}, cname.begin());
    pj_create_random_string(cname.subspan(0, 5));
    pj_create_random_string(cname.subspan(8, 6));
}

pj_status_t open_codec(pjmedia_stream& stream, pj_pool_t* pool, const pjmedia_stream_info& info) {
    if (const pj_status_t status =
            pjmedia_codec_mgr_alloc_codec(stream.codec_mgr, &info.fmt, &stream.codec)) {
        return status;
    }

    pjmedia_codec_param& param = stream.codec_param;
    if (info.param) {
        param = *info.param;
    } else if (const pj_status_t status =
                   pjmedia_codec_mgr_get_default_param(stream.codec_mgr, &info.fmt, &param)) {
        return status;
    }
    param.info.max_bps = std::max(param.info.max_bps, param.info.avg_bps);
    param.setting.frm_per_pkt = std::max<uint8_t>(param.setting.frm_per_pkt, 1);

    stream.frame_ticks = param.info.frm_ptime * param.info.clock_rate / 1000;
    if (stream.frame_ticks == 0) return PJ_EINVAL;
    if (param.info.fmt_id != PJMEDIA_FORMAT_L16) return PJ_ENOTSUP;

    const pjmedia_codec_op& op = *stream.codec->op;
    if (op.recover && param.setting.plc) {
        stream.max_plc_cnt = divide_up(kMaxPlcMs, param.info.frm_ptime);
    }
    if (const pj_status_t status = op.init(stream.codec, pool)) return status;
    return op.open(stream.codec, &param);
}

void init_port(pjmedia_stream& stream) {
    const pjmedia_codec_param& param = stream.codec_param;
    char name[sizeof stream.port.info.name];
    std::snprintf(name, sizeof name, "strm%p", static_cast<void*>(&stream));

    pjmedia_port_info_init(&stream.port.info, name,
                           {.clock_rate = param.info.clock_rate,
                            .channel_count = param.info.channel_cnt,
                            .samples_per_frame = stream.frame_ticks * param.info.channel_cnt *
                                                 param.setting.frm_per_pkt,
                            .bits_per_sample = 16,
                            .id = PJMEDIA_FORMAT_L16});
    stream.port.port_data = &stream;
    stream.port.put_frame = media_stream::put_frame;
    stream.port.get_frame = media_stream::get_frame;
}

pj_status_t make_buffers(pjmedia_stream& stream, pj_pool_t* pool) {
    const auto& codec = stream.codec_param.info;
    const size_t packet_size = PJMEDIA_RTP_HDR_SIZE + codec.max_bps * kMaxPacketMs / 8000;
    const size_t frame_size = codec.max_rx_frame_size != 0
                                  ? codec.max_rx_frame_size
                                  : divide_up(codec.max_bps * codec.frm_ptime, 8000);

    stream.out_pkt = pool->make_array<uint8_t>(std::min(packet_size, kMaxRtpPacketSize));
    stream.dec_buf = pool->make_array<uint8_t>(frame_size);
    stream.zero_frame = pool->make_array<int16_t>(stream.frame_ticks * codec.channel_cnt);
    const bool made = stream.out_pkt.data() && stream.dec_buf.data() && stream.zero_frame.data();
    return made ? PJ_SUCCESS : PJ_ENOMEM;
}

pj_status_t create_jitter_buffer(pjmedia_stream& stream, pj_pool_t* pool,
                                 const pjmedia_stream_info& info) {
    const int ptime = stream.codec_param.info.frm_ptime;
    const auto frames = [ptime](int ms, unsigned otherwise) {
        return ms >= ptime ? static_cast<unsigned>(ms / ptime) : otherwise;
    };
    const unsigned capacity =
        info.jb_max >= ptime ? divide_up(info.jb_max, ptime) : kDefaultJitterBufferMs / ptime;

    if (const pj_status_t status = pjmedia_jbuf_create(pool, stream.name(), stream.dec_buf.size(),
                                                       ptime, capacity, &stream.jb)) {
        return status;
    }
    if (const pj_status_t status = pjmedia_jbuf_set_adaptive(
            stream.jb, frames(info.jb_init, 0), frames(info.jb_min_pre, 1),
            frames(info.jb_max_pre, capacity * 4 / 5))) {
        return status;
    }
    return pjmedia_jbuf_set_discard(stream.jb, PJMEDIA_JB_DISCARD_PROB_HIST);
}

void create_channel(pjmedia_channel& channel, uint8_t pt, const pjmedia_stream_info& info) {
    channel.pt = pt;
    pjmedia_rtp_session_init(&channel.rtp, pt, info.ssrc);
    if (info.rtp_seq) channel.rtp.out_hdr.seq = *info.rtp_seq;
    if (info.rtp_ts) channel.rtp.out_hdr.ts = *info.rtp_ts;
}

void init_rtcp(pjmedia_stream& stream, const pjmedia_stream_info& info) {
    const pjmedia_audio_format& format = stream.port.info.fmt;
    pjmedia_rtcp_init2(&stream.rtcp, {.name = stream.name(),
                                      .clock_rate = format.clock_rate,
                                      .samples_per_frame = format.samples_per_frame,
                                      .ssrc = info.ssrc,
                                      .rtp_ts_base = stream.enc.rtp.out_hdr.ts});
    stream.rtcp.stat.rtp_tx_last_seq = info.rtp_seq.value_or(0);
    stream.rtcp.stat.rtp_tx_last_ts = info.rtp_ts.value_or(0);

    stream.rtcp_sdes_bye_disabled = info.rtcp_sdes_bye_disabled;
    store_rtcp_interval(stream, kMinDefaultRtcpIntervalMs + pj_rand() % kRtcpIntervalSpreadMs);
    make_cname(stream.cname);
}

pj_status_t build(pjmedia_stream& stream, pj_pool_t* pool, const pjmedia_stream_info& info,
                  pjmedia_transport* transport) {
    if (const pj_status_t status = open_codec(stream, pool, info)) return status;
    init_port(stream);
    if (const pj_status_t status = make_buffers(stream, pool)) return status;
    if (const pj_status_t status = create_jitter_buffer(stream, pool, info)) return status;
    create_channel(stream.dec, info.rx_pt, info);
    create_channel(stream.enc, info.tx_pt, info);
    init_rtcp(stream, info);

    stream.bwe = bwe_create(pool, kMinEstimateBps, stream.codec_param.info.clock_rate);
    if (!stream.bwe) pj_log(1, kSender, "BWE creation failed during stream create");

    // Last, because packets may be delivered, and answered, before attach returns.
    stream.transport = transport;
    if (const pj_status_t status =
            pjmedia_transport_attach(transport, &stream, &info.rem_addr, &info.rem_rtcp,
                                     media_stream::on_rx_rtp, media_stream::on_rx_rtcp)) {
        stream.transport = nullptr;
        return status;
    }
    if (!info.rtcp_sdes_bye_disabled) pjmedia_stream_send_rtcp_sdes(&stream);
    stream.rx_bwe_enabled = stream.bwe != nullptr;
    return PJ_SUCCESS;
}

pj_status_t set_muted(pjmedia_stream* stream, bool muted) {
    if (!stream) return PJ_EINVAL;
    stream->enc.muted = muted;
    pj_log(4, stream->name(), muted ? "Encoder stream muted" : "Encoder stream unmuted");
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t pjmedia_stream_create(pjmedia_endpt* endpt, pj_pool_t* pool,
                                  const pjmedia_stream_info* info, pjmedia_transport* transport,
                                  void* user_data, pjmedia_stream** stream) {
    if (!endpt || !info || !transport || !stream) return PJ_EINVAL;

    PoolPtr own_pool;
    if (!pool) {
        own_pool.reset(pjmedia_endpt_create_pool(endpt, "strm%p", kPoolSize, kPoolSize));
        pool = own_pool.get();
    }
    auto* made = pool ? pool->make<pjmedia_stream>() : nullptr;
    if (!made) return PJ_ENOMEM;

    made->own_pool = own_pool.release();
    made->codec_mgr = pjmedia_endpt_get_codec_mgr(endpt);
    made->dir = info->dir;
    made->user_data = user_data;
    if (const pj_status_t status = build(*made, pool, *info, transport)) {
        pjmedia_stream_destroy(made);
        return status;
    }

    pj_log(5, kSender, "Stream %s created", made->name());
    *stream = made;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_destroy(pjmedia_stream* stream) {
    if (!stream) return PJ_EINVAL;

    if (stream->transport) {
        if (!stream->rtcp_sdes_bye_disabled) send_rtcp(*stream, Trailer::kSdesAndBye);
        pjmedia_transport_detach(stream->transport, stream);
    }
    if (stream->codec) {
        stream->codec->op->close(stream->codec);
        pjmedia_codec_mgr_dealloc_codec(stream->codec_mgr, stream->codec);
    }
    if (stream->jb) pjmedia_jbuf_destroy(stream->jb);
    if (stream->bwe) bwe_destroy(stream->bwe);
    pj_pool_release(stream->own_pool);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_port(pjmedia_stream* stream, pjmedia_port** port) {
    if (!stream || !port) return PJ_EINVAL;
    *port = &stream->port;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_start(pjmedia_stream* stream) {
    if (!stream) return PJ_EINVALIDOP;

    const bool encodes = (stream->dir & PJMEDIA_DIR_ENCODING) != 0;
    if (encodes) stream->enc.paused = false;
    pj_log(4, stream->name(), encodes ? "Encoder stream started" : "Encoder stream paused");

    const bool decodes = (stream->dir & PJMEDIA_DIR_DECODING) != 0;
    if (decodes) stream->dec.paused = false;
    pj_log(4, stream->name(), decodes ? "Decoder stream started" : "Decoder stream paused");
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_pause(pjmedia_stream* stream, pjmedia_dir dir) {
    if (!stream) return PJ_EINVAL;

    if ((dir & PJMEDIA_DIR_ENCODING) != 0) {
        stream->enc.paused = true;
        pj_log(4, stream->name(), "Encoder stream paused");
    }
    if ((dir & PJMEDIA_DIR_DECODING) != 0) {
        stream->dec.paused = true;
        {
            const pj_log_hold log_after_unlock;
            const std::lock_guard lock{stream->jb_mutex};
            pjmedia_jbuf_reset(stream->jb);
        }
        pj_log(4, stream->name(), "Decoder stream paused");
    }
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_resume(pjmedia_stream* stream, pjmedia_dir dir) {
    if (!stream) return PJ_EINVAL;

    if ((dir & PJMEDIA_DIR_ENCODING) != 0) {
        stream->enc.paused = false;
        pj_log(4, stream->name(), "Encoder stream resumed");
    }
    if ((dir & PJMEDIA_DIR_DECODING) != 0) {
        stream->dec.paused = false;
        pj_log(4, stream->name(), "Decoder stream resumed");
    }
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_mute_encoder(pjmedia_stream* stream) {
    return set_muted(stream, true);
}

pj_status_t pjmedia_stream_unmute_encoder(pjmedia_stream* stream) {
    return set_muted(stream, false);
}

pjmedia_codec_param* pjmedia_stream_get_codec_param(pjmedia_stream* stream) {
    return stream ? &stream->codec_param : nullptr;
}

pj_status_t pjmedia_stream_modify_codec_param(pjmedia_stream* stream,
                                              const pjmedia_codec_param* param) {
    if (!stream || !param) return PJ_EINVAL;
    return stream->codec->op->modify(stream->codec, param);
}

pj_status_t pjmedia_stream_get_stat(pjmedia_stream* stream, pjmedia_rtcp_stat* stat) {
    if (!stream || !stat) return PJ_EINVAL;
    const std::lock_guard lock{stream->rtcp_mutex};
    *stat = stream->rtcp.stat;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_reset_stat(pjmedia_stream* stream) {
    if (!stream) return PJ_EINVAL;
    const std::lock_guard lock{stream->rtcp_mutex};
    pjmedia_rtcp_init_stat(&stream->rtcp.stat);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_stat_jbuf(pjmedia_stream* stream, pjmedia_jb_state* state) {
    if (!stream) return PJ_EINVAL;
    const pj_log_hold log_after_unlock;
    const std::lock_guard lock{stream->jb_mutex};
    return pjmedia_jbuf_get_state(stream->jb, state);
}

pj_status_t pjmedia_stream_get_codec_stat(pjmedia_stream* stream, pjmedia_codec_stat* stat) {
    if (!stream) return PJ_EINVAL;
    if (!stream->codec->op->get_stat) {
        pj_log(1, kSender, "codec stats query unsupported");
        return PJ_EUNKNOWN;
    }
    return stream->codec->op->get_stat(stream->codec, stat);
}

pj_status_t pjmedia_stream_set_rtcp_interval(pjmedia_stream* stream, uint16_t interval_ms) {
    if (!stream || interval_ms == 0 || interval_ms > kMaxRtcpIntervalMs) return PJ_EINVAL;
    store_rtcp_interval(*stream, interval_ms);
    pj_log(5, stream->name(), "RTCP send interval: %dms", interval_ms);
    return PJ_SUCCESS;
}

uint32_t pjmedia_stream_get_rx_bwe(pjmedia_stream* stream) {
    return stream && stream->bwe ? bwe_get_estimate(stream->bwe) : 0;
}

void pjmedia_stream_set_rtcp_rx_bwe(pjmedia_stream* stream, bool enabled) {
    if (stream) stream->rx_bwe_enabled = enabled;
}
