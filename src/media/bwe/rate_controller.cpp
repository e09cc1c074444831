#include "media/bwe/rate_controller.h"

#include <algorithm>
#include <cmath>

#include "media/bwe/saturate.h"

namespace {

constexpr int64_t kFirstEstimateAfterMs = 500;
constexpr uint32_t kMinDecreaseIntervalMs = 10;
constexpr uint32_t kMaxDecreaseIntervalMs = 200;

constexpr double kIncreaseStepBps = 1000;
constexpr double kDetectionDelayMs = 300;

// While both stay below these, the bitrate may run ahead of what arrives by any factor.
constexpr uint32_t kFreeIncomingBps = 100'000;
constexpr uint32_t kFreeBitrateBps = 150'000;
constexpr double kMaxLeadOverIncoming = 1.5;

}  // namespace

RbeRegion RbeRateController::take_input(const RbeRateInput& input, int64_t now_ms) {
    if (!has_estimate_ && input.incoming_bps != 0) {
        if (first_incoming_ms_ < 0) {
            first_incoming_ms_ = now_ms;
        } else if (now_ms - first_incoming_ms_ > kFirstEstimateAfterMs) {
            bitrate_bps_ = input.incoming_bps;
            has_estimate_ = true;
        }
    }

    const bool over_use_pending = input_is_new_ && input_.usage == RbeUsage::kOverUsing;
    input_ = input;
    if (over_use_pending) input_.usage = RbeUsage::kOverUsing;
    input_is_new_ = true;
    return region_;
}

uint32_t RbeRateController::refresh_bitrate(int64_t now_ms) {
    bitrate_bps_ = next_bitrate(now_ms);
    return bitrate_bps_;
}

bool RbeRateController::due_for_decrease(int64_t now_ms, uint32_t incoming_bps) const {
    const int64_t interval_ms = std::clamp(rtt_ms_, kMinDecreaseIntervalMs, kMaxDecreaseIntervalMs);
    if (now_ms - last_change_ms_ >= interval_ms) return true;

    const int64_t surplus_bps = int64_t{bitrate_bps_} - incoming_bps;
    return has_estimate_ && surplus_bps > static_cast<int64_t>(1.05 * incoming_bps);
}

uint32_t RbeRateController::next_bitrate(int64_t now_ms) {
    if (!input_is_new_) return bitrate_bps_;
    input_is_new_ = false;
    track_change_interval(now_ms);
    apply_usage(now_ms);

    if (state_ == RbeState::kIncrease) return increase(now_ms);
    if (state_ == RbeState::kDecrease) return unless_out_of_reach(decrease(now_ms), now_ms);
    max_hold_bps_ = std::max(max_hold_bps_, input_.incoming_bps);
    return unless_out_of_reach(bitrate_bps_, now_ms);
}

void RbeRateController::track_change_interval(int64_t now_ms) {
    const int64_t period_ms = last_step_ms_ < 0 ? 0 : now_ms - last_step_ms_;
    last_step_ms_ = now_ms;
    average_step_period_ms_ = 0.9F * average_step_period_ms_ + 0.1F * static_cast<float>(period_ms);
}

void RbeRateController::apply_usage(int64_t now_ms) {
    switch (input_.usage) {
        case RbeUsage::kOverUsing: state_ = RbeState::kDecrease; break;
        case RbeUsage::kUnderUsing: state_ = RbeState::kHold; break;
        case RbeUsage::kNormal:
            if (state_ != RbeState::kHold) break;
            // Growth is per unit of time, and the time spent holding earns none.
            last_change_ms_ = now_ms;
            state_ = RbeState::kIncrease;
            break;
    }
}

uint32_t RbeRateController::increase(int64_t now_ms) {
    notice_higher_maximum();
    const uint32_t grown_bps =
        saturate_u32(std::trunc(bitrate_bps_ * growth_factor(now_ms)) + kIncreaseStepBps);
    const float drained_bps = beta_ * static_cast<float>(max_hold_bps_);
    last_change_ms_ = now_ms;
    max_hold_bps_ = 0;
    if (drained_bps <= static_cast<float>(grown_bps)) return unless_out_of_reach(grown_bps, now_ms);

    // A draining queue delivers at the path's full speed, so that rate is proven: recover to it.
    average_max_kbps_ = drained_bps / 1000;
    set_region(RbeRegion::kNearMax);
    return saturate_u32(drained_bps);
}

