/*
 * Keeps the RTCP side of an RTP session: it counts the packets sent and received, turns the counts
 * into reports, and reads the peer's reports back into the same session. The receiving half of the
 * statistics is measured here from arriving RTP, while loss and jitter of the sending half come
 * from the peer's report blocks. `pjmedia_rtcp_init2` must run first, as it sets the clock bases
 * that the NTP time is reckoned from. Building a report also closes the interval for its loss
 * fraction, so each one built should be sent. Sender reports carry the times from which either
 * side works out the round trip.
 */
#include "media/rtcp.h"

#include <algorithm>
#include <climits>

#include "framework/base/log.h"

namespace {

constexpr char kSender[] = "rtcp";

// Binary 10 0 00001: version 2, no padding flag, and a count of one block, chunk or source.
constexpr uint8_t kVersion2CountOne = 0x81;
constexpr uint8_t kCountMask = 0x1F;
constexpr size_t kWordSize = 4;
constexpr size_t kHeaderSize = 8;  // with the sender's SSRC
constexpr size_t kMaxTextSize = 255;

// 70 years with 17 leap days: 25567 days of 86400 s.
constexpr uint32_t kNtpSecondsAt1970 = 2208988800;
constexpr uint64_t kNtpFractionRate = uint64_t{1} << 32;
/// LSR and DLSR count in 1/65536 s.
constexpr uint64_t kShortNtpRate = 65536;
constexpr uint32_t kFineLimitTicks = 4294;

/// The first packets of a source come in a rush, which is no measure of the network.
constexpr uint32_t kJitterWarmUpPackets = 25;
constexpr int kMaxRttUs = 30'000'000;

// The order is that of the SDES item types in RFC 3550: an item's type is its index plus 1, so
// CNAME is 1 and NOTE is 7. Reader and builder both rely on it.
template <typename Text>
constexpr std::array kSdesItems = {
    &pjmedia_rtcp_sdes_items<Text>::cname, &pjmedia_rtcp_sdes_items<Text>::name,
    &pjmedia_rtcp_sdes_items<Text>::email, &pjmedia_rtcp_sdes_items<Text>::phone,
    &pjmedia_rtcp_sdes_items<Text>::loc,   &pjmedia_rtcp_sdes_items<Text>::tool,
    &pjmedia_rtcp_sdes_items<Text>::note};

// Time

/// A duration in ticks of a clock of that rate. Seconds and their fraction are scaled apart, so
/// that no uptime overflows the product.
uint64_t to_ticks(pj_clock::duration duration, uint64_t rate) {
    // The clock's period must be a whole fraction of a second, as its numerator is ignored. A
    // negative duration would wrap to a huge count, so the earlier time has to be the one
    // subtracted.
    constexpr uint64_t kClockRate = pj_clock::period::den;
    const auto count = static_cast<uint64_t>(duration.count());
    return count / kClockRate * rate + count % kClockRate * rate / kClockRate;
}

int saturated(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

// Rounds down to the ms: 165 ticks at 8000 Hz are 20.625 ms and give 20000.
int whole_ms_in_us(uint64_t ticks, uint64_t rate) {
    return saturated(ticks * 1000 / rate * 1000);
}

/// Times below the limit are given to the µs, longer ones to the ms.
int ticks_in_us(uint32_t ticks, uint64_t rate, uint32_t fine_limit = kFineLimitTicks) {
    // At 8000 Hz, 4293 ticks give 536625 µs, but 4294 ticks, 536.75 ms, give 536000.
    return ticks < fine_limit ? saturated(uint64_t{ticks} * 1'000'000 / rate)
                              : whole_ms_in_us(ticks, rate);
}

// The low half of the seconds and the high half of the fraction, as LSR wants it. 0x00010002 and
// 0x80000000 give 0x00028000, which is 2.5 s. It wraps every 65536 s, so such times may only be
// compared by unsigned subtraction.
uint32_t middle_bits(pjmedia_rtcp_ntp_rec ntp) {
    return ntp.hi << 16 | ntp.lo >> 16;
}

// Statistics

void count_loss_period(const pjmedia_rtcp_session& session, pjmedia_rtcp_stream_stat& direction,
                       uint32_t packets) {
    // Three lost packets of 160 samples at 8000 Hz are recorded as 60000 µs.
    pj_math_stat_update(&direction.loss_period,
                        whole_ms_in_us(uint64_t{packets} * session.pkt_size, session.clock_rate));
}

void count_report(pjmedia_rtcp_stream_stat& direction) {
    direction.update = pj_gettimeofday();
    ++direction.update_cnt;
}

/// The interarrival jitter of RFC 3550, A.8.
void measure_jitter(pjmedia_rtcp_session& session, uint32_t rtp_ts) {
    const auto arrival =
        static_cast<uint32_t>(to_ticks(pj_get_timestamp().time_since_epoch(), session.clock_rate));
    // The two clocks have unrelated zero points, so this value means nothing by itself; the offset
    // cancels out when two transits are subtracted.
    const uint32_t transit = arrival - rtp_ts;
    pj_math_stat& stat = session.stat.rx.jitter;

    // A transit of 0 stands for no earlier packet to compare with.
    if (session.transit != 0 && session.received >= kJitterWarmUpPackets) {
        // The smaller of the two differences is the distance between them even across a wrap: from
        // 0xFFFFFFFE to 5 it is 7.
        const uint32_t change = std::min(transit - session.transit, session.transit - transit);
        // The jitter is kept at 16 times its value, so that the division by 16 loses little. From
        // 160, which is 10 ticks, a change of 26 leads to 160 + 26 - 10 = 176, or 11 ticks.
        // Readers must shift it right by 4.
        session.jitter += change - ((session.jitter + 8) >> 4);
        pj_math_stat_update(&stat, ticks_in_us(session.jitter >> 4, session.clock_rate));
    } else if (stat.n == 0) {
        stat.min = -1;  // none yet
    }
    // Kept during the warm-up too, so that the first packet measured has a recent one to compare
    // with.
    session.transit = transit;
}

// Building

size_t padded(size_t size) {
    return (size + kWordSize - 1) / kWordSize * kWordSize;
}

/// Writes the header of a packet of `size` bytes, if there is room for them all.
bool begin_packet(const pjmedia_rtcp_session& session, ByteWriter& out, pjmedia_rtcp_pt type,
                  size_t size) {
    // Checked before the first byte, so a builder that fails here leaves the output as it was.
    if (out.remaining() < size) return false;
    out.u8(kVersion2CountOne);
    out.u8(type);
    // The length field counts 32-bit words less one: 16 bytes are written as 3. `size` must
    // therefore be a multiple of 4.
    out.u16(static_cast<uint16_t>(size / kWordSize - 1));
    out.u32(session.ssrc);
    return true;
}

// The length has one byte, so callers first refuse texts of more than 255 bytes.
void write_counted_text(ByteWriter& out, std::string_view text) {
    out.u8(static_cast<uint8_t>(text.size()));
    out.text(text);
}

void write_sender_info(pjmedia_rtcp_session& session, ByteWriter& out) {
    const pjmedia_rtcp_ntp_rec ntp = pjmedia_rtcp_get_ntp_time(&session);
    // Takes off what `pjmedia_rtcp_get_ntp_time` added, which leaves the whole seconds since the
    // session began.
    const auto seconds = static_cast<uint32_t>(ntp.hi - kNtpSecondsAt1970 - session.tv_base.sec);
    const auto ms = static_cast<uint32_t>(uint64_t{ntp.lo} * 1000 / UINT32_MAX);

    out.u32(ntp.hi);
    out.u32(ntp.lo);
    // The RTP time of this very moment, reckoned from the clock and not from the last packet sent.
    // After 2.5 s at 8000 Hz it is the base plus 16000 + 4000.
    out.u32(session.rtp_ts_base + session.clock_rate * seconds + session.clock_rate * ms / 1000);
    out.u32(session.stat.tx.pkt);
    out.u32(session.stat.tx.bytes);
    // Lets `pjmedia_rtcp_build_rtcp` see whether anything has been sent since this report.
    session.sr_tx_pkt = session.stat.tx.pkt;
}

/// The share of packets lost since the last report, in 1/256. Begins the next interval.
uint8_t take_fraction_lost(pjmedia_rtcp_session& session, uint32_t highest_seq) {
    // Both totals become the new baseline, even when the result is 0. With 100 packets expected
    // and 90 received since the last report, the fraction is (10 << 8) / 100 = 25.
    const uint32_t expected_total = highest_seq - session.seq_ctrl.base_seq;
    const uint64_t expected = expected_total - session.exp_prior;
    const uint64_t received = session.received - session.rx_prior;
    session.exp_prior = expected_total;
    session.rx_prior = session.received;

    // Duplicates can lift the received count above the expected one. The test also catches an
    // interval with nothing expected, which would divide by zero.
    if (expected <= received) return 0;
    // A total loss would be 256, which the byte would turn into 0; hence the limit.
    return static_cast<uint8_t>(std::min<uint64_t>(((expected - received) << 8) / expected, 255));
}

void write_report_block(pjmedia_rtcp_session& session, ByteWriter& out, uint32_t rx_bwe) {
    const uint32_t highest_seq = (session.seq_ctrl.cycles & 0xFFFF0000) + session.seq_ctrl.max_seq;
    // The delay since the peer's last sender report; it stays 0, like LSR, until one has come.
    const auto since_sr =
        session.rx_lsr != 0 ? pj_get_timestamp() - session.rx_lsr_time : pj_clock::duration{};

    out.u32(session.peer_ssrc);
    out.u8(take_fraction_lost(session, highest_seq));
    out.u24(session.stat.rx.loss);
    out.u32(highest_seq);
    out.u32(session.jitter >> 4);
    out.u32(session.rx_lsr);
    out.u32(static_cast<uint32_t>(to_ticks(since_sr, kShortNtpRate)));
    // This word and the next go beyond the standard block. `read_report_block` treats them as
    // optional.
    out.u32(session.stat.rx.bytes);
    out.u32(rx_bwe);
}

// Reading. Each function gets a reader over one packet, standing behind the sender's SSRC.

void measure_rtt(pjmedia_rtcp_session& session, uint32_t lsr, uint32_t dlsr) {
    const uint32_t now = middle_bits(pjmedia_rtcp_get_ntp_time(&session));
    // What is left of the time since our report went out once the peer's holding time is taken
    // off. If it was sent at 10 s, held for 2 s, and now is 0xC0CCC, about 12.05 s, the rest is
    // 0xCCC, or 49987 µs. Unsigned arithmetic carries this across a wrap of the 16-bit seconds.
    const uint32_t delay = now - lsr - dlsr;
    // The top bit set means that the sum of LSR and DLSR lies past the present, which no real
    // round trip can give.
    if (static_cast<int32_t>(delay) < 0) {
        pj_log(
            5, session.name,
            "Internal RTCP NTP clock skew detected: lsr=%#x, now=%#x, dlsr=%#x (%u:%03ums), diff=%u",
            lsr, now, dlsr, dlsr >> 16, ((dlsr & 0xFFFF) * 1000) >> 16, 0 - delay);
        return;
    }

    int rtt = ticks_in_us(delay, kShortNtpRate);
    if (rtt > kMaxRttUs) return;

    pj_math_stat& stat = session.stat.rtt;
    // Tames a single outlier: at a mean of 50000 µs, a value of 200000 counts as 150000. A lasting
    // rise still gets through, as every limited value lifts the mean and so the next limit.
    if (const int limit = 3 * stat.mean; stat.n > 0 && rtt > limit) {
        pj_log(5, session.name, "RTT value %d usec is normalized to %d usec", rtt, limit);
        rtt = limit;
    }
    pj_math_stat_update(&stat, rtt);
}

void read_report_block(pjmedia_rtcp_session& session, ByteReader& in) {
    in.skip(4);  // the source reported on
    const uint8_t fraction_lost = in.u8();
    const uint32_t loss = in.u24();
    in.skip(4);  // its highest sequence number
    const uint32_t jitter = in.u32();
    const uint32_t lsr = in.u32();
    const uint32_t dlsr = in.u32();
    // Comes before the first change to the statistics, so a block cut short alters none of them.
    if (!in.ok()) return;

    pjmedia_rtcp_stat& stat = session.stat;
    // The peer reports a running total; its growth since the last report is recorded as one loss
    // period, even if the packets were lost apart.
    if (loss > stat.tx.loss) count_loss_period(session, stat.tx, loss - stat.tx.loss);
    stat.tx.loss = loss;
    stat.tx.fract_lost = fraction_lost;

    const uint64_t added_words = in.u64();  // 0 unless both are there
    stat.peer_rx_bytes = static_cast<uint32_t>(added_words >> 32);
    stat.peer_rx_bwe = static_cast<uint32_t>(added_words);

    // The raised limit makes 4294 ticks the last value given to the µs here.
    pj_math_stat_update(&stat.tx.jitter,
                        ticks_in_us(jitter, session.clock_rate, kFineLimitTicks + 1));
    // A zero LSR means that the peer has had no sender report from us yet, so there is nothing to
    // measure from.
    if (lsr != 0 && dlsr != 0) measure_rtt(session, lsr, dlsr);
    count_report(stat.tx);
}

void read_sender_info(pjmedia_rtcp_session& session, ByteReader& in) {
    // Braced initialisers are evaluated in order, which ensures that the seconds are read before
    // the fraction.
    const pjmedia_rtcp_ntp_rec ntp{.hi = in.u32(), .lo = in.u32()};
    in.skip(12);  // RTP time stamp, packet count, octet count
    if (!in.ok()) return;

    // Sent back as LSR in our next report block; the arrival time beside it yields DLSR.
    session.rx_lsr = middle_bits(ntp);
    session.rx_lsr_time = pj_get_timestamp();
    session.stat.peer_sr_ms = static_cast<uint32_t>(uint64_t{session.rx_lsr} * 1000 >> 16);
}

// The view points into the packet, so text that has to outlast it must be copied.
std::string_view as_text(std::span<const uint8_t> bytes) {
    return bytes.empty()
               ? ""
               : std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void read_sdes(pjmedia_rtcp_session& session, ByteReader& in) {
    constexpr auto& kItems = kSdesItems<pjmedia_rtcp_stat::Text>;
    pjmedia_rtcp_stat& stat = session.stat;
    // Items that the new packet leaves out do not survive from an older one.
    stat.peer_sdes = {};

    size_t used = 0;
    while (const uint8_t type = in.u8()) {
        const std::string_view text = as_text(in.bytes(in.u8()));
        if (!in.ok()) break;
        // The text has been read by now, so skipping an unknown type leaves the reader at the next
        // item.
        if (type > kItems.size()) continue;
        // All items share one buffer, and its last byte is never used: with 10 of 16 bytes taken,
        // a text of 6 is refused. A shorter one further on may still fit.
        if (used + text.size() >= stat.peer_sdes_buf_.size()) {
            pj_log(5, session.name, "Unsufficient buffer to save RTCP SDES type %d:%.*s", type,
                   static_cast<int>(text.size()), text.data());
            continue;
        }
        text.copy(&stat.peer_sdes_buf_[used], text.size());
        // Stored as offset and length within the buffer, not as a pointer.
        stat.peer_sdes.*
            kItems[type - 1] = {static_cast<uint8_t>(used), static_cast<uint8_t>(text.size())};
        used += text.size();
    }
}

void read_bye(pjmedia_rtcp_session& session, ByteReader& in) {
    std::string_view reason = "-";
    if (in.remaining() > 0) {
        auto& buffer = session.stat.peer_sdes_buf_;
        const size_t length = in.u8();
        // The length byte may claim more than the packet holds; at 40 claimed and 12 left, 12 are
        // taken.
        reason = as_text(in.bytes(std::min({length, buffer.size(), in.remaining()})));
        reason.copy(buffer.data(), reason.size());
        session.stat.peer_sdes = {};  // their text is gone
    }
    pj_log(5, session.name, "Received RTCP BYE, reason: %.*s", static_cast<int>(reason.size()),
           reason.data());
}

void read_remb(pjmedia_rtcp_session& session, ByteReader& in, size_t packet_size) {
    const uint32_t bitrate = in.u32();
    if (!in.ok()) {
        pj_log(1, kSender, "remb pkt length too small: %zu", packet_size);
        return;
    }
    // Replaces the estimate from the last report block, and is in turn replaced by the next one.
    session.stat.peer_rx_bwe = bitrate;
    pj_log(5, session.name, "Received RTCP REMB, target bitrate: %u", bitrate);
}

void read_packet(pjmedia_rtcp_session& session, std::span<const uint8_t> packet) {
    ByteReader in{packet};
    const bool has_block = (in.u8() & kCountMask) != 0;
    const uint8_t type = in.u8();
    // Two bytes have been read, so this passes over the length and the SSRC.
    in.skip(kHeaderSize - in.position());

    switch (type) {
        // A sender report carries its block right behind the sender info, where the reader now
        // stands. Of several blocks, the first is read.
        case PJMEDIA_RTCP_SR: read_sender_info(session, in); [[fallthrough]];
        case PJMEDIA_RTCP_RR:
            if (has_block) read_report_block(session, in);
            break;
        case PJMEDIA_RTCP_SDES: read_sdes(session, in); break;
        case PJMEDIA_RTCP_BYE: read_bye(session, in); break;
        case PJMEDIA_RTCP_REMB: read_remb(session, in, packet.size()); break;
        case PJMEDIA_RTCP_REMB_RST: session.remb_rst_received = true; break;
        default: break;
    }
}

}  // namespace

// Judges by the second byte alone and does not look at the version. `packet_type` may be null, and
// is written only when the answer is true.
bool pjmedia_rtcp_is_rtcp_pkt(std::span<const uint8_t> packet, uint16_t* packet_type) {
    if (packet.size() < 2) return false;
    const uint8_t type = packet[1];
    if (type < PJMEDIA_RTCP_SR || type > PJMEDIA_RTCP_REMB_RST) return false;

    pj_log(5, kSender, "Rx RTCP packet found, pt: %d\n", type);
    if (packet_type) *packet_type = type;
    return true;
}

// Replaces the whole session, statistics included. The wall clock and the timestamp are read
// together, so that NTP time can later be told from elapsed time alone. The last RTP time starts
// at the highest value, so that an ordinary first timestamp counts as new.
void pjmedia_rtcp_init2(pjmedia_rtcp_session* session,
                        const pjmedia_rtcp_session_setting& setting) {
    *session = {.name = setting.name ? setting.name : kSender,
                .ssrc = setting.ssrc,
                .clock_rate = setting.clock_rate,
                .pkt_size = setting.samples_per_frame,
                .tv_base = pj_gettimeofday(),
                .ts_base = pj_get_timestamp(),
                .rtp_ts_base = setting.rtp_ts_base,
                .rtp_last_ts = UINT32_MAX};
    pjmedia_rtcp_init_stat(&session->stat);
}

void pjmedia_rtcp_init_stat(pjmedia_rtcp_stat* stat) {
    *stat = {.start = pj_gettimeofday()};
}

pjmedia_rtcp_ntp_rec pjmedia_rtcp_get_ntp_time(const pjmedia_rtcp_session* session) {
    // At 2^32 ticks a second, the upper half is whole seconds and the lower half the NTP fraction:
    // 2.5 s gives 2 and 0x80000000.
    const uint64_t elapsed = to_ticks(pj_get_timestamp() - session->ts_base, kNtpFractionRate);
    return {.hi = static_cast<uint32_t>((elapsed >> 32) + session->tv_base.sec + kNtpSecondsAt1970),
            .lo = static_cast<uint32_t>(elapsed)};
}

void pjmedia_rtcp_tx_rtp(pjmedia_rtcp_session* session, size_t payload_len) {
    ++session->stat.tx.pkt;
    session->stat.tx.bytes += payload_len;
}

void pjmedia_rtcp_rx_rtp2(pjmedia_rtcp_session* session, uint16_t seq, uint32_t rtp_ts,
                          size_t payload_len) {
    if (!session->seq_started) pjmedia_rtp_seq_init(&session->seq_ctrl, seq);
    session->seq_started = true;

    pjmedia_rtcp_stream_stat& rx = session->stat.rx;
    ++rx.pkt;
    rx.bytes += payload_len;

    const pjmedia_rtp_status status = pjmedia_rtp_seq_update(&session->seq_ctrl, seq);
    if (status.restart) {
        // The sequence starts over, so the interval baselines and the jitter do too; the totals in
        // the statistics run on.
        session->received = session->exp_prior = session->rx_prior = 0;
        session->transit = session->jitter = 0;
    }
    if (status.dup) ++rx.dup;
    if (status.outorder && !status.probation) ++rx.reorder;
    // Such a packet is in the packet and byte counts but not in `received`, from which the loss
    // fraction is taken.
    if (status.bad) {
        ++rx.discard;
        return;
    }

    ++session->received;
    // A step from 100 to 103 has a difference of 3, so 2 packets were lost.
    if (status.diff > 1) {
        rx.loss += status.diff - 1;
        count_loss_period(*session, rx, status.diff - 1);
    } else if (status.diff == 1 && rtp_ts != session->rtp_last_ts) {
        // Reached only by a direct successor with a new timestamp. Packets of one frame share
        // theirs, and their spacing would pass for jitter.
        measure_jitter(*session, rtp_ts);
    }
    session->rtp_last_ts = rtp_ts;
}

void pjmedia_rtcp_rx_rtcp(pjmedia_rtcp_session* session, std::span<const uint8_t> packet) {
    while (packet.size() >= kWordSize) {
        // Walks a compound packet by the length fields: 7 means 8 words, or 32 bytes. The added 1
        // makes each size at least 4, so the loop always moves on.
        const size_t size = (ByteReader{packet.subspan(2)}.u16() + size_t{1}) * kWordSize;
        // A length beyond the end stops the walk, but the packets before it have already been
        // taken in.
        if (size > packet.size()) break;
        read_packet(*session, packet.first(size));
        packet = packet.subspan(size);
    }
}

pj_status_t pjmedia_rtcp_build_rtcp(pjmedia_rtcp_session* session, ByteWriter& out,
                                    uint32_t rx_bwe) {
    // A sender report is due only if RTP has gone out since the last one. In either case the room
    // is checked first, so a failure leaves the loss interval open for the next attempt.
    if (session->stat.tx.pkt != session->sr_tx_pkt) {
        if (!begin_packet(*session, out, PJMEDIA_RTCP_SR, PJMEDIA_RTCP_SR_SIZE))
            return PJ_ETOOSMALL;
        write_sender_info(*session, out);
    } else if (!begin_packet(*session, out, PJMEDIA_RTCP_RR, PJMEDIA_RTCP_RR_SIZE)) {
        return PJ_ETOOSMALL;
    }
    write_report_block(*session, out, rx_bwe);
    count_report(session->stat.rx);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtcp_build_rtcp_sdes(const pjmedia_rtcp_session* session, ByteWriter& out,
                                         const pjmedia_rtcp_sdes& sdes) {
    // The size is summed up before writing, because the header holds it. A CNAME of 5 bytes makes
    // 8 + 2 + 5 = 15, and with the closing zero 16.
    size_t content = kHeaderSize;
    for (const auto item : kSdesItems<std::string_view>) {
        const size_t length = (sdes.*item).size();
        if (length > kMaxTextSize) return PJ_EINVAL;
        if (length > 0) content += 2 + length;
    }
    const size_t size = padded(content + 1);  // a zero byte ends the list
    if (!begin_packet(*session, out, PJMEDIA_RTCP_SDES, size)) return PJ_ETOOSMALL;

    uint8_t type = 0;
    for (const auto item : kSdesItems<std::string_view>) {
        // Counted before the empty check, so that an item left out still uses up its number.
        ++type;
        if ((sdes.*item).empty()) continue;
        out.u8(type);
        write_counted_text(out, sdes.*item);
    }
    // Always at least one zero: 16 bytes of content are padded to 20, not left at 16.
    out.zeros(size - content);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtcp_build_rtcp_bye(const pjmedia_rtcp_session* session, ByteWriter& out,
                                        std::string_view reason) {
    if (reason.size() > kMaxTextSize) return PJ_EINVAL;
    // Without a reason the packet is its 8-byte header. One of 5 bytes makes 14, and two zeros
    // fill it up to 16.
    const size_t content = kHeaderSize + (reason.empty() ? 0 : 1 + reason.size());
    if (!begin_packet(*session, out, PJMEDIA_RTCP_BYE, padded(content))) return PJ_ETOOSMALL;

    if (!reason.empty()) write_counted_text(out, reason);
    out.zeros(padded(content) - content);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtcp_build_rtcp_remb(const pjmedia_rtcp_session* session, ByteWriter& out,
                                         uint32_t bitrate) {
    if (!begin_packet(*session, out, PJMEDIA_RTCP_REMB, PJMEDIA_RTCP_REMB_SIZE)) {
        pj_log(1, kSender, "rtcp_remb buffer too small");
        return PJ_ETOOSMALL;
    }
    out.u32(bitrate);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtcp_build_rtcp_remb_rst(const pjmedia_rtcp_session* session, ByteWriter& out) {
    // The type is the whole message, so nothing is written after the header.
    if (!begin_packet(*session, out, PJMEDIA_RTCP_REMB_RST, PJMEDIA_RTCP_REMB_RST_SIZE)) {
        pj_log(1, kSender, "rtcp_remb_rst buffer too small");
        return PJ_ETOOSMALL;
    }
    return PJ_SUCCESS;
}
