// The RTCP session of one stream (RFC 3550): it keeps the statistics, builds the reports and reads
// the peer's. Three things on the wire are our own:
//
// - a report block has two more words: the payload bytes received and the bandwidth estimate;
// - REMB (type 208) names the bitrate that its sender wants to receive;
// - REMB reset (type 209) asks the peer to restart its bandwidth estimator.
//
// A session is a plain value without a lock; the stream guards it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "framework/base/bytes.h"
#include "framework/base/clock.h"
#include "framework/base/math_stat.h"
#include "framework/base/status.h"
#include "framework/media/rtp.h"

enum pjmedia_rtcp_pt : uint8_t {
    PJMEDIA_RTCP_SR = 200,
    PJMEDIA_RTCP_RR = 201,
    PJMEDIA_RTCP_SDES = 202,
    PJMEDIA_RTCP_BYE = 203,
    PJMEDIA_RTCP_REMB = 208,
    PJMEDIA_RTCP_REMB_RST = 209,
};

inline constexpr size_t PJMEDIA_RTCP_SR_SIZE = 60;
inline constexpr size_t PJMEDIA_RTCP_RR_SIZE = 40;
inline constexpr size_t PJMEDIA_RTCP_REMB_SIZE = 12;
inline constexpr size_t PJMEDIA_RTCP_REMB_RST_SIZE = 8;

/// One direction. Of what we send, all but `pkt` and `bytes` is what the peer reports.
struct pjmedia_rtcp_stream_stat {
    pj_time_val update;  ///< when the last report on this direction was built or read
    uint32_t update_cnt;
    uint32_t pkt;
    uint32_t bytes;  ///< of payload
    uint32_t discard;
    uint32_t loss;
    uint32_t reorder;
    uint32_t dup;
    pj_math_stat loss_period;  ///< µs
    uint32_t fract_lost;       ///< in 1/256, between the peer's last two reports; sending only
    pj_math_stat jitter;       ///< µs
};

/// The items that describe a source, in the order of their type numbers.
template <typename Text>
struct pjmedia_rtcp_sdes_items {
    Text cname, name, email, phone, loc, tool, note;
};

using pjmedia_rtcp_sdes = pjmedia_rtcp_sdes_items<std::string_view>;

struct pjmedia_rtcp_stat {
    /// A part of `peer_sdes_buf_`. Unlike a pointer, it stays right when the record is copied.
    struct Text {
        uint8_t offset;
        uint8_t length;
    };

    pj_time_val start;
    pjmedia_rtcp_stream_stat tx;
    pjmedia_rtcp_stream_stat rx;
    pj_math_stat rtt;  ///< µs
    uint32_t rtp_tx_last_ts;
    uint16_t rtp_tx_last_seq;
    pjmedia_rtcp_sdes_items<Text> peer_sdes;
    std::array<char, 64> peer_sdes_buf_;  ///< holds the items, or after a BYE its reason

    uint32_t peer_sr_ms;     ///< the time in the peer's last SR, modulo 65536 s
    uint32_t peer_rx_bytes;  ///< the payload bytes that the peer has received
    uint32_t peer_rx_bwe;    ///< bit/s: from the peer's last report block or REMB
    uint32_t reserved;

    std::string_view text(Text item) const {
        return {peer_sdes_buf_.data() + item.offset, item.length};
    }
};

/// Seconds since 1900, and their fraction in units of 2^-32.
struct pjmedia_rtcp_ntp_rec {
    uint32_t hi;
    uint32_t lo;
};

struct pjmedia_rtcp_session_setting {
    const char* name;  ///< the sender of log lines; outlives the session
    unsigned clock_rate;
    unsigned samples_per_frame;
    uint32_t ssrc;
    uint32_t rtp_ts_base;  ///< the RTP time stamp that stands for now
};

struct pjmedia_rtcp_session {
    const char* name;
    uint32_t ssrc;
    unsigned clock_rate;
    unsigned pkt_size;  ///< samples in a frame

    // One moment, by each of the three clocks.
    pj_time_val tv_base;
    pj_timestamp ts_base;
    uint32_t rtp_ts_base;

    // Reception of RTP.
    uint32_t peer_ssrc;
    bool seq_started;
    pjmedia_rtp_seq_session seq_ctrl;
    uint32_t rtp_last_ts;
    uint32_t received;  ///< good packets
    uint32_t transit;   ///< arrival time less time stamp, of the last packet measured
    uint32_t jitter;    ///< in 1/16 samples

    // The counts at our last report.
    uint32_t exp_prior;
    uint32_t rx_prior;
    uint32_t sr_tx_pkt;  ///< at the last SR

    // The peer's last SR.
    uint32_t rx_lsr;  ///< the middle 32 bits of its NTP time
    pj_timestamp rx_lsr_time;

    pjmedia_rtcp_stat stat;

    // The stream's to read and write.
    uint32_t remb_last_estimate;  ///< bit/s, after the previous RTP packet was sent
    pj_timestamp remb_last_sent;
    bool remb_rst_received;  ///< raised here
};

/// Tells RTCP from RTP where both share a port. `packet_type` may be null.
bool pjmedia_rtcp_is_rtcp_pkt(std::span<const uint8_t> packet, uint16_t* packet_type = nullptr);

void pjmedia_rtcp_init2(pjmedia_rtcp_session* session, const pjmedia_rtcp_session_setting& setting);

/// Clears the record and starts it now.
void pjmedia_rtcp_init_stat(pjmedia_rtcp_stat* stat);

/// Runs on the monotonic clock, so that setting the wall clock spoils no round-trip time.
pjmedia_rtcp_ntp_rec pjmedia_rtcp_get_ntp_time(const pjmedia_rtcp_session* session);

void pjmedia_rtcp_tx_rtp(pjmedia_rtcp_session* session, size_t payload_len);
void pjmedia_rtcp_rx_rtp2(pjmedia_rtcp_session* session, uint16_t seq, uint32_t rtp_ts,
                          size_t payload_len);

/// Reads a compound packet. What is unknown or incomplete is skipped.
void pjmedia_rtcp_rx_rtcp(pjmedia_rtcp_session* session, std::span<const uint8_t> packet);

// Each builder appends one packet to `out`, or nothing and gives PJ_ETOOSMALL. A text of more than
// 255 bytes gives PJ_EINVAL.

/// An SR if RTP was sent since the last one, else an RR. `rx_bwe` is in bit/s.
pj_status_t pjmedia_rtcp_build_rtcp(pjmedia_rtcp_session* session, ByteWriter& out,
                                    uint32_t rx_bwe);
pj_status_t pjmedia_rtcp_build_rtcp_sdes(const pjmedia_rtcp_session* session, ByteWriter& out,
                                         const pjmedia_rtcp_sdes& sdes);
pj_status_t pjmedia_rtcp_build_rtcp_bye(const pjmedia_rtcp_session* session, ByteWriter& out,
                                        std::string_view reason = {});
pj_status_t pjmedia_rtcp_build_rtcp_remb(const pjmedia_rtcp_session* session, ByteWriter& out,
                                         uint32_t bitrate);
pj_status_t pjmedia_rtcp_build_rtcp_remb_rst(const pjmedia_rtcp_session* session, ByteWriter& out);
