// A whole call in one process, on the test clock. The relay is a mirror: it sends the phone's media
// back to it, and since the call falls back to one SRTP key for both directions, the phone hears
// itself and reads its own reports.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "framework/base/ioqueue.h"
#include "tests/call/phone.h"
#include "tests/support/eventually.h"

namespace test {

class Mirror {
public:
    Mirror();
    ~Mirror();

    uint16_t port() const;

    /// One frame of audio and of time, and the way of its packets there and back.
    void tick();
    /// Until the phone has taken in what was sent to it.
    void settle();
    void run_for(std::chrono::milliseconds duration);
    [[nodiscard]] bool run_until(auto condition) {
        return eventually([&] { return condition() || (tick(), false); });
    }
    [[nodiscard]] bool run_until(const Step& step, int times) {
        return run_until([&] { return phone.count(step) >= times; });
    }

    /// Sends a datagram to where the last bind came from.
    void send_as_peer(std::span<const uint8_t> datagram);

    // The records of the peer and the server.
    tl_call_msg_offer offer() const { return offer_from_peer(port(), 0); }
    tl_call_msg_relay_latency latency() const;
    tl_call_msg_relay_election election() const;
    static tl_call_msg_accept accept() { return keyed_from_peer<tl_call_msg_accept>(0); }

    /// Gets a call as far as having a relay ready, so that only the accept is missing.
    [[nodiscard]] bool place_call(std::string_view peer = kPeer);
    [[nodiscard]] bool take_call(const tl_call_msg_offer& offer);

    Phone phone;
    std::atomic<bool> answers_binds{true};
    std::atomic<bool> names_own_address{false};  ///< in a bind response: no reflexive candidate
    std::atomic<bool> reflects{true};
    std::atomic<int> drops_one_in{0};  ///< of the RTP packets
    std::atomic<int> rtp_packets{0};
    std::atomic<int> unbinds{0};

private:
    void take(std::span<const uint8_t> datagram, const pj_sockaddr_in& source);

    std::atomic<int> pings_{0};
    std::atomic<uint16_t> phone_port_{0};  ///< in network order
    std::unique_ptr<pj_activesock_t> socket_;
};

}  // namespace test
