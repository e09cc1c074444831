// Datagrams at the transport's socket, between the commands and the timeouts that change its state.

#include "tests/fuzz/network.h"
#include "tests/media/stream_rig.h"

namespace fuzz {
namespace {

using namespace std::chrono_literals;

constexpr tp_p2p::Key kOwnKey{1};
constexpr tp_p2p::Key kPeerKey{2};
// Caps the worker steps of a whole session, whatever the commands ask for, so that no input buys
// endless simulated time.
constexpr int kMostSteps = 250;

Landmark direct{"media sent on a checked pair"};
Landmark relayed{"media sent through an elected relay"};
Landmark delivered{"media handed to the stream"};

class Session {
public:
    explicit Session(Input& in) : in_(in) {
        const bool is_caller = in.one_in(2);
        const bool p2p_enabled = !in.one_in(8);
        const bool relay_enabled = !in.one_in(8);
        test::require(tl_transport_p2p_create(endpoint().endpt, nullptr, nullptr, is_caller,
                                              p2p_enabled, relay_enabled, &tp_));
        test::require(gather_host_candidates(tp_));
        // The lambda captures nothing, which lets it pass as a plain C callback. It serves both
        // callbacks that attach takes, and an empty delivery does not count for the landmark.
        const auto on_media = [](void*, uint8_t*, ptrdiff_t size) { delivered.pass_if(size > 0); };
        pjmedia_transport_attach(tp_, this, nullptr, nullptr, on_media, on_media);
        tl_transport_p2p_set_local_key(tp_, kOwnKey);
        // One session in eight never learns the peer's key, and as many skip the start of media
        // below, so the commands also meet a transport that is only partly set up.
        if (!in.one_in(8)) tl_transport_p2p_set_remote_key(tp_, kPeerKey);
        set_relays();
        add_candidates();
        if (!in.one_in(8)) pjmedia_transport_media_start(tp_);
        run_worker(1, 100ms);
    }

    // Destroy comes last because each call before it still uses tp_. After change_network() the
    // transport may be closed already, so stop and close must bear being repeated.
    ~Session() {
        pjmedia_transport_media_stop(tp_);
        relay_unbind(tp_);
        pjmedia_transport_close(tp_);
        tl_transport_p2p_destroy(tp_);
    }

    void act() {
        switch (in_.below(16)) {
            case 0: return network_.answer_binds(in_);
            case 1: return elect();
            case 2: return send_media();
            case 3: return receive_media();
            case 4: return network_.answer_checks(in_, kPeerKey);
            case 5: return network_.send_check(in_, kPeerKey);
            case 6: return forge();
            case 7: return run_worker(1, in_.pause());
            // Up to 63 steps of 600 ms, almost 38 s, unless run_worker() runs out of its budget
            // first.
            case 8: return run_worker(in_.below(64), 600ms);
            case 9: return add_candidates();
            case 10: return set_relays();
            case 11: return change_network();
            case 12: return network_.sockets.make_unreachable(tp_->route.load().address());
            case 13: return pause_stream();
            case 14: tl_transport_p2p_set_resend_pct(tp_, in_.one_of({100, 0, 101})); return;
            default: return run_worker(1, 100ms);
        }
    }

private:
    // Built on first use and then shared by all sessions, so an input does not pay for an endpoint
    // of its own.
    static const test::Endpoint& endpoint() {
        static const test::Endpoint shared;
        return shared;
    }

    void run_worker(unsigned steps, std::chrono::milliseconds each) {
        // Both limits are tested before each step: with 240 steps already taken, a request for 63
        // stops after 10, and later requests do nothing.
        for (; steps > 0 && steps_ < kMostSteps; --steps, ++steps_) network_.let_pass(each, tp_);
    }

