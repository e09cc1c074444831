/*
 * Plays the relays, the peer and strangers towards a transport that talks through fake sockets.
 * `let_pass` moves the frozen clock and waits for the worker, and what the transport sent
 * meanwhile is sorted by `take_sent` into a list of unanswered requests. `answer_binds` and
 * `answer_checks` each take their own kind from that list and reply through `receive`. So time has
 * to pass before there is anything to answer, and again before the worker acts on a reply.
 */
#include "tests/fuzz/network.h"

#include <future>

namespace fuzz {
namespace {

using namespace std::chrono_literals;
using Datagram = test::FakeSockets::Datagram;

// STUN's magic cookie, with which a response masks the mapped address.
constexpr uint32_t kCookie = 0x2112A442;
constexpr size_t kMostAnswers = 8;

pj_sockaddr_in address_in(Input& in, uint8_t subnet, std::initializer_list<uint16_t> ports) {
    if (in.one_in(16)) {
        const uint32_t any = in.number();
        return pj_sockaddr_in_make(any, in.u16());
    }
    const uint32_t host = INADDR_LOOPBACK + (subnet << 8) + in.below(4);
    return pj_sockaddr_in_make(htonl(host), htons(in.one_of(ports)));
}

/// An answer to the request, or else a guess.
Bytes bind_response(Input& in, std::span<const uint8_t> request = {}) {
    const pj_sockaddr_in mapped = some_candidate(in);
    const int64_t latency_ms = in.number();
    tp_p2p::Tid tid{};
    // The id starts at byte 8 of the request and goes to byte 8 of the response. Without a request
    // it stays zero, which is the guess.
    ByteReader{request.subspan(std::min<size_t>(request.size(), 8))}.copy_to(tid);
    Bytes response(44);
    ByteWriter out{response};
    out.u16(tp_p2p::kBindResponse);
    out.zeros(6);
    out.bytes(tid);
    out.zeros(6);
    // The port is masked with the upper half of the cookie: 5000 is 0x1388, and 0x1388 ^ 0x2112
    // gives 0x329A.
    out.u16(pj_sockaddr_get_port(mapped) ^ kCookie >> 16);
    out.u32(ntohl(mapped.sin_addr) ^ kCookie);
    out.zeros(4);
    // The offset may be negative, so the time can lie in the past or the future. It is 64 bits
    // wide, as milliseconds since 1970 do not fit in 32.
    out.u64(in.one_in(16) ? in.u64() : pj_gettimeofday().total_msec() + latency_ms);
    return response;
}

Bytes check_msg(tp_p2p::MessageType type, const tp_p2p::Tid& tid, const tp_p2p::Key& key) {
    const auto message = tp_p2p::build_check_msg({type, tid}, key);
    return {message.begin(), message.end()};
}

}  // namespace

pj_sockaddr_in some_relay(Input& in) {
    return address_in(in, 1, {7000, 7000, 7001, 3478});
}

pj_sockaddr_in some_candidate(Input& in) {
    return address_in(in, 2, {5000, 5001, 5002});
}

pj_sockaddr_in some_source(Input& in) {
    return in.one_in(2) ? some_candidate(in) : some_relay(in);
}

void Network::let_pass(std::chrono::milliseconds time, tl_transport_p2p* tp) {
    const auto worker = tp ? tp->worker : nullptr;
    // Asked before the clock moves, since the worker may run and set a new due time as soon as it
    // does.
    const bool step_is_due = worker && worker->step.due.load() <= pj_get_timestamp() + time;
    pj_clock_advance(time);
    // With no step due there is nothing to wait for.
    if (!step_is_due) return;

    // Scheduling wakes the worker at once. This entry is due later than the step, if only just.
    pj_clock_advance(1ns);
    const auto stepped = std::make_shared<std::promise<void>>();
    // The callback takes a share of its own, since the entry goes as soon as the wait ends.
    pj_timer_entry after_step{[stepped] {
        std::shared_ptr {
            stepped
            } -> set_value();
    }};
    worker->timers.schedule(after_step, pj_get_timestamp());
    stepped->get_future().wait();
}

std::vector<Datagram> Network::take_sent(tp_p2p::MessageType type) {
    for (Datagram& sent : sockets.take_sent()) {
        if (tp_p2p::is_relay_msg(sent.bytes)) unanswered_.push_back(std::move(sent));
    }
    const auto has_type = [&](const Datagram& it) { return ByteReader{it.bytes}.u16() == type; };
    std::vector<Datagram> newest;
    for (auto it = unanswered_.rbegin(); it != unanswered_.rend(); ++it) {
        // Newest first and at most eight. Of ten waiting binds the two oldest get no answer, and
        // are erased below with the rest of their type; other types stay for a later call.
        if (has_type(*it) && newest.size() < kMostAnswers) newest.push_back(*it);
    }
    std::erase_if(unanswered_, has_type);
    return newest;
}

void Network::answer_binds(Input& in) {
    for (const Datagram& bind : take_sent(tp_p2p::kBindRequest)) {
        // One in four goes unanswered, as if it was lost.
        if (in.one_in(4)) continue;
        Bytes response = bind_response(in, bind.bytes);
        in.damage(response);
        receive(response, bind.destination);
    }
}

void Network::answer_checks(Input& in, const tp_p2p::Key& key) {
    for (const Datagram& request : take_sent(tp_p2p::kCheckRequest)) {
        if (in.one_in(4)) continue;
        tp_p2p::Tid tid{};
        ByteReader{std::span{request.bytes}.subspan(8)}.copy_to(tid);
        receive(check_msg(tp_p2p::kCheckResponse, tid, key),
                in.one_in(8) ? some_source(in) : request.destination);
    }
}

void Network::send_check(Input& in, const tp_p2p::Key& key) {
    using namespace tp_p2p;
    // The key is right, but two of the three types are answers that nobody asked for.
    const MessageType type = in.one_of({kCheckRequest, kCheckResponse, kBindResponse});
    Bytes message = check_msg(type, {in.u8()}, key);
    in.damage(message);
    receive(message, in.one_in(8) ? some_relay(in) : some_candidate(in));
}

void Network::send_forgery(Input& in) {
    const tp_p2p::Key guessed_key{0xBA, 0xD0};
    switch (in.below(6)) {
        case 0: return send_check(in, guessed_key);
        case 1: return answer_checks(in, guessed_key);
        // No datagram but an error from the socket, as when a port is closed.
        case 2: return sockets.receive({}, some_source(in), pj_status_from_os(ECONNREFUSED));
        default: {
            Bytes datagram = in.one_in(3) ? bind_response(in) : in.junk(100);
            in.damage(datagram);
            receive(datagram, some_source(in));
        }
    }
}

}  // namespace fuzz
