#include "media/bwe/estimator.h"

#include <algorithm>
#include <new>

namespace {

constexpr int64_t kProcessIntervalMs = 1000;
constexpr int64_t kSourceSilenceLimitMs = 2000;
constexpr uint32_t kDefaultClockRate = 16000;

// A call has one true source, but the stream files most RTCP packets under a number of their own.
constexpr size_t kUsualSources = 32;

}  // namespace

RbeEstimator::RbeEstimator(RbeObserver& observer, const RbeClock& clock, uint32_t min_bps,
                           uint32_t clock_rate)
    : observer_(observer),
      clock_(clock),
      ticks_per_ms_((clock_rate != 0 && clock_rate % 8000 == 0 ? clock_rate : kDefaultClockRate) /
                    1000),
      controller_(min_bps) {
    ssrcs_.reserve(kUsualSources);
    sources_.reserve(kUsualSources);
}

void RbeEstimator::on_rtt(uint32_t rtt_ms) {
    controller_.store_rtt(rtt_ms);
}

void RbeEstimator::on_packet(int64_t arrival_ms, int32_t payload_size, const RbeRtpHeader& header) {
    const int64_t now_ms = clock_.now_ms();
    Source& source = find_or_add(header.ssrc);
    source.last_packet_ms = now_ms;
    incoming_.add_bytes(static_cast<uint32_t>(payload_size), now_ms);

    const RbeUsage prior = source.detector.usage();
    source.detector.on_packet(static_cast<uint16_t>(payload_size),
                              timestamp_ms(source, header.timestamp), header.timestamp, arrival_ms);
    const RbeUsage usage = source.detector.usage();

    if (usage == RbeUsage::kOverUsing || usage != prior ||
        controller_.due_for_decrease(now_ms, incoming_.bitrate_at(now_ms))) {
        recompute_estimate(now_ms);
    }
}

void RbeEstimator::forget_ssrc(uint32_t ssrc) {
    const auto place = std::find(ssrcs_.begin(), ssrcs_.end(), ssrc);
    if (place == ssrcs_.end()) return;
    sources_.erase(sources_.begin() + (place - ssrcs_.begin()));
    ssrcs_.erase(place);
}

// What was learnt stands while a reset has emptied the table, and after a silence until the
// restarted controller has learnt anew.
bool RbeEstimator::estimate(std::span<const uint32_t>& ssrcs, uint32_t& bitrate_bps) const {
    const uint32_t bps = controller_.has_estimate() ? controller_.bitrate() : held_bps_;
    if (bps == 0) return false;
    ssrcs = ssrcs_;
    bitrate_bps = bps;
    return true;
}

void RbeEstimator::reset() {
    ssrcs_.clear();
    sources_.clear();
}

int32_t RbeEstimator::process() {
    if (ms_until_process() > 0) return 0;
    last_process_ms_ = clock_.now_ms();
    recompute_estimate(last_process_ms_);
    return 0;
}

int32_t RbeEstimator::ms_until_process() const {
    if (last_process_ms_ < 0) return 0;
    return static_cast<int32_t>(last_process_ms_ + kProcessIntervalMs - clock_.now_ms());
}

RbeEstimator::Source& RbeEstimator::find_or_add(uint32_t ssrc) {
    const auto place = std::lower_bound(ssrcs_.begin(), ssrcs_.end(), ssrc);
    const auto source = sources_.begin() + (place - ssrcs_.begin());
    if (place != ssrcs_.end() && *place == ssrc) return *source;
    ssrcs_.insert(place, ssrc);
    return *sources_.insert(source, Source());
}

// The detector ignores a frame that is not later than the one before, so a time stamp that wrapped
// would silence it for the rest of the call: at 48 kHz that happens once a day, at a random moment.
int64_t RbeEstimator::timestamp_ms(Source& source, uint32_t rtp_timestamp) const {
    const int64_t last = source.rtp_timestamp.value_or(rtp_timestamp);
    const int64_t unwrapped =
        last + static_cast<int32_t>(rtp_timestamp - static_cast<uint32_t>(last));
    source.rtp_timestamp = unwrapped;
    return std::max<int64_t>(unwrapped, 0) / ticks_per_ms_;
}

void RbeEstimator::recompute_estimate(int64_t now_ms) {
    const bool dropped = drop_silent_sources(now_ms);
    if (sources_.empty()) {
        // Only silence ends what the controller knows; after a reset the peer's next packet fills
        // the table again.
        if (dropped) {
            if (controller_.has_estimate()) held_bps_ = controller_.bitrate();
            controller_.reset();
        }
        return;
    }

    RbeUsage worst = RbeUsage::kNormal;
    double noise_sum = 0;
    for (const Source& source : sources_) {
        worst = std::max(worst, source.detector.usage());
        noise_sum += source.detector.noise_variance();
    }
    const RbeRateInput input{.usage = worst,
                             .incoming_bps = incoming_.bitrate_at(now_ms),
                             .noise_variance = noise_sum / static_cast<double>(sources_.size())};

    const RbeRegion region = controller_.take_input(input, now_ms);
    const uint32_t target_bps = controller_.refresh_bitrate(now_ms);
    if (controller_.has_estimate()) observer_.on_bitrate(ssrcs_, target_bps);
    for (Source& source : sources_) source.detector.set_region(region);
}

bool RbeEstimator::drop_silent_sources(int64_t now_ms) {
    const size_t before = sources_.size();
    for (size_t i = sources_.size(); i-- > 0;) {
        if (now_ms - sources_[i].last_packet_ms > kSourceSilenceLimitMs) forget_ssrc(ssrcs_[i]);
    }
    return sources_.size() < before;
}

std::unique_ptr<RbeEstimator> RbeEstimatorFactory::create(RbeObserver& observer,
                                                          const RbeClock& clock, uint32_t min_bps,
                                                          uint32_t clock_rate) const {
    try {
        return std::make_unique<RbeEstimator>(observer, clock, min_bps, clock_rate);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
