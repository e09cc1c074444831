#include "transport/event_queue.h"

#include "framework/base/log.h"
#include "transport/wire.h"

namespace tp_p2p {

void EventQueue::post_callback_event(const tp_p2p_cbq_entry& event) {
    std::unique_lock lock(cbq_mutex_);
    const size_t next = (write_index_ + 1) % entries_.size();
    if (next == read_index_) {
        lock.unlock();
        pj_log(2, kSender, "cbq full, cannot post callback events");
        return;
    }
    entries_[write_index_] = event;
    write_index_ = next;
}

std::optional<tp_p2p_cbq_entry> EventQueue::take() {
    const std::scoped_lock lock(cbq_mutex_);
    if (read_index_ == write_index_) return std::nullopt;
    const tp_p2p_cbq_entry& event = entries_[read_index_];
    read_index_ = (read_index_ + 1) % entries_.size();
    return event;
}

}  // namespace tp_p2p
