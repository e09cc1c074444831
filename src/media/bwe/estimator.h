// The remote bitrate estimator: a delay detector for each source, and one rate controller that
// follows the worst of them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "media/bwe/delay_detector.h"
#include "media/bwe/incoming_rate.h"
#include "media/bwe/rate_controller.h"
#include "media/bwe/rbe.h"

class RbeEstimator final : public RbeEstimatorBase {
public:
    /// The observer and the clock must outlive it. A clock rate that is no multiple of 8000 Hz is
    /// taken as 16000.
    RbeEstimator(RbeObserver& observer, const RbeClock& clock, uint32_t min_bps,
                 uint32_t clock_rate);

    void on_rtt(uint32_t rtt_ms) override;
    void on_packet(int64_t arrival_ms, int32_t payload_size, const RbeRtpHeader& header) override;
    void forget_ssrc(uint32_t ssrc) override;
    bool estimate(std::span<const uint32_t>& ssrcs, uint32_t& bitrate_bps) const override;
    bool stats(RbeStats*) const override { return false; }
    void reset() override;
    int32_t process() override;
    int32_t ms_until_process() const override;

private:
    struct Source {
        RbeDelayDetector detector;
        int64_t last_packet_ms = -1;
        /// The last RTP time stamp, counted on past each wrap of its 32 bits.
        std::optional<int64_t> rtp_timestamp;
    };

    Source& find_or_add(uint32_t ssrc);
    int64_t timestamp_ms(Source& source, uint32_t rtp_timestamp) const;
    void recompute_estimate(int64_t now_ms);
    /// Returns whether it dropped any.
    bool drop_silent_sources(int64_t now_ms);

    RbeObserver& observer_;
    const RbeClock& clock_;
    uint32_t ticks_per_ms_;

    // An ordered map, laid out flat. The audio thread drops sources and lists them: this way
    // neither touches the allocator.
    std::vector<uint32_t> ssrcs_;
    std::vector<Source> sources_;

    RbeIncomingRate incoming_;
    RbeRateController controller_;
    /// What the controller had learnt when the last source fell silent, until it learns anew: the
    /// sender takes an estimate of 0 for a collapse of the path.
    uint32_t held_bps_ = 0;
    int64_t last_process_ms_ = -1;
};

class RbeEstimatorFactory {
public:
    virtual ~RbeEstimatorFactory() = default;
    /// Null without memory.
    virtual std::unique_ptr<RbeEstimator> create(RbeObserver& observer, const RbeClock& clock,
                                                 uint32_t min_bps, uint32_t clock_rate) const;
};