    void set_relays() {
        tl_call_relay_addr_list relays{};
        tl_call_relay_token_list tokens{};
        // Gives 0 to 8 relays: a byte of 0 makes one, 8 makes none, 255 makes four.
        // add_candidates() counts in the same way.
        for (unsigned count = (1 + in_.u8()) % 9; count > 0; --count) {
            const pj_sockaddr_in relay = some_relay(in_);
            relays.add({relay.sin_addr, relay.sin_port});
            // Some relays get no token, so the two lists can differ in length, and some tokens
            // claim a length other than 16.
            if (!in_.one_in(4)) tokens.add({.length = in_.one_in(4) ? in_.number() : 16});
        }
        tl_transport_p2p_set_relay_info(tp_, relays.used(), tokens.used());
        tl_transport_p2p_start(tp_);
    }

    void add_candidates() {
        tp_p2p_cand_list candidates{};
        for (unsigned count = (1 + in_.u8()) % 9; count > 0; --count) {
            candidates.add({some_candidate(in_), in_.u8()});
        }
        tl_transport_p2p_add_remote_cands(tp_, candidates.used());
    }

    // The role drawn in the constructor decides the call: the caller is told which relay was
    // elected, the other side gets the peer's latency to one, as a list with a single entry.
    void elect() {
        const tp_p2p_relay_latency relay{some_relay(in_), in_.number()};
        if (tp_->is_caller) {
            tl_transport_p2p_set_elected_relay(tp_, relay);
        } else {
            tl_transport_p2p_set_peer_relay_latency(tp_, {&relay, 1});
        }
    }

    void send_media() {
        // Whether the packet left is judged by the counter of sent bytes, not by the result of the
        // send. The kind of destination counts only together with such a rise.
        const uint64_t before = tl_transport_p2p_get_tx_bytes(tp_);
        pjmedia_transport_send_rtp(tp_, Bytes(100, 0x80));
        const bool sent = tl_transport_p2p_get_tx_bytes(tp_) > before;
        direct.pass_if(sent && tl_transport_p2p_get_dest_kind(tp_) == TL_CALL_TRANSPORT_P2P);
        relayed.pass_if(sent && tl_transport_p2p_get_dest_kind(tp_) == TL_CALL_TRANSPORT_UDP_RELAY);
    }

    void receive_media() {
        Bytes packet{0x80, in_.one_of<uint8_t>({120, 200, 208})};
        packet.resize(60);
        const pj_sockaddr_in source = some_source(in_);
        // Enough of them overflow the queue of events.
        for (int count = in_.one_of({1, 1, 40}); count > 0; --count)
            network_.receive(packet, source);
    }

    void forge() {
        const size_t candidates = tp_->remote_cands.size();
        const int active_pair = tp_->active_pair;
        network_.send_forgery(in_);
        check(tp_->remote_cands.size() == candidates && tp_->active_pair == active_pair,
              "without the key, no one adds a candidate or draws the media to one");
    }

    void change_network() {
        pjmedia_transport_media_stop(tp_);
        pjmedia_transport_close(tp_);
        // Returning here leaves the transport closed, and later commands run against it in that
        // state until another change of network gathers candidates again.
        if (in_.one_in(8)) return;  // there is no new one
        gather_host_candidates(tp_);
        pjmedia_transport_media_start(tp_);
    }

    void pause_stream() {
        const pjmedia_dir direction = in_.one_of({PJMEDIA_DIR_ENCODING, PJMEDIA_DIR_DECODING});
        tl_transport_p2p_on_stream_pause(tp_, direction, in_.one_in(2));
    }

    Input& in_;
    // Members go after the body of the destructor, so the network is still there while the
    // transport is torn down.
    Network network_;
    tl_transport_p2p* tp_ = nullptr;
    int steps_ = 0;
};

}  // namespace

void run(Input& in) {
    // A fresh session for each input keeps one input's transport from shaping the next. The loop
    // relies on act() drawing at least its choice of command from the input.
    Session session{in};
    while (in.remaining() > 0) session.act();
}

}  // namespace fuzz
