#include "framework/base/clock.h"

#include <atomic>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

/// The system's clock starts at boot, which may be less than a timeout ago.
constexpr nanoseconds kHeadStart = 7 * 24h;

/// How soon a waiting thread notices that a test has moved the clock.
constexpr nanoseconds kSteeredWaitSlice = 500us;

constexpr nanoseconds kUnset{};

constinit std::atomic<nanoseconds> lead = kHeadStart;   // over the system's monotonic clock
constinit std::atomic<nanoseconds> frozen_at = kUnset;  // set while time stands still
constinit std::atomic<nanoseconds> wall_lead = kUnset;  // over pj_clock; set once a test steers

nanoseconds system_monotonic_time() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

/// From here on the wall clock follows the monotonic one.
void begin_steering() {
    wall_lead = pj_wall_time() - pj_clock::now().time_since_epoch();
}

}  // namespace

pj_clock::time_point pj_clock::now() {
    const nanoseconds frozen = frozen_at;
    return time_point(frozen != kUnset ? frozen : system_monotonic_time() + lead.load());
}

nanoseconds pj_wall_time() {
    const nanoseconds steered = wall_lead;
    if (steered != kUnset) return pj_clock::now().time_since_epoch() + steered;
    return std::chrono::system_clock::now().time_since_epoch();
}

pj_time_val pj_gettimeofday() {
    const nanoseconds now = pj_wall_time();
    return {.sec = now / 1s, .msec = static_cast<int32_t>(now % 1s / 1ms)};
}

void pj_clock_wait_until(std::condition_variable& wakeup, std::unique_lock<std::mutex>& lock,
                         pj_timestamp deadline) {
    const nanoseconds left = deadline - pj_clock::now();
    wakeup.wait_for(lock, wall_lead.load() != kUnset ? std::min(left, kSteeredWaitSlice) : left);
}

void pj_clock_freeze() {
    frozen_at = pj_clock::now().time_since_epoch();
    begin_steering();
}

void pj_clock_resume() {
    lead = pj_clock::now().time_since_epoch() - system_monotonic_time();
    frozen_at = kUnset;
}

void pj_clock_advance(nanoseconds step) {
    if (wall_lead.load() == kUnset) begin_steering();
    std::atomic<nanoseconds>& moved = frozen_at.load() != kUnset ? frozen_at : lead;
    moved = moved.load() + step;
}

void pj_clock_step_wall(nanoseconds step) {
    if (wall_lead.load() == kUnset) begin_steering();
    wall_lead = wall_lead.load() + step;
}
