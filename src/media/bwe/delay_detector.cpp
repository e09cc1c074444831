#include "media/bwe/delay_detector.h"

#include <algorithm>
#include <cmath>

namespace {

// The filter's constants are tuned for 30 frames a second, and scaled to the real frame rate.
constexpr double kTunedFramesPerSecond = 30;

constexpr uint16_t kMaxDeltaCount = 1000;
constexpr uint16_t kMaxAccumulatedDeltas = 60;

// The noise estimate learns quickly at first, then settles.
constexpr uint16_t kLearningDeltas = 300;
constexpr double kLearningNoiseGain = 0.01;
constexpr double kSettledNoiseGain = 0.002;
constexpr double kMinNoiseVariance = 1e-7;
constexpr double kOutlierDeviations = 3;

constexpr double kOverUseAfterMs = 100;

}  // namespace

void RbeDelayDetector::on_packet(uint16_t size, int64_t timestamp_ms, uint32_t rtp_timestamp,
                                 int64_t arrival_ms) {
    const Frame opened{.rtp_timestamp = rtp_timestamp, .timestamp_ms = timestamp_ms};
    if (current_.rtp_timestamp < 0) {
        current_ = opened;
    } else if (current_.timestamp_ms > 0 && timestamp_ms <= current_.timestamp_ms) {
        return;
    } else if (timestamp_ms != current_.timestamp_ms) {
        if (previous_.complete_ms >= 0) kalman_step(deltas_to_previous());
        previous_ = current_;
        current_ = opened;
    }
    current_.size += size;
    current_.complete_ms = arrival_ms;
}

void RbeDelayDetector::set_region(RbeRegion region) {
    threshold_ = options_.initial_threshold / (region == RbeRegion::kNoMax ? 1 : 2);
}

RbeDelayDetector::Deltas RbeDelayDetector::deltas_to_previous() {
    if (delta_count_ < kMaxDeltaCount) ++delta_count_;
    return {.arrival_ms = static_cast<double>(current_.complete_ms - previous_.complete_ms),
            .departure_ms = static_cast<double>(current_.timestamp_ms - previous_.timestamp_ms),
            .bytes = static_cast<double>(current_.size) - previous_.size};
}

void RbeDelayDetector::kalman_step(const Deltas& deltas) {
    const double period_ms = shortest_recent_delta(deltas.departure_ms);
    add_process_noise(period_ms);

    const double delay_change = deltas.arrival_ms - deltas.departure_ms;
    const double residual = delay_change - slope_ * deltas.bytes - offset_;

    // A moving queue is not noise, and neither is the whole of an outlier.
    if (offset_is_within_threshold()) {
        const double limit = kOutlierDeviations * std::sqrt(noise_variance_);
        track_noise(std::abs(residual) < limit ? residual : limit, period_ms);
    }

    // The observation is h = (size change, 1). Gain: K = Eh / (noise + h'Eh).
    const RbeMatrix e = covariance_;
    const RbeVector eh{e[0][0] * deltas.bytes + e[0][1], e[1][0] * deltas.bytes + e[1][1]};
    const double denominator = noise_variance_ + deltas.bytes * eh[0] + eh[1];
    const RbeVector gain{eh[0] / denominator, eh[1] / denominator};

    // E = (I - Kh')E
    const RbeMatrix kept{
        {{1 - gain[0] * deltas.bytes, -gain[0]}, {-gain[1] * deltas.bytes, 1 - gain[1]}}};
    for (size_t row = 0; row < 2; ++row) {
        for (size_t column = 0; column < 2; ++column) {
            covariance_[row][column] = e[0][column] * kept[row][0] + e[1][column] * kept[row][1];
        }
    }

    slope_ += gain[0] * residual;
    previous_offset_ = offset_;
    offset_ += gain[1] * residual;
    classify(deltas.departure_ms);
}

void RbeDelayDetector::add_process_noise(double period_ms) {
    const double scale = period_ms / (1000 / kTunedFramesPerSecond);
    covariance_[0][0] += options_.process_noise[0] * scale;
    covariance_[1][1] += options_.process_noise[1] * scale;

    // The offset has turned against the verdict: trust it less, so that it gets there sooner.
    const bool turning = (usage_ == RbeUsage::kOverUsing && offset_ < previous_offset_) ||
                         (usage_ == RbeUsage::kUnderUsing && offset_ > previous_offset_);
    if (turning) covariance_[1][1] += 10 * options_.process_noise[1] * scale;
}

// The sender's frame period: losses and silences only ever lengthen a delta.
double RbeDelayDetector::shortest_recent_delta(double departure_ms) {
    history_[history_next_] = departure_ms;
    history_next_ = (history_next_ + 1) % history_.size();
    history_size_ = std::min(history_size_ + 1, history_.size());
    return *std::min_element(history_.data(), history_.data() + history_size_);
}

void RbeDelayDetector::track_noise(double residual, double period_ms) {
    const double alpha = delta_count_ <= kLearningDeltas ? kLearningNoiseGain : kSettledNoiseGain;
    const double beta = std::pow(1 - alpha, period_ms * kTunedFramesPerSecond / 1000);
    noise_average_ = beta * noise_average_ + (1 - beta) * residual;
    const double deviation = noise_average_ - residual;
    noise_variance_ =
        std::max(beta * noise_variance_ + (1 - beta) * deviation * deviation, kMinNoiseVariance);
}

void RbeDelayDetector::classify(double departure_ms) {
    if (delta_count_ < 2) return;

    const bool beyond_threshold = std::abs(accumulated_offset()) > threshold_;
    if (!beyond_threshold || offset_ <= 0) {
        over_using_ms_.reset();
        over_use_count_ = 0;
        usage_ = beyond_threshold ? RbeUsage::kUnderUsing : RbeUsage::kNormal;
        return;
    }

    // The threshold was crossed somewhere within the first delta: count half of it.
    over_using_ms_ = over_using_ms_ ? *over_using_ms_ + departure_ms : departure_ms / 2;
    ++over_use_count_;
    if (*over_using_ms_ > kOverUseAfterMs && over_use_count_ > 1 && offset_ >= previous_offset_) {
        over_using_ms_ = 0;
        over_use_count_ = 0;
        usage_ = RbeUsage::kOverUsing;
    }
}

bool RbeDelayDetector::offset_is_within_threshold() const {
    return std::abs(accumulated_offset()) < threshold_;
}

// The delay, in ms, that the present trend has added over the recent frames.
double RbeDelayDetector::accumulated_offset() const {
    return std::min(delta_count_, kMaxAccumulatedDeltas) * offset_;
}
