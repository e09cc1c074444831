// One side of a call as the tests see it, and a fixture that plays the network to it by hand.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/transport_srtp.h"
#include "tests/support/captured_log.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_sockets.h"
#include "transport/state.h"

inline void PrintTo(const pj_sockaddr_in& address, std::ostream* out) {
    *out << AddressText(address).c_str();
}

namespace test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

/// Pairs of hexadecimal digits; blanks are for the reader.
Bytes hex(std::string_view digits);
Bytes bytes_of(std::string_view text);
pj_sockaddr_in address(const char* dotted, uint16_t port);
Bytes rtp(size_t size = 100, uint8_t filler = 0);
Bytes rtcp(uint8_t type = 200);

/// The key with which this side signs its checks, and the one with which the peer signs its own.
inline const Bytes kOurKey = bytes_of("our very own key");
inline const Bytes kPeerKey = bytes_of("the peer its key");

/// Signs by the book, not with the library's code.
Bytes signed_by(const Bytes& key, Bytes message);
/// A request from the peer, signed with its key.
Bytes peer_request();
Bytes peer_response_to(const Bytes& request);
/// A relay's answer to the request, with a time `lead_ms` from now.
Bytes bind_response_to(const Bytes& request, int64_t lead_ms, const char* mapped = "127.0.0.1");

/// An event, with its data where that is an address and a number, or just a number.
struct Event {
    tp_p2p_event code;
    pj_sockaddr_in address{};
    int32_t value = 0;

    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& event, std::ostream* out);

/// A transport with its host candidate, on an endpoint of its own and a frozen clock.
class Side {
public:
    struct Options {
        bool is_caller = true;
        bool p2p_enabled = true;
        bool relay_enabled = true;
        /// Whether packets go through an SRTP transport, keyed by `srtp_key`, on their way.
        bool srtp = false;
    };

    /// What the calling or the called side protects its packets with.
    static Bytes srtp_key(bool of_caller);

    explicit Side(Options options);
    ~Side();

    void set_relays(const std::vector<pj_sockaddr_in>& relays, const std::vector<Bytes>& tokens);
    pj_status_t add_remote(const pj_sockaddr_in& remote, int32_t priority);
    pj_status_t send(const Bytes& packet = rtp());
    /// What call control does when the network changes, but for the signaling.
    void restart();
    /// What call control does at the end. It may be called from `on_event`.
    void end();

    /// Returns once the worker has run the steps that are due.
    void await_worker();

    std::vector<tp_p2p_cand> local_cands();
    std::vector<tp_p2p_cand> remote_cands();
    tl_call_transport_kind dest_kind() const { return tl_transport_p2p_get_dest_kind(tp); }

    // What has come since the last call.
    std::vector<Event> take_events();
    std::vector<Bytes> take_rtp();
    std::vector<Bytes> take_rtcp();

    pj_pool_factory pools;
    pjmedia_endpt* endpt = nullptr;
    tl_transport_p2p* tp = nullptr;
    pjmedia_transport* base = nullptr;
    /// Where the stream attaches and sends: the SRTP transport over `base`, or `base` itself.
    pjmedia_transport* top = nullptr;
    /// Called in the event callback. Set it while the worker has nothing to do.
    std::function<void(const Event&)> on_event;

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<Bytes> rtp_;
    std::vector<Bytes> rtcp_;
};

class Scripted : public testing::Test {
protected:
    using Datagrams = std::vector<FakeSockets::Datagram>;

    static inline const Bytes kToken = bytes_of("token 0123");
    static inline const pj_sockaddr_in kPeer = address("127.0.1.1", 5000);
    static inline const pj_sockaddr_in kStranger = address("127.0.6.6", 6666);
    static inline const pj_sockaddr_in kRelayA = address("127.0.2.1", 7001);
    static inline const pj_sockaddr_in kRelayB = address("127.0.2.2", 7002);

    /// Makes the side, gives it both keys and starts its checks.
    void begin(Side::Options options = {});

    /// Moves the clock on at one stroke, which is one step of the worker.
    void jump(std::chrono::milliseconds time);
    /// Moves the clock on step by step, and gives what was sent, meanwhile or before.
    Datagrams run(std::chrono::milliseconds time = 100ms);
    /// Runs one step, and gives the events so far but for the ticks.
    std::vector<Event> events();
    /// Sends a packet, and says where it went.
    std::vector<pj_sockaddr_in> send_and_see(const Bytes& packet = rtp());

    /// Adds a remote candidate and answers its check.
    void connect(const pj_sockaddr_in& remote, int32_t priority = 2);

    /// The relay's answer to the latest request sent to it, with a time `lead_ms` from now.
    Bytes bind_response(const pj_sockaddr_in& relay, int64_t lead_ms,
                        const char* mapped = "127.0.0.1");
    /// Binds to the relays A and B, which answer with these latencies.
    void bind(int32_t latency_a, int32_t latency_b);
    /// Binds, and has A elected with a sum of 20; B's would be 40.
    void elect_relay_a();

    static std::vector<pj_sockaddr_in> destinations(const Datagrams& datagrams);

    CapturedLog log;
    FakeSockets network;
    std::optional<Side> side;
};

}  // namespace test
