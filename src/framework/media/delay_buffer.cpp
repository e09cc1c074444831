#include "framework/media/delay_buffer.h"

#include <algorithm>
#include <cmath>

#include "framework/media/samples.h"

namespace {

// Every voice above 67 Hz has a whole number of periods in this range.
constexpr unsigned kMinPeriodMs = 5;
constexpr unsigned kMaxPeriodMs = 15;
constexpr unsigned kMatchMs = 10;

/// A period that is repeated for longer turns into a buzz.
constexpr unsigned kMaxConcealedMs = 60;

/// Longer than any device's bursts are apart.
constexpr unsigned kWatchMs = 2000;
constexpr unsigned kReserveLifeWatches = 15;

size_t at_least_one_sample(unsigned ms, unsigned clock_rate) {
    return std::max<size_t>(samples_in_ms(ms, clock_rate), 1);
}

/// The correlation, normalised by the candidate alone: the pattern is the same for all of them.
float likeness(const int16_t* pattern, const int16_t* candidate, size_t length) {
    int64_t product = 0;
    int64_t energy = 1;
    for (size_t i = 0; i < length; ++i) {
        product += pattern[i] * candidate[i];
        energy += candidate[i] * candidate[i];
    }
    return static_cast<float>(product) / std::sqrt(static_cast<float>(energy));
}

}  // namespace

pjmedia_delay_buf::pjmedia_delay_buf(unsigned clock_rate, unsigned samples_per_frame,
                                     unsigned max_delay_ms, Mode mode)
    : mode_(mode),
      min_period_(at_least_one_sample(kMinPeriodMs, clock_rate)),
      max_period_(at_least_one_sample(kMaxPeriodMs, clock_rate)),
      match_length_(at_least_one_sample(kMatchMs, clock_rate)),
      history_(max_period_ + match_length_),
      capacity_(std::max(samples_in_ms(max_delay_ms, clock_rate), samples_per_frame + history_)),
      max_concealed_(samples_in_ms(kMaxConcealedMs, clock_rate)),
      watch_length_(samples_in_ms(kWatchMs, clock_rate)) {
    samples_.reserve(history_ + capacity_);
    reset_locked();
}

void pjmedia_delay_buf::put(std::span<const int16_t> frame) {
    const std::scoped_lock lock{mutex_};
    while (waiting_locked() + frame.size() > capacity_) {
        if (mode_ == kTimeStretching && flowing_) {
            skip_period_locked();
        } else {
            drop_locked(waiting_locked() + frame.size() - capacity_);
        }
    }
    samples_.insert(samples_.end(), frame.begin(), frame.end());
    concealed_ = 0;
}

bool pjmedia_delay_buf::get(std::span<int16_t> frame) {
    const std::scoped_lock lock{mutex_};
    if (mode_ == kTimeStretching && flowing_) {
        while (waiting_locked() < frame.size()) repeat_period_locked();
        work_off_backlog_locked(frame.size());
    }
    if (waiting_locked() < frame.size()) {
        std::ranges::fill(frame, 0);
        return false;
    }

    std::copy_n(samples_.begin() + history_, frame.size(), frame.begin());
    drop_locked(frame.size());
    flowing_ = true;
    if (concealed_ > max_concealed_) {
        ramp_gain(frame, 1, 0);
        reset_locked();
    }
    return true;
}

void pjmedia_delay_buf::reset() {
    const std::scoped_lock lock{mutex_};
    reset_locked();
}

size_t pjmedia_delay_buf::delay() const {
    const std::scoped_lock lock{mutex_};
    return waiting_locked();
}

void pjmedia_delay_buf::reset_locked() {
    samples_.assign(history_, 0);
    flowing_ = false;
    concealed_ = 0;
    watched_ = 0;
    least_spare_ = SIZE_MAX;
    backlog_ = 0;
    reserve_ = 0;
    idle_watches_ = 0;
}

/// Moves the reader on; what it passes becomes history.
void pjmedia_delay_buf::drop_locked(size_t count) {
    samples_.erase(samples_.begin(), samples_.begin() + count);
}

/// The distance, forward or backward, at which the samples from `start` on recur most alike.
size_t pjmedia_delay_buf::best_period_locked(size_t start, int direction) const {
    const int16_t* pattern = &samples_[start];
    size_t best_period = min_period_;
    float best_likeness = -INFINITY;
    for (size_t period = min_period_; period <= max_period_; ++period) {
        const int16_t* candidate = pattern + direction * static_cast<ptrdiff_t>(period);
        const float found = likeness(pattern, candidate, match_length_);
        if (found > best_likeness) {
            best_likeness = found;
            best_period = period;
        }
    }
    return best_period;
}

/// Cross-fades from the next samples to those one period later, and returns the period.
size_t pjmedia_delay_buf::skip_period_locked() {
    const size_t period = best_period_locked(history_, +1);
    int16_t* next = &samples_[history_];
    for (size_t i = 0; i < match_length_; ++i) {
        const float progress = static_cast<float>(i + 1) / static_cast<float>(match_length_);
        next[i] = saturate_sample(next[i] + (next[i + period] - next[i]) * progress);
    }
    const auto faded_end = samples_.begin() + history_ + match_length_;
    samples_.erase(faded_end, faded_end + period);
    return period;
}

/// Appends a copy of the last period, tilted so that it begins where the signal stands. It also
/// ends there, so the next real frame follows on without a step.
void pjmedia_delay_buf::repeat_period_locked() {
    const size_t end = samples_.size();
    const size_t period = best_period_locked(end - match_length_, -1);
    const int step = samples_[end - 1] - samples_[end - 1 - period];
    for (size_t left = period; left > 0; --left) {
        const int tilt = step * static_cast<int>(left - 1) / static_cast<int>(period);
        samples_.push_back(saturate_sample(samples_[end - left] + tilt));
    }
    concealed_ += period;
    reserve_ = std::min(reserve_ + period, max_concealed_);
    backlog_ = 0;
}

/// What no read has needed for a while is only delay. It goes by one period in each frame.
void pjmedia_delay_buf::work_off_backlog_locked(size_t frame_size) {
    const bool can_skip = waiting_locked() >= std::max(history_, frame_size + max_period_);
    if (backlog_ >= max_period_ && can_skip) backlog_ -= skip_period_locked();

    least_spare_ = std::min(least_spare_, waiting_locked() - frame_size);
    watched_ += frame_size;
    if (watched_ >= watch_length_) judge_backlog_locked();
}

void pjmedia_delay_buf::judge_backlog_locked() {
    idle_watches_ = least_spare_ < reserve_ ? 0 : idle_watches_ + 1;
    if (idle_watches_ >= kReserveLifeWatches) reserve_ = 0;
    backlog_ = least_spare_ - std::min(least_spare_, reserve_);
    watched_ = 0;
    least_spare_ = SIZE_MAX;
}
