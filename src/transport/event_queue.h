// Events wait here for the worker, so that call control never runs inside a send or a receive.
#pragma once

#include <array>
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
class EventQueue {
public:
    /// Drops the event when the ring is full.
    void post_callback_event(const tp_p2p_cbq_entry& event);

    std::optional<tp_p2p_cbq_entry> take();

    /// For a thread that decides on an event and posts it as one step.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold() {
        return std::unique_lock(cbq_mutex_);
    }

private:
    std::recursive_mutex cbq_mutex_;
    std::array<tp_p2p_cbq_entry, 32> entries_;
    size_t write_index_ = 0;
    size_t read_index_ = 0;
};

}  // namespace tp_p2p
