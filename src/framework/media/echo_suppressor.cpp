// The suppressor compares levels, 10 ms at a time. An echo can be no louder than the loudest sound
// played within the tail, times the coupling from speaker to microphone. Anything well above that
// is the near end talking and passes; anything else is turned down.

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/media/echo_backend.h"
#include "framework/media/samples.h"

namespace {

constexpr unsigned kSegmentMs = 10;
constexpr unsigned kReverberationMs = 100;  ///< added to the tail

constexpr float kSuppressedGain = 0.03F;  ///< -30 dB
constexpr float kNearEndMargin = 2;       ///< 6 dB above the loudest possible echo
constexpr float kAudibleLevel = 30;       ///< -61 dBFS: the echo of less is lost in the noise

/// Keeps the soft ends of the near end's words when both talk.
constexpr unsigned kNearEndHoldSegments = 10;

// The coupling is judged once a second, if the far end talked. Near-end speech can only make it
// seem stronger than it is, so it falls readily and rises slowly.
constexpr unsigned kLearningSegments = 100;
constexpr float kSpeechLevel = 300;
constexpr float kInitialCoupling = 1;
constexpr float kMinCoupling = 0.05F;
constexpr float kMaxCoupling = 4;
constexpr float kMaxCouplingFall = 0.7F;
constexpr float kMaxCouplingRise = 1.2F;

struct CouplingEstimate {
    float coupling = kInitialCoupling;
    unsigned segments = 0;
    float loudest_played = 0;
    float loudest_captured = 0;
};

struct Suppressor {
    size_t samples_per_frame;
    size_t segment_samples;
    std::span<float> played_levels;  ///< a ring over the tail
    size_t oldest_level = 0;

    CouplingEstimate estimate;
    unsigned near_end_hold = 0;
    float gain = 1;
};

float rms_level(std::span<const int16_t> samples) {
    int64_t energy = 0;
    for (const int16_t sample : samples) energy += sample * sample;
    return std::sqrt(static_cast<float>(energy) / static_cast<float>(samples.size()));
}

void learn(CouplingEstimate& estimate, float played, float captured) {
    estimate.loudest_played = std::max(estimate.loudest_played, played);
    estimate.loudest_captured = std::max(estimate.loudest_captured, captured);
    if (++estimate.segments < kLearningSegments) return;

    float coupling = estimate.coupling;
    if (estimate.loudest_played > kSpeechLevel) {
        const float seen = estimate.loudest_captured / estimate.loudest_played;
        coupling = std::clamp(seen, coupling * kMaxCouplingFall, coupling * kMaxCouplingRise);
    }
    estimate = {.coupling = std::clamp(coupling, kMinCoupling, kMaxCoupling)};
}

float loudest_in_tail(Suppressor& suppressor, std::span<const int16_t> played) {
    suppressor.played_levels[suppressor.oldest_level] = rms_level(played);
    suppressor.oldest_level = (suppressor.oldest_level + 1) % suppressor.played_levels.size();
    return std::ranges::max(suppressor.played_levels);
}

bool may_pass(Suppressor& suppressor, float played, float captured) {
    if (suppressor.near_end_hold > 0) --suppressor.near_end_hold;
    if (played < kAudibleLevel) return true;

    if (captured > played * suppressor.estimate.coupling * kNearEndMargin) {
        suppressor.near_end_hold = kNearEndHoldSegments;
    }
    return suppressor.near_end_hold > 0;
}

void process_segment(Suppressor& suppressor, std::span<int16_t> captured,
                     std::span<const int16_t> played) {
    const float played_level = loudest_in_tail(suppressor, played);
    const float captured_level = rms_level(captured);
    learn(suppressor.estimate, played_level, captured_level);

    const float gain = may_pass(suppressor, played_level, captured_level) ? 1 : kSuppressedGain;
    ramp_gain(captured, suppressor.gain, gain);
    suppressor.gain = gain;
}

pj_status_t create(pj_pool_t* pool, unsigned clock_rate, unsigned /*channel_count*/,
                   unsigned samples_per_frame, unsigned tail_ms, uint32_t /*options*/,
                   void** state) {
    auto* suppressor = pool->make<Suppressor>();
    const auto levels =
        pool->make_array<float>(tail_ms / kSegmentMs + kReverberationMs / kSegmentMs);
    if (!suppressor || levels.empty()) return PJ_ENOMEM;

    suppressor->samples_per_frame = samples_per_frame;
    suppressor->segment_samples = std::max<size_t>(samples_in_ms(kSegmentMs, clock_rate), 1);
    suppressor->played_levels = levels;
    *state = suppressor;
    return PJ_SUCCESS;
}

pj_status_t destroy(void* /*state*/) {
    return PJ_SUCCESS;
}

void reset(void* state) {
    auto& suppressor = *static_cast<Suppressor*>(state);
    std::ranges::fill(suppressor.played_levels, 0);
    suppressor.estimate = {};
    suppressor.near_end_hold = 0;
    suppressor.gain = 1;
}

pj_status_t cancel(void* state, int16_t* captured, const int16_t* played) {
    auto& suppressor = *static_cast<Suppressor*>(state);
    for (size_t at = 0; at < suppressor.samples_per_frame; at += suppressor.segment_samples) {
        const size_t size = std::min(suppressor.segment_samples, suppressor.samples_per_frame - at);
        process_segment(suppressor, {captured + at, size}, {played + at, size});
    }
    return PJ_SUCCESS;
}

}  // namespace

constinit const ec_operations echo_suppressor_op{"Echo suppressor", create, destroy, reset, cancel};
