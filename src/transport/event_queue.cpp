#include "transport/event_queue.h"

#include "framework/base/log.h"
#include "media/rtcp.h"
#include "transport/wire.h"

namespace tp_p2p {
namespace {

bool is_report(uint16_t packet_type) {
    return packet_type == PJMEDIA_RTCP_SR || packet_type == PJMEDIA_RTCP_RR;
}

}  // namespace

bool EventQueue::post_callback_event(const tp_p2p_cbq_entry& event) {
    std::unique_lock lock(cbq_mutex_);
    return post_locked(event, lock);
}

void EventQueue::post_rtcp_received(uint16_t packet_type) {
    const uint16_t waiting = rtcp_.type.load(std::memory_order_relaxed);
    if (waiting != 0 && (is_report(waiting) || !is_report(packet_type))) return;

    std::unique_lock lock(cbq_mutex_);
    if (rtcp_.index) {
        if (is_report(packet_type)) {
            entries_[*rtcp_.index] = {TP_P2P_EVENT_RTCP_RECEIVED, packet_type};
            rtcp_.type = packet_type;
        }
        return;
    }
    const size_t index = write_index_;
    if (!post_locked({TP_P2P_EVENT_RTCP_RECEIVED, packet_type}, lock)) return;
    rtcp_.index = index;
    rtcp_.type = packet_type;
}

void EventQueue::post_tick() {
    std::unique_lock lock(cbq_mutex_);
    if (tick_) return;
    const size_t index = write_index_;
    if (post_locked(TP_P2P_EVENT_TICK, lock)) tick_ = index;
}

std::optional<tp_p2p_cbq_entry> EventQueue::take() {
    const std::scoped_lock lock(cbq_mutex_);
    if (read_index_ == write_index_) return std::nullopt;
    const tp_p2p_cbq_entry& event = entries_[read_index_];
    if (rtcp_.index == read_index_) {
        rtcp_.index.reset();
        rtcp_.type = 0;
    }
    if (tick_ == read_index_) tick_.reset();
    read_index_ = (read_index_ + 1) % entries_.size();
    return event;
}

bool EventQueue::post_locked(const tp_p2p_cbq_entry& event,
                             std::unique_lock<std::recursive_mutex>& lock) {
    const size_t next = (write_index_ + 1) % entries_.size();
    if (next == read_index_) {
        lock.unlock();
        pj_log(2, kSender, "cbq full, cannot post callback events");
        return false;
    }
    entries_[write_index_] = event;
    write_index_ = next;
    return true;
}

}  // namespace tp_p2p
