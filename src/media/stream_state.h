// The inside of a media stream, shared by its sending, receiving and reporting files.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>

#include "framework/media/rtp.h"
#include "media/bwe/bwe.h"
#include "media/stream.h"

/// One direction. Its RTP session belongs to the thread that sends, or to the one that receives.
struct pjmedia_channel {
    std::atomic<bool> paused{true};
    std::atomic<bool> muted{false};  ///< the encoder only
    uint8_t pt = 0;
    pjmedia_rtp_session rtp{};
};

/// The two mutexes are never held together, and neither while the codec encodes or decodes, the
/// transport sends or a line goes to the log's writer: lines logged under `jb_mutex` are held back
/// until it is free.
struct pjmedia_stream {
    // Fixed from creation on.
    pj_pool_t* own_pool;  ///< null when the stream lives in its caller's
    pjmedia_codec_mgr* codec_mgr;
    pjmedia_dir dir;
    bool rtcp_sdes_bye_disabled;
    void* user_data;
    pjmedia_port port;
    pjmedia_transport* transport;  ///< null until attached
    pjmedia_codec* codec;
    pjmedia_codec_param codec_param;
    unsigned frame_ticks;           ///< one codec frame in RTP clock units
    std::span<int16_t> zero_frame;  ///< one codec frame of silence
    unsigned max_plc_cnt;           ///< 0 without concealment
    std::array<char, 18> cname;
    bwe_ctx* bwe;  ///< null if it could not be made; has its own lock

    pjmedia_channel enc;
    pjmedia_channel dec;
    std::atomic<uint32_t> rtcp_interval;  ///< in RTP clock units
    std::atomic<bool> rx_bwe_enabled;

    // The playback thread's.
    std::span<uint8_t> out_pkt;
    /// The RTP time stamp of a packet that follows on from the last one sent, without a pause
    /// between them; empty before the first.
    std::optional<uint32_t> follow_on_ts;
    std::span<uint8_t> dec_buf;
    unsigned plc_cnt;  ///< frames concealed in a row
    pjmedia_jb_frame_type jb_last_frm = PJMEDIA_JB_NORMAL_FRAME;
    unsigned jb_last_frm_cnt;

    // The worker's.
    bool initial_rr_sent;
    /// The RTP time stamp of the last packet received, counted on past each wrap of its 32 bits, so
    /// that the jitter buffer's frame numbers run on. Empty until the first, and after a restart.
    std::optional<uint64_t> rx_ts;

    /// The RTP time of the last periodic report. The playback thread's, or in a stream that only
    /// decodes, the worker's.
    std::optional<uint32_t> rtcp_last_tx;

    std::mutex jb_mutex;
    pjmedia_jbuf* jb;

    std::mutex rtcp_mutex;
    pjmedia_rtcp_session rtcp;

    const char* name() const { return port.info.name; }
};

namespace media_stream {

/// The sender of the log lines that are not about one stream's packets.
inline constexpr char kSender[] = "stream";

// stream_send.cpp
pj_status_t put_frame(pjmedia_port* port, pjmedia_frame* frame);

// stream_receive.cpp
void on_rx_rtp(void* user_data, uint8_t* packet, ptrdiff_t size);
pj_status_t get_frame(pjmedia_port* port, pjmedia_frame* frame);

// stream_rtcp.cpp

/// What follows the SR or RR.
enum class Trailer { kNone, kSdes, kSdesAndBye };

pj_status_t send_rtcp(pjmedia_stream& stream, Trailer trailer);

/// A report, with SDES unless that is disabled.
pj_status_t send_report(pjmedia_stream& stream);

/// Sends a report when the RTCP interval has passed by the RTP clock.
void check_tx_rtcp(pjmedia_stream& stream, uint32_t rtp_ts);

/// Runs the estimator. The peer hears of a fall at once, and otherwise once a second.
void check_tx_remb(pjmedia_stream& stream);

void on_rx_rtcp(void* user_data, uint8_t* packet, ptrdiff_t size);

}  // namespace media_stream
