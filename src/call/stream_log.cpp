/*
 * Formats a stream's counters and writes them to the log. log_stream_stats gives the duration and
 * the codec, then has log_direction print the same block for each direction, and ends with the
 * round trip; log_jb_state reports the jitter buffer separately. Durations are measured against
 * the wall clock, up to the moment of printing.
 */
#include "call/stream_log.h"

#include <algorithm>
#include <cstdio>

#include "call/log.h"

namespace tl_call {
namespace {

/// A span of wall-clock time, up to now.
struct Age {
    // A wall clock that was set back would give a negative age; it counts as 0.
    explicit Age(pj_time_val since)
        : total_msec(std::max<int64_t>(pj_gettimeofday().total_msec() - since.total_msec(), 0)) {}

    // Must stay the first member: the others are computed from it, and members are initialised in
    // the order of declaration. 3,723,004 ms splits into 1 h, 2 min, 3 s and 4 ms.
    int64_t total_msec;
    long hours = static_cast<long>(total_msec / 3'600'000);
    long minutes = static_cast<long>(total_msec / 60'000 % 60);
    long seconds = static_cast<long>(total_msec / 1000 % 60);
    long msec = static_cast<long>(total_msec % 1000);
};

/// A statistic of microseconds, in milliseconds.
struct Spread {
    explicit Spread(const pj_math_stat& usec)
        : min(usec.min / 1000.0),
          mean(usec.mean / 1000.0),
          max(usec.max / 1000.0),
          last(usec.last / 1000.0),
          deviation(pj_math_stat_get_stddev(&usec) / 1000.0) {}

    double min, mean, max, last, deviation;
};

// 0 for an empty whole, so a stream without packets or a call of no length prints 0 and not NaN.
double ratio(double part, double whole) {
    return whole > 0 ? part / whole : 0;
}

ShortText last_update(const pjmedia_rtcp_stream_stat& stat) {
    ShortText text{"never"};
    // Before the first update there is no time to count from, and the age would be meaningless.
    if (stat.update_cnt == 0) return text;
    const Age age{stat.update};
    snprintf(text.data(), text.size(), "%02ldh:%02ldm:%02ld.%03lds ago", age.hours, age.minutes,
             age.seconds, age.msec);
    return text;
}

void log_direction(const char* name, const char* verb, const pjmedia_rtcp_stream_stat& stat,
                   const Age& duration) {
    // The base is lost plus counted packets: 5 lost beside 95 counted is 5%. Adding as doubles
    // keeps the sum from wrapping at 32 bits.
    const auto percent = [&](uint32_t count) {
        return ratio(count * 100.0, static_cast<double>(stat.loss) + stat.pkt);
    };
    const Spread period{stat.loss_period};
    const Spread jitter{stat.jitter};
    // Bits per millisecond are kilobits per second, so the bitrate needs no further factor:
    // 1,000,000 bytes in 100,000 ms is 80 kbps.
    CALL_LOG(3,
             " %s stat last update: %s\n"
             "    total %u packets, %sB %s, bitrate: %.1fkbps\n"
             "    pkt loss=%u (%3.1f%%), dup=%u (%3.1f%%), reorder=%u (%3.1f%%)\n"
             "          (msec)    min     avg     max     last    dev\n"
             "    loss period: %7.3f %7.3f %7.3f %7.3f %7.3f\n"
             "    jitter     : %7.3f %7.3f %7.3f %7.3f %7.3f\n",
             name, last_update(stat).data(), stat.pkt, format_rate(stat.bytes).data(), verb,
             ratio(stat.bytes * 8.0, static_cast<double>(duration.total_msec)), stat.loss,
             percent(stat.loss), stat.dup, percent(stat.dup), stat.reorder, percent(stat.reorder),
             period.min, period.mean, period.max, period.last, period.deviation, jitter.min,
             jitter.mean, jitter.max, jitter.last, jitter.deviation);
}

}  // namespace

// The remainder is padded with zeros, or 1050 would read as 1.50K. The largest value,
// 4294.967295M, fits the text easily.
ShortText format_rate(uint32_t value) {
    ShortText text;
    if (value < 1000) {
        snprintf(text.data(), text.size(), "%u", value);
    } else if (value < 1'000'000) {
        snprintf(text.data(), text.size(), "%u.%03uK", value / 1000, value % 1000);
    } else {
        snprintf(text.data(), text.size(), "%u.%06uM", value / 1'000'000, value % 1'000'000);
    }
    return text;
}

void log_stream_stats(pjmedia_stream* stream, const pjmedia_rtcp_stat& stat) {
    pjmedia_port* port = nullptr;
    // The port supplies the clock rate and frame length; without it nothing is printed, not even
    // the counters.
    if (pjmedia_stream_get_port(stream, &port) != PJ_SUCCESS) return;

    puts("Stream statistics:");
    const Age duration{stat.start};
    CALL_LOG(4, " Duration: %02ld:%02ld:%02ld.%03ld", duration.hours, duration.minutes,
             duration.seconds, duration.msec);
    CALL_LOG(4, " Info: audio %uHz, %ums/frame, %ubps\n", port->info.fmt.clock_rate,
             port->info.fmt.frame_time_ms(), pjmedia_stream_get_codec_param(stream)->info.avg_bps);
    log_direction("RX", "received", stat.rx, duration);
    log_direction("TX", "sent", stat.tx, duration);
    const Spread rtt{stat.rtt};
    CALL_LOG(4, " RTT delay(ms)     : min:%7.3f mean:%7.3f max:%7.3f last:%7.3f stddev:%7.3f",
             rtt.min, rtt.mean, rtt.max, rtt.last, rtt.deviation);
}

void log_jb_state(pjmedia_stream* stream) {
    pjmedia_jb_state jb;
    // On an error `jb` may hold nothing, so it is not read.
    if (const pj_status_t status = pjmedia_stream_get_stat_jbuf(stream, &jb)) {
        CALL_LOG(1, "Error getting jb state: %d", status);
        return;
    }
    CALL_LOG(
        4,
        "JB state: lost: %u, discard: %u, empty: %u, shrink_discard: %u, eff size: %u, target_size: %u, delay: (min/avg/max/last/dev)=%u/%u/%u/%u/%u ms, burst: (min/avg/max/last/dev/eff)=%u/%u/%u/%u/%u/%u frames, prefetch: %u/%u/%u",
        jb.lost, jb.discard, jb.empty, jb.shrink_discard, jb.size, jb.target_size, jb.min_delay,
        jb.avg_delay, jb.max_delay, jb.last_delay, jb.dev_delay, jb.min_burst, jb.avg_burst,
        jb.max_burst, jb.last_burst, jb.dev_burst, jb.burst, jb.prefetch, jb.min_prefetch,
        jb.max_prefetch);
}

}  // namespace tl_call
