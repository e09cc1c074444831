// The network around a transport, with the relays, the peer and strangers on it.
#pragma once

#include "tests/fuzz/fuzz.h"
#include "tests/support/fake_sockets.h"
#include "transport/state.h"

namespace fuzz {

// From few enough that the addresses of one input often meet; the first is the usual one.
pj_sockaddr_in some_relay(Input& in);
pj_sockaddr_in some_candidate(Input& in);
pj_sockaddr_in some_source(Input& in);

class Network {
public:
    /// Moves the clock on, and waits for the step of the worker that this makes due. The worker
    /// runs at no other time, which makes an input's course repeatable. Takes null too.
    void let_pass(std::chrono::milliseconds time, tl_transport_p2p* tp);

    /// The relays answer the binds that were sent since they last did.
    void answer_binds(Input& in);

    /// The peer answers the checks that were sent since it last did, or sends its own.
    void answer_checks(Input& in, const tp_p2p::Key& key);
    void send_check(Input& in, const tp_p2p::Key& key);

    /// What anyone can send who has no key: junk, or something with the looks of a message.
    void send_forgery(Input& in);

    void receive(std::span<const uint8_t> datagram, const pj_sockaddr_in& source) {
        sockets.receive(datagram, source);
    }

    test::FakeSockets sockets;

private:
    std::vector<test::FakeSockets::Datagram> take_sent(tp_p2p::MessageType type);

    std::vector<test::FakeSockets::Datagram> unanswered_;
};

}  // namespace fuzz
