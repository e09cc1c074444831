// Events wait here for the worker, so that call control never runs inside a send or a receive.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

#include "transport/tl_transport_p2p.h"

struct tp_p2p_cbq_entry {
    tp_p2p_cbq_entry(tp_p2p_event event = {}) : code(event) {}

    template <typename Data>
    tp_p2p_cbq_entry(tp_p2p_event event, const Data& value) : code(event) {
        static_assert(std::is_trivially_copyable_v<Data> && sizeof value <= sizeof data);
        std::memcpy(data.data(), &value, sizeof value);
    }

    tp_p2p_event code;
    alignas(std::max_align_t) std::array<std::byte, 64> data{};
};

namespace tp_p2p {

/// A ring of up to 31 events. Any thread may use it, with or without the list mutex held.
///
/// RTCP_RECEIVED and TICK tell how things stand rather than what has happened, and the peer decides
/// how often they come; so at most one of each waits, and stands for all that came meanwhile. That
/// leaves the room for the events that come once, and there are few enough of those between two
/// steps of the worker never to fill it.
class EventQueue {
public:
    /// Drops the event when the ring is full, and says whether it was queued.
    bool post_callback_event(const tp_p2p_cbq_entry& event);

    /// RTCP_RECEIVED with this packet type, unless one waits: then that one takes the type if this
    /// is a report (SR or RR), whose handling covers what that of any other packet would do.
    void post_rtcp_received(uint16_t packet_type);
    void post_tick();

    std::optional<tp_p2p_cbq_entry> take();

    /// For a thread that decides on an event and posts it as one step.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold() {
        return std::unique_lock(cbq_mutex_);
    }

private:
    /// Where the RTCP_RECEIVED that waits is, if one does.
    struct WaitingRtcp {
        std::optional<size_t> index;
        /// Its packet type, or 0, so that a poster that would change nothing can do without the
        /// mutex.
        std::atomic<uint16_t> type = 0;
    };

    /// Unlocks before it logs that the ring is full.
    bool post_locked(const tp_p2p_cbq_entry& event, std::unique_lock<std::recursive_mutex>& lock);

    std::recursive_mutex cbq_mutex_;
    std::array<tp_p2p_cbq_entry, 32> entries_;
    size_t write_index_ = 0;
    size_t read_index_ = 0;
    WaitingRtcp rtcp_;
    std::optional<size_t> tick_;  ///< where the TICK that waits is
};

}  // namespace tp_p2p
