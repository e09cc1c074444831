// A heap of timers, and the loop that sleeps until each is due.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/base/clock.h"
#include "framework/base/status.h"

/// It must outlive its stay in a heap.
struct pj_timer_entry {
    std::function<void()> callback;
    std::atomic<pj_timestamp> due;  ///< as last scheduled
};

/// One thread runs it; any may schedule and stop. No lock is held during a callback.
class pj_timer_heap_t {
public:
    explicit pj_timer_heap_t(size_t capacity);

    /// Has the entry's callback called once. PJ_EINVALIDOP while it is scheduled already.
    pj_status_t schedule(pj_timer_entry& entry, pj_timestamp due);

    /// Calls the callbacks as they fall due, earliest first, until the heap is stopped.
    void run();

    /// Wakes `run` at once and ends it for good. What is still scheduled is cancelled.
    void stop();
    bool stopped() const { return stopped_; }

private:
    const size_t capacity_;
    std::atomic<bool> stopped_ = false;

    std::mutex mutex_;  ///< guards the entries, and the setting of `stopped_`
    std::condition_variable changed_;
    std::vector<pj_timer_entry*> entries_;
};
