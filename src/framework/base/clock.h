// The monotonic clock and the wall clock. All time in the engine comes from here, so that a test
// can stop it and move it on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/// The monotonic clock. Its zero lies days in the past, so a zeroed time stamp serves as "never":
/// it is older than any limit.
struct pj_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<pj_clock>;
    static constexpr bool is_steady = true;

    static time_point now();
};

using pj_timestamp = pj_clock::time_point;

inline pj_timestamp pj_get_timestamp() {
    return pj_clock::now();
}

/// Whole milliseconds from `start` to `stop`; 0 when `stop` is the earlier one.
constexpr uint32_t pj_elapsed_msec(pj_timestamp start, pj_timestamp stop) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(stop - start);
    return static_cast<uint32_t>(std::clamp<int64_t>(elapsed.count(), 0, UINT32_MAX));
}

/// A wall-clock time, counted from 1970.
struct pj_time_val {
    int64_t sec;
    int32_t msec;

    constexpr int64_t total_msec() const { return sec * 1000 + msec; }
    bool operator==(const pj_time_val&) const = default;
};

pj_time_val pj_gettimeofday();

/// The wall clock at its full resolution, counted from 1970.
std::chrono::nanoseconds pj_wall_time();

/// Waits until the monotonic clock shows `deadline` or `wakeup` is notified. Like any wait on a
/// condition variable, it may return early.
void pj_clock_wait_until(std::condition_variable& wakeup, std::unique_lock<std::mutex>& lock,
                         pj_timestamp deadline);

// The seam for tests. Both clocks move together, for the whole process; one thread steers.

/// Stops time: from now on only `pj_clock_advance` moves it.
void pj_clock_freeze();
/// Lets time run on from where it stands.
void pj_clock_resume();
/// Jumps ahead, whether time is stopped or running.
void pj_clock_advance(std::chrono::nanoseconds step);

/// Sets the wall clock forward or back by `step`, as a time server may; the monotonic one runs on
/// as it did.
void pj_clock_step_wall(std::chrono::nanoseconds step);
