/*
 * Builds the transport under test on a frozen clock and forges what its peer and relays would
 * send. `Side` registers callbacks that append events and packets to lists under a mutex, and the
 * `take_` methods empty those lists. `Scripted` moves the clock, waits until the worker is idle
 * and then collects what was sent or reported, so each step has a repeatable result. `begin` must
 * come before the other `Scripted` steps, as it creates the side they work on.
 */
#include "tests/transport/side.h"

#include <nettle/hmac.h>

#include "framework/base/bytes.h"

namespace test {
namespace {

// Copies the event's data into a value that outlives the callback. A code without a case of its
// own loses its data and is compared by code alone.
Event decode(tp_p2p_event code, const void* data) {
    switch (code) {
        case TP_P2P_EVENT_SRFLX_CAND: {
            const auto* cand = static_cast<const tp_p2p_cand*>(data);
            EXPECT_EQ(cand->has_socket, 0);
            return {code, cand->address, cand->priority};
        }
        case TP_P2P_EVENT_RELAY_LATENCY:
        case TP_P2P_EVENT_RELAY_ELECTION: {
            const auto* relay = static_cast<const tp_p2p_relay_latency*>(data);
            return {code, relay->address, relay->latency_ms};
        }
        case TP_P2P_EVENT_RTCP_RECEIVED: return {code, {}, *static_cast<const uint16_t*>(data)};
        default: return {code};
    }
}

std::vector<tp_p2p_cand> listed(auto get, tl_transport_p2p* tp) {
    tp_p2p_cand_list list{};
    EXPECT_EQ(get(tp, &list), PJ_SUCCESS);
    return {list.used().begin(), list.used().end()};
}

template <typename T>
std::vector<T> take(std::mutex& mutex, std::vector<T>& kept) {
    const std::scoped_lock lock(mutex);
    // Reading and emptying happen under one lock, so an item that arrives meanwhile is neither
    // lost nor given twice.
    return std::exchange(kept, {});
}

}  // namespace

Bytes hex(std::string_view digits) {
    std::string packed(digits);
    std::erase(packed, ' ');
    Bytes bytes;
    for (size_t at = 0; at < packed.size(); at += 2) {
        // "80 78" gives the bytes 0x80 and 0x78. A pair that does not start with a number makes
        // `std::stoi` throw.
        bytes.push_back(std::stoi(packed.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

pj_sockaddr_in address(const char* dotted, uint16_t port) {
    pj_sockaddr_in result{};
    pj_sockaddr_in_init(&result, dotted, port);
    return result;
}

Bytes rtp(size_t size, uint8_t filler) {
    // Version 2 and payload type 120, with no marker bit. The rest of the header is filler too,
    // and a size below 2 would cut into these bytes.
    Bytes packet = hex("80 78");
    packet.resize(size, filler);
    return packet;
}

Bytes rtcp(uint8_t type) {
    // The length field counts 32-bit words after the first, so 1 stands for 8 bytes in all.
    return {0x80, type, 0, 1, 1, 2, 3, 4};
}

void PrintTo(const Event& event, std::ostream* out) {
    *out << "event " << event.code << " (" << AddressText(event.address).c_str() << ", "
         << event.value << ")";
}

Side::Side(Options options) {
    // Comes before the transport is created, so that its first timestamps are already from the
    // clock that the tests move.
    pj_clock_freeze();
    // The lambda captures nothing, because it has to convert to a plain function pointer; the side
    // arrives through `user_data`.
    const tp_p2p_event_cb keep_event = [](tp_p2p_event code, const void* data, void* user_data) {
        auto& side = *static_cast<Side*>(user_data);
        const Event event = decode(code, data);
        std::unique_lock lock(side.mutex_);
        side.events_.push_back(event);
        // `on_event` may call back into the side, for instance to take events, and the mutex is
        // not recursive. The local copy of the event also stays valid if the list changes.
        lock.unlock();
        if (side.on_event) side.on_event(event);
        return 0;
    };
    // The list is a template argument rather than a capture, so the inner lambda can still become
    // a function pointer and one body serves both RTP and RTCP.
    constexpr auto kKeepIn = []<std::vector<Bytes> Side::*kList>() {
        return [](void* user_data, uint8_t* packet, ptrdiff_t size) {
            auto& side = *static_cast<Side*>(user_data);
            const std::scoped_lock lock(side.mutex_);
            (side.*kList).emplace_back(packet, packet + size);
        };
    };

    EXPECT_EQ(pjmedia_endpt_create(&pools, &endpt), PJ_SUCCESS);
    // The callbacks keep `this`, so a side must stay where it was built. `Scripted` does that by
    // constructing it in place.
    EXPECT_EQ(tl_transport_p2p_create(endpt, keep_event, this, options.is_caller,
                                      options.p2p_enabled, options.relay_enabled, &tp),
              PJ_SUCCESS);
    base = tl_transport_p2p_base(tp);
    top = base;
    EXPECT_EQ(gather_host_candidates(tp), PJ_SUCCESS);
    if (options.srtp) {
        EXPECT_EQ(pjmedia_transport_srtp_create(endpt, base, nullptr, &top), PJ_SUCCESS);
        // Each side sends with the key of its own role and receives with that of the other, so the
        // caller's outgoing key is the callee's incoming one.
        const Bytes out = srtp_key(options.is_caller);
        const Bytes in = srtp_key(!options.is_caller);
        const pjmedia_srtp_crypto tx{.key = out, .name = "AES_CM_128_HMAC_SHA1_32"};
        const pjmedia_srtp_crypto rx{.key = in, .name = "AES_CM_128_HMAC_SHA1_32"};
        EXPECT_EQ(pjmedia_transport_srtp_start(top, &tx, &rx), PJ_SUCCESS);
    }
    const pj_sockaddr_in unused{};
    pjmedia_transport_attach(top, this, &unused, nullptr, kKeepIn.operator()<&Side::rtp_>(),
                             kKeepIn.operator()<&Side::rtcp_>());
}

Bytes Side::srtp_key(bool of_caller) {
    // AES_CM_128 takes a 16-byte key and a 14-byte salt, 30 bytes together.
    return Bytes(30, of_caller ? 0x11 : 0x22);
}

Side::~Side() {
    // `tp` is null if a test, or its `on_event`, has already ended the side.
    if (tp) end();
    EXPECT_TRUE(eventually([&] { return pools.pools_in_use == 0; }));
    pjmedia_endpt_destroy(endpt);
}

void Side::set_relays(const std::vector<pj_sockaddr_in>& relays, const std::vector<Bytes>& tokens) {
    tl_call_relay_addr_list relay_list{};
    for (const pj_sockaddr_in& relay : relays) relay_list.add({relay.sin_addr, relay.sin_port});
    tl_call_relay_token_list token_list{};
    for (const Bytes& bytes : tokens) {
        tl_call_relay_token token{.length = static_cast<int32_t>(bytes.size())};
        // `length` keeps the true size while no more bytes are copied than the array holds, so a
        // test can hand over a token that claims to be too long.
        std::copy_n(bytes.begin(), std::min(bytes.size(), token.token.size()), token.token.begin());
        token_list.add(token);
    }
    EXPECT_EQ(tl_transport_p2p_set_relay_info(tp, relay_list.used(), token_list.used()),
              PJ_SUCCESS);
    EXPECT_EQ(tl_transport_p2p_start(tp), PJ_SUCCESS);
}

pj_status_t Side::add_remote(const pj_sockaddr_in& remote, int32_t priority) {
    const tp_p2p_cand cand{remote, priority};
    return tl_transport_p2p_add_remote_cands(tp, {&cand, 1});
}

pj_status_t Side::send(const Bytes& packet) {
    return pjmedia_transport_send_rtp(top, packet);
}

void Side::restart() {
    // Works on `base`, not `top`, so an SRTP transport above it is not stopped or closed.
    // Candidates are gathered anew after the close and before the checks start again.
    pjmedia_transport_media_stop(base);
    pjmedia_transport_close(base);
    EXPECT_EQ(gather_host_candidates(tp), PJ_SUCCESS);
    EXPECT_EQ(tl_transport_p2p_start(tp), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_transport_media_start(base), PJ_SUCCESS);
}

void Side::end() {
    pjmedia_transport_media_stop(top);
    // The unbind is a datagram of its own and has to leave before the transport is closed.
    relay_unbind(tp);
    pjmedia_transport_close(top);
    tl_transport_p2p_destroy(std::exchange(tp, nullptr));
}

void Side::await_worker() {
    ASSERT_TRUE(eventually([&] {
        const std::scoped_lock lock(tp->wt_mutex);
        // The clock stands still, so a next step due later than now means that nothing is left for
        // this moment. The lock covers the look at `worker`, which may be null.
        return !tp->worker || tp->worker->step.due.load() > pj_get_timestamp();
    }));
}

std::vector<tp_p2p_cand> Side::local_cands() {
    return listed(tl_transport_p2p_get_local_cands, tp);
}

std::vector<tp_p2p_cand> Side::remote_cands() {
    return listed(tl_transport_p2p_get_remote_cands, tp);
}

std::vector<Event> Side::take_events() {
    return take(mutex_, events_);
}

std::vector<Bytes> Side::take_rtp() {
    return take(mutex_, rtp_);
}

std::vector<Bytes> Side::take_rtcp() {
    return take(mutex_, rtcp_);
}

void Scripted::begin(Side::Options options) {
    // Destroys the previous side first, so a test can call `begin` again in a loop. What that side
    // sent on its way out is dropped by the last line here.
    side.emplace(options);
    tl_transport_p2p_set_local_key(side->tp, kOurKey);
    tl_transport_p2p_set_remote_key(side->tp, kPeerKey);
    ASSERT_EQ(pjmedia_transport_media_start(side->base), PJ_SUCCESS);
    network.take_sent();
}

void Scripted::jump(std::chrono::milliseconds time) {
    pj_clock_advance(time);
    side->await_worker();
}

Scripted::Datagrams Scripted::run(std::chrono::milliseconds time) {
    // Rounds up to whole steps: 250 ms makes three. With zero the clock stays, and the call just
    // drains what was sent.
    for (; time > 0ms; time -= 100ms) jump(100ms);
    return network.take_sent();
}

std::vector<Event> Scripted::events() {
    // Tests that work close to a time limit have to count these 100 ms.
    jump(100ms);
    std::vector<Event> events = side->take_events();
    std::erase(events, Event{TP_P2P_EVENT_TICK});
    return events;
}

std::vector<pj_sockaddr_in> Scripted::send_and_see(const Bytes& packet) {
    network.take_sent();
    EXPECT_EQ(side->send(packet), PJ_SUCCESS);
    Datagrams sent = network.take_sent();
    // Leaves out checks and binds that the send set off. The comparison is with the plain packet,
    // so it finds nothing on a side that uses SRTP.
    std::erase_if(sent, [&](auto& datagram) { return datagram.bytes != packet; });
    return destinations(sent);
}

Bytes signed_by(const Bytes& key, Bytes message) {
    hmac_sha1_ctx context;
    hmac_sha1_set_key(&context, key.size(), key.data());
    // The digest covers the message as given, so its length field must already include the 24
    // bytes of the attribute added here.
    hmac_sha1_update(&context, message.size(), message.data());
    Bytes attribute = hex("0008 0014");
    attribute.resize(24);
    hmac_sha1_digest(&context, 20, &attribute[4]);
    std::ranges::copy(attribute, std::back_inserter(message));
    return message;
}

Bytes peer_request() {
    // The transaction id is the same on each call, so sending the request twice amounts to a
    // retransmission or a replay.
    return hex(
        "0001 0018 2112a442 0102030405060708090a0b0c"
        "0008 0014 f0cd71904b549ec469a3651f841ecbc95e98ce9a");
}

Bytes peer_response_to(const Bytes& request) {
    // Keeps the request's id and length. The length has to be 24 already, which is what the
    // signature alone takes up; the answer is then 44 bytes.
    Bytes header(request.begin(), request.begin() + 20);
    header[0] = 0x01;
    return signed_by(kPeerKey, header);
}

void Scripted::connect(const pj_sockaddr_in& remote, int32_t priority) {
    ASSERT_EQ(side->add_remote(remote, priority), PJ_SUCCESS);
    const Datagrams sent = run();
    const auto check = std::ranges::find(sent, remote, &FakeSockets::Datagram::destination);
    ASSERT_NE(check, sent.end());
    network.receive(peer_response_to(check->bytes), remote);
}

Bytes bind_response_to(const Bytes& request, int64_t lead_ms, const char* mapped) {
    Bytes response = hex("0103 0018 2112a442");
    // A request that is too short, or empty, yields an id filled up with zeros instead of a read
    // past its end.
    Bytes tid(request.begin() + std::min<size_t>(request.size(), 8),
              request.begin() + std::min<size_t>(request.size(), 20));
    tid.resize(12);
    std::ranges::copy(tid, std::back_inserter(response));
    // The port is XORed with the upper half of the cookie: 4321 is 0x10e1, and 0x10e1 ^ 0x2112 =
    // 0x31f3.
    std::ranges::copy(hex("0020 0008 0001 31f3"), std::back_inserter(response));  // 4321
    // The 16 bytes after offset 28 take the address (4), zeros (4) and the time (8). With the
    // 20-byte header, 44 matches the length 0x18 given above.
    response.resize(44);
    ByteWriter out{std::span(response).subspan(28)};
    out.u32(ntohl(address(mapped, 0).sin_addr) ^ 0x2112A442);
    out.zeros(4);
    // Read from the frozen clock, so the side measures exactly `lead_ms` if the answer is
    // delivered before the clock moves.
    out.u64(pj_gettimeofday().total_msec() + lead_ms);
    return response;
}

Bytes Scripted::bind_response(const pj_sockaddr_in& relay, int64_t lead_ms, const char* mapped) {
    return bind_response_to(network.last_sent_to(relay), lead_ms, mapped);
}

void Scripted::bind(int32_t latency_a, int32_t latency_b) {
    side->set_relays({kRelayA, kRelayB}, {kToken});
    // The step sends the requests whose ids the answers must repeat. Both answers then arrive at
    // the same instant, which keeps the latencies exact.
    run();
    network.receive(bind_response(kRelayA, latency_a), kRelayA);
    network.receive(bind_response(kRelayB, latency_b), kRelayB);
}

void Scripted::elect_relay_a() {
    bind(10, 20);
    const tp_p2p_relay_latency peers[] = {{kRelayA, 10}, {kRelayB, 20}};
    // The caller is told the outcome, while the callee works it out from the peer's latencies: 10
    // + 10 for A against 20 + 20 for B.
    if (side->tp->is_caller) {
        tl_transport_p2p_set_elected_relay(side->tp, {kRelayA, 20});
    } else {
        tl_transport_p2p_set_peer_relay_latency(side->tp, peers);
    }
    ASSERT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_UDP_RELAY);
    events();
}

std::vector<pj_sockaddr_in> Scripted::destinations(const Datagrams& datagrams) {
    std::vector<pj_sockaddr_in> result;
    for (const auto& datagram : datagrams) result.push_back(datagram.destination);
    return result;
}

}  // namespace test
