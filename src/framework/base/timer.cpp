/*
 * Keeps pointers to the entries in a binary heap, which `schedule` fills and `run` empties under
 * one mutex. The standard heap algorithms put the greatest element in front, so `due_later`
 * reverses the order to bring the earliest there.
 */
#include "framework/base/timer.h"

#include <algorithm>

namespace {

bool due_later(const pj_timer_entry* one, const pj_timer_entry* other) {
    return one->due.load() > other->due.load();
}

}  // namespace

pj_timer_heap_t::pj_timer_heap_t(size_t capacity) : capacity_(capacity) {
    entries_.reserve(capacity);
}

pj_status_t pj_timer_heap_t::schedule(pj_timer_entry& entry, pj_timestamp due) {
    const std::scoped_lock lock(mutex_);
    if (std::ranges::find(entries_, &entry) != entries_.end()) return PJ_EINVALIDOP;
    if (entries_.size() == capacity_) return PJ_ETOOMANY;

    entry.due = due;
    entries_.push_back(&entry);
    std::ranges::push_heap(entries_, due_later);
    // The new entry may be due before the one that `run` is waiting for, so `run` must look at the
    // front again.
    changed_.notify_one();
    return PJ_SUCCESS;
}

void pj_timer_heap_t::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (entries_.empty()) {
            changed_.wait(lock);
            continue;
        }
        pj_timer_entry* const earliest = entries_.front();
        if (pj_get_timestamp() < earliest->due.load()) {
            pj_clock_wait_until(changed_, lock, earliest->due);
            continue;
        }
        std::ranges::pop_heap(entries_, due_later);
        // The entry leaves the heap before its callback runs, so the callback may schedule it
        // again.
        entries_.pop_back();

        lock.unlock();
        earliest->callback();
        lock.lock();
    }
}

void pj_timer_heap_t::stop() {
    const std::scoped_lock lock(mutex_);
    stopped_ = true;
    changed_.notify_one();
}