uint32_t RbeRateController::decrease(int64_t now_ms) {
    state_ = RbeState::kHold;
    last_change_ms_ = now_ms;
    if (input_.incoming_bps < min_bps_) return min_bps_;

    uint32_t new_bps = saturate_u32(beta_ * static_cast<float>(input_.incoming_bps) + 0.5);
    // The sender has yet to follow an earlier cut. Over-use must never raise the bitrate.
    if (new_bps > bitrate_bps_ && average_max_kbps_) {
        new_bps = saturate_u32(0.5F + beta_ * *average_max_kbps_ * 1000);
    }
    set_region(RbeRegion::kNearMax);
    track_decrease_level();
    return std::min(new_bps, bitrate_bps_);
}

// A sender that leaves its bitrate unused says nothing about the path above what it sends.
uint32_t RbeRateController::unless_out_of_reach(uint32_t new_bps, int64_t now_ms) {
    const bool is_free = input_.incoming_bps <= kFreeIncomingBps && new_bps <= kFreeBitrateBps;
    if (is_free || new_bps <= kMaxLeadOverIncoming * input_.incoming_bps) return new_bps;
    last_change_ms_ = now_ms;
    return bitrate_bps_;
}

double RbeRateController::growth_factor(int64_t now_ms) const {
    // From 0.5 % to 4.6 % a second, on a logistic curve: the longer a change takes to show, and
    // the more jitter there is to hide it, the slower.
    constexpr double kNoiseWeight = -6700.0 / (33 * 33);
    const double response_ms =
        rtt_ms_ + kDetectionDelayMs + saturate_u32(average_step_period_ms_ + 0.5);
    const double caution = 0.85 * response_ms - (kNoiseWeight * input_.noise_variance + 800);
    double alpha = 1.005 + 0.0407 / (1 + std::exp(0.0025 * caution));

    if (last_change_ms_ >= 0) {
        alpha = std::pow(alpha, static_cast<double>(now_ms - last_change_ms_) / 1000);
    }
    if (region_ == RbeRegion::kNearMax) return alpha - (alpha - 1) / 2;
    if (region_ == RbeRegion::kNoMax) return alpha + 2 * (alpha - 1);
    return alpha;
}

void RbeRateController::notice_higher_maximum() {
    if (!average_max_kbps_) return;
    if (incoming_kbps() > *average_max_kbps_ + 3 * max_deviation_kbps()) {
        set_region(RbeRegion::kNoMax);
        average_max_kbps_.reset();
    } else if (incoming_kbps() > *average_max_kbps_ + 2.5 * max_deviation_kbps()) {
        set_region(RbeRegion::kAboveMax);
    }
}

void RbeRateController::track_decrease_level() {
    const float level_kbps = incoming_kbps();
    // Over-use far below the maximum means that the path has changed: start afresh.
    const bool is_same_path =
        average_max_kbps_ && level_kbps >= *average_max_kbps_ - 3 * max_deviation_kbps();
    const float average =
        is_same_path ? 0.95F * *average_max_kbps_ + 0.05F * level_kbps : level_kbps;
    const float error = average - level_kbps;
    const float variance = 0.95F * max_variance_ + 0.05F * error * error / std::max(average, 1.0F);

    average_max_kbps_ = average;
    max_variance_ = std::clamp(variance, kMinMaxVariance, kMaxMaxVariance);
}

void RbeRateController::set_region(RbeRegion region) {
    region_ = region;
    beta_ = region == RbeRegion::kNearMax ? kShallowCut : kDeepCut;
}

float RbeRateController::incoming_kbps() const {
    return static_cast<float>(input_.incoming_bps) / 1000;
}

// Only while there is a maximum.
float RbeRateController::max_deviation_kbps() const {
    return std::sqrt(max_variance_ * *average_max_kbps_);
}
