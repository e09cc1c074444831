// Carries audio from one device thread to the other, although their clocks drift apart and either
// may run in bursts.
//
// While the two keep step, frames pass unchanged and without delay. When the reader runs short, the
// last pitch period is repeated; a backlog that has gone unused for two seconds is worked off by
// skipping periods. Either way the pitch is kept and the waveform stays continuous. What a late
// frame has added stays as a reserve while late frames recur: an echo canceller has to adapt anew
// to every change of the delay.
//
// Any thread may call any function. Only construction allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

class pjmedia_delay_buf {
public:
    enum Mode {
        kTimeStretching,
        kSimpleFifo,  ///< too much drops the oldest samples, too little gives silence
    };

    /// The delay never exceeds `max_delay_ms`, or a frame and 25 ms if that is more.
    pjmedia_delay_buf(unsigned clock_rate, unsigned samples_per_frame, unsigned max_delay_ms,
                      Mode mode);

    /// Both take at most `samples_per_frame` samples.
    void put(std::span<const int16_t> frame);

    /// Gives silence and false before the first frame, and when the writer has been away for longer
    /// than can be covered up.
    bool get(std::span<int16_t> frame);

    void reset();

    /// The samples that are waiting.
    size_t delay() const;

private:
    size_t waiting_locked() const { return samples_.size() - history_; }
    void reset_locked();
    void drop_locked(size_t count);
    size_t best_period_locked(size_t start, int direction) const;
    size_t skip_period_locked();
    void repeat_period_locked();
    void work_off_backlog_locked(size_t frame_size);
    void judge_backlog_locked();

    const Mode mode_;
    // All lengths are in samples.
    const size_t min_period_;
    const size_t max_period_;
    const size_t match_length_;  ///< compared to find a period, and cross-faded to skip one
    const size_t history_;       ///< kept behind the reader; also what a skip needs ahead of it
    const size_t capacity_;
    const size_t max_concealed_;
    const size_t watch_length_;

    mutable std::mutex mutex_;      ///< guards the rest
    std::vector<int16_t> samples_;  ///< the history, then those waiting
    bool flowing_ = false;          ///< the history is real audio, worth continuing
    size_t concealed_ = 0;          ///< made up since the last `put`
    size_t watched_ = 0;            ///< read since the backlog was last judged
    size_t least_spare_ = 0;        ///< the least that a read left over in that time
    size_t backlog_ = 0;            ///< still to be skipped
    size_t reserve_ = 0;            ///< delay that is not counted as backlog
    unsigned idle_watches_ = 0;     ///< since the reserve was last drawn on
};
