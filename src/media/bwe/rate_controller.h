// The rate controller turns the detectors' verdicts into a bitrate.
//
// While the path is normal the bitrate grows by a factor. On over-use it drops to just under what
// is getting through, and holds while the queues drain. The rates at which over-use struck are
// remembered as the path's maximum: near it growth is slow and cuts are shallow, and when there is
// none growth is fast.
#pragma once

#include <cstdint>
#include <optional>

#include "media/bwe/rbe.h"

enum class RbeState { kHold, kIncrease, kDecrease };

struct RbeRateInput {
    RbeUsage usage = RbeUsage::kNormal;
    uint32_t incoming_bps = 0;
    double noise_variance = 1;
};

class RbeRateController {
public:
    explicit RbeRateController(uint32_t min_bps) : min_bps_(min_bps) {}

    void reset() { *this = RbeRateController(min_bps_); }

    /// Keeps the input for the next `refresh_bitrate`. An over-use stays until it is acted on.
    RbeRegion take_input(const RbeRateInput& input, int64_t now_ms);
    /// Takes one step, if there is new input, and returns the bitrate.
    uint32_t refresh_bitrate(int64_t now_ms);

    /// Whether the last change has had time to show, or far less than the bitrate is arriving.
    bool due_for_decrease(int64_t now_ms, uint32_t incoming_bps) const;

    /// False until packets have been arriving for half a second; `bitrate` means nothing till then.
    bool has_estimate() const { return has_estimate_; }
    uint32_t bitrate() const { return bitrate_bps_; }

    void store_rtt(uint32_t rtt_ms) { rtt_ms_ = rtt_ms; }

private:
    static constexpr float kMinMaxVariance = 0.4F;
    static constexpr float kMaxMaxVariance = 2.5F;
    static constexpr float kDeepCut = 0.9F;
    static constexpr float kShallowCut = 0.95F;

    uint32_t next_bitrate(int64_t now_ms);
    void track_change_interval(int64_t now_ms);
    void apply_usage(int64_t now_ms);

    uint32_t increase(int64_t now_ms);
    uint32_t decrease(int64_t now_ms);
    uint32_t unless_out_of_reach(uint32_t new_bps, int64_t now_ms);
    double growth_factor(int64_t now_ms) const;

    void notice_higher_maximum();
    void track_decrease_level();
    void set_region(RbeRegion region);
    float incoming_kbps() const;
    float max_deviation_kbps() const;

    uint32_t min_bps_;
    uint32_t bitrate_bps_ = 30'000'000;
    uint32_t max_hold_bps_ = 0;  ///< the most that arrived while the queues drained
    std::optional<float> average_max_kbps_;
    float max_variance_ = kMinMaxVariance;  ///< divided by the average
    RbeState state_ = RbeState::kHold;
    RbeRegion region_ = RbeRegion::kNoMax;
    float beta_ = kDeepCut;
    int64_t last_change_ms_ = -1;

    RbeRateInput input_;
    bool input_is_new_ = false;
    int64_t first_incoming_ms_ = -1;
    bool has_estimate_ = false;

    float average_step_period_ms_ = 1000;
    int64_t last_step_ms_ = -1;
    uint32_t rtt_ms_ = 200;
};
