// The audio stream of a call. It binds a codec, RTP and RTCP, a jitter buffer and a bandwidth
// estimator to a transport, and looks to the conference bridge like one port of 16-bit PCM.
//
// The playback thread drives the port: `put_frame` encodes and sends, `get_frame` decodes. The
// endpoint's worker delivers what arrives. Neither allocates. The functions below may be called
// from any thread, except that nothing else may use a stream, or its port, while it is destroyed. A
// null stream gives PJ_EINVAL.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/base/address.h"
#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/codec.h"
#include "framework/media/endpoint.h"
#include "framework/media/port.h"
#include "framework/media/transport.h"
#include "media/jbuf.h"
#include "media/rtcp.h"

struct pjmedia_stream;

struct pjmedia_stream_info {
    pjmedia_dir dir;
    pj_sockaddr_in rem_addr;
    pj_sockaddr_in rem_rtcp;

    pjmedia_codec_info fmt;
    /// Copied at creation; null for the codec's defaults.
    const pjmedia_codec_param* param;
    uint8_t tx_pt;
    uint8_t rx_pt;

    uint32_t ssrc;
    /// What the first packet follows on. Without them it is numbered at random and timed from 0.
    std::optional<uint16_t> rtp_seq;
    std::optional<uint32_t> rtp_ts;

    // The jitter buffer, in ms. Less than one frame, such as -1, chooses the default.
    int jb_init;     ///< prefetch at the start; by default it never prefetches
    int jb_min_pre;  ///< by default one frame
    int jb_max_pre;  ///< by default 4/5 of the capacity
    int jb_max;      ///< the capacity; by default 500

    bool rtcp_sdes_bye_disabled;
};

/// Makes a stream, paused in both directions, attaches it to the transport and sends a first
/// report. It lives in `pool`, or in a pool of its own when that is null.
pj_status_t pjmedia_stream_create(pjmedia_endpt* endpt, pj_pool_t* pool,
                                  const pjmedia_stream_info* info, pjmedia_transport* transport,
                                  void* user_data, pjmedia_stream** stream);

/// Says BYE and detaches from the transport, which waits for a packet that is being delivered.
pj_status_t pjmedia_stream_destroy(pjmedia_stream* stream);

pj_status_t pjmedia_stream_get_port(pjmedia_stream* stream, pjmedia_port** port);

/// Resumes the directions that the stream was created with.
pj_status_t pjmedia_stream_start(pjmedia_stream* stream);

/// A paused encoder sends no RTP and no periodic reports. A paused decoder forgets what it held,
/// and only counts what arrives.
pj_status_t pjmedia_stream_pause(pjmedia_stream* stream, pjmedia_dir dir);
pj_status_t pjmedia_stream_resume(pjmedia_stream* stream, pjmedia_dir dir);

/// A muted encoder goes on sending, but is given silence.
pj_status_t pjmedia_stream_mute_encoder(pjmedia_stream* stream);
pj_status_t pjmedia_stream_unmute_encoder(pjmedia_stream* stream);

/// The parameters that the codec was opened with, or null for a null stream. Neither changing them
/// nor modifying the codec has any effect on the other.
pjmedia_codec_param* pjmedia_stream_get_codec_param(pjmedia_stream* stream);
pj_status_t pjmedia_stream_modify_codec_param(pjmedia_stream* stream,
                                              const pjmedia_codec_param* param);

pj_status_t pjmedia_stream_get_stat(pjmedia_stream* stream, pjmedia_rtcp_stat* stat);
pj_status_t pjmedia_stream_reset_stat(pjmedia_stream* stream);
pj_status_t pjmedia_stream_get_stat_jbuf(pjmedia_stream* stream, pjmedia_jb_state* state);
/// PJ_EUNKNOWN when the codec keeps none.
pj_status_t pjmedia_stream_get_codec_stat(pjmedia_stream* stream, pjmedia_codec_stat* stat);

/// From 1 to 30000 ms. It begins at about 5 s.
pj_status_t pjmedia_stream_set_rtcp_interval(pjmedia_stream* stream, uint16_t interval_ms);

/// Sends a report now.
pj_status_t pjmedia_stream_send_rtcp_sdes(pjmedia_stream* stream);

/// What the path from the peer can carry, in bit/s; 0 while that is unknown.
uint32_t pjmedia_stream_get_rx_bwe(pjmedia_stream* stream);

/// Whether reports carry that estimate, as they do at first. REMB always does.
void pjmedia_stream_set_rtcp_rx_bwe(pjmedia_stream* stream, bool enabled);

/// Asks the peer to restart its estimator.
pj_status_t pjmedia_stream_send_rtcp_remb_rst(pjmedia_stream* stream);
