// The vocabulary and the interfaces of the remote bitrate estimator.
//
// The estimator sits at the receiver. Packets that arrive further apart than they were sent mean
// that a queue on the path is filling; from that it works out the bitrate the peer may send.
// Nothing in the family takes a lock: its owner serialises all calls.
#pragma once

#include <cstdint>
#include <span>

/// What the path's queues are doing. Larger is worse.
enum class RbeUsage { kNormal, kUnderUsing, kOverUsing };

/// Where the bitrate lies against the one at which the path was last over-used.
enum class RbeRegion { kNearMax, kAboveMax, kNoMax };

struct RbeRtpHeader {
    uint32_t timestamp;
    uint32_t ssrc;
};

/// No estimator keeps statistics yet.
struct RbeStats;

class RbeClock {
public:
    virtual ~RbeClock() = default;
    virtual int64_t now_ms() const = 0;
    virtual int64_t now_us() const = 0;
    virtual void ntp(uint32_t& seconds, uint32_t& fraction) const = 0;
    virtual int64_t ntp_ms() const = 0;
};

class RbeObserver {
public:
    virtual void on_bitrate(std::span<const uint32_t> ssrcs, uint32_t bitrate_bps) = 0;
    virtual ~RbeObserver() = default;
};

class RbeRttSink {
public:
    virtual void on_rtt(uint32_t rtt_ms) = 0;
    virtual ~RbeRttSink() = default;
};

class RbePeriodic {
public:
    /// Negative when `process` is overdue.
    virtual int32_t ms_until_process() const = 0;
    /// Does nothing until it is due, so it may be called as often as is convenient. Returns 0.
    virtual int32_t process() = 0;
    virtual ~RbePeriodic() = default;
};

class RbeEstimatorBase : public RbeRttSink, public RbePeriodic {
public:
    virtual void on_packet(int64_t arrival_ms, int32_t payload_size,
                           const RbeRtpHeader& header) = 0;
    virtual void forget_ssrc(uint32_t ssrc) = 0;
    /// False, with both outputs untouched, while there is no estimate. `ssrcs` is in ascending
    /// order and lasts until the next call that changes the estimator.
    virtual bool estimate(std::span<const uint32_t>& ssrcs, uint32_t& bitrate_bps) const = 0;
    virtual bool stats(RbeStats* stats) const = 0;
    /// Forgets every source, but not the bitrate reached.
    virtual void reset() = 0;
};
