#include "media/bwe/bwe.h"

#include <memory>
#include <mutex>

#include "framework/base/clock.h"
#include "framework/base/log.h"
#include "media/bwe/estimator.h"

namespace {

constexpr const char* kSender = "bwe";

// Monotonic: the estimator reads delay from differences of arrival times, and a wall clock that
// is set back or forward would pass for a queue that drains or fills.
class BweClock final : public RbeClock {
public:
    int64_t now_ms() const override {
        using std::chrono::milliseconds;
        return std::chrono::duration_cast<milliseconds>(pj_get_timestamp().time_since_epoch())
            .count();
    }
    int64_t now_us() const override { return now_ms() * 1000; }
    void ntp(uint32_t&, uint32_t&) const override {}
    int64_t ntp_ms() const override { return 0; }
};

// The stream polls for the estimate.
class BweObserver final : public RbeObserver {
public:
    void on_bitrate(std::span<const uint32_t>, uint32_t) override {}
};

}  // namespace

struct bwe_ctx {
    BweClock clock;
    BweObserver observer;
    std::unique_ptr<RbeEstimator> estimator;
    std::recursive_mutex mutex;  ///< "bwe-mutex": held for every call into the estimator
};

namespace {

bool exists(const bwe_ctx* bwe, const char* complaint) {
    if (bwe && bwe->estimator) return true;
    pj_log(1, kSender, "%s", complaint);
    return false;
}

}  // namespace

bwe_ctx* bwe_create(pj_pool_t* pool, unsigned min_bitrate, unsigned clock_rate) {
    auto* bwe = pool->make<bwe_ctx>();
    if (!bwe) {
        pj_log(4, kSender, "bwe alloc failed");
        return nullptr;
    }
    bwe->estimator =
        RbeEstimatorFactory().create(bwe->observer, bwe->clock, min_bitrate, clock_rate);
    if (!bwe->estimator) {
        pj_log(4, kSender, "RBE alloc failed");
        return nullptr;
    }
    pj_log(4, kSender, "BWE init");
    return bwe;
}

void bwe_destroy(bwe_ctx* bwe) {
    if (bwe) bwe->estimator.reset();
    pj_log(4, kSender, "BWE exit");
}

void bwe_on_rx_packet(bwe_ctx* bwe, int32_t payload_size, uint32_t ssrc, uint32_t timestamp) {
    if (!exists(bwe, "Null BWE on incoming packet")) return;
    // Before the lock: a wait for it must not pass for delay on the path.
    const int64_t arrival_ms = bwe->clock.now_ms();
    const std::scoped_lock lock(bwe->mutex);
    bwe->estimator->on_packet(arrival_ms, payload_size, {.timestamp = timestamp, .ssrc = ssrc});
}

void bwe_update_rtt(bwe_ctx* bwe, int32_t rtt_ms) {
    if (!exists(bwe, "Null BWE: cannot update RTT") || rtt_ms == 0) return;
    const std::scoped_lock lock(bwe->mutex);
    bwe->estimator->on_rtt(static_cast<uint32_t>(rtt_ms));
}

void bwe_process(bwe_ctx* bwe) {
    if (!exists(bwe, "Null BWE: cannot process")) return;
    const std::scoped_lock lock(bwe->mutex);
    bwe->estimator->process();
}

uint32_t bwe_get_estimate(bwe_ctx* bwe) {
    if (!exists(bwe, "Null BWE: cannot provide estimate")) return 0;
    const std::scoped_lock lock(bwe->mutex);
    std::span<const uint32_t> ssrcs;
    uint32_t bitrate_bps = 0;
    bwe->estimator->estimate(ssrcs, bitrate_bps);
    return bitrate_bps;
}

void bwe_reset(bwe_ctx* bwe) {
    if (!exists(bwe, "Null BWE: cannot reset")) return;
    pj_log(4, kSender, "BWE reset");
    const std::scoped_lock lock(bwe->mutex);
    bwe->estimator->reset();
}
