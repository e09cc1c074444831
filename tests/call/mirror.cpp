/*
 * Plays relay, server and peer for one phone, over a UDP socket on loopback that shares the
 * engine's queue. Datagrams arrive in take(), which answers binds, counts unbinds and sends media
 * back; a bind must come first, since it tells where send_as_peer() has to send. Time is frozen
 * and moves only in tick(), after settle() has seen the packets of the frame through the queue.
 * place_call() and take_call() feed in the records that bring a call to a ready relay.
 */
#include "tests/call/mirror.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "call/engine.h"
#include "framework/base/bytes.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kBind = 0x0003;
constexpr uint16_t kBindResponse = 0x0103;
constexpr uint16_t kUnbind = 0x0800;
constexpr uint32_t kCookie = 0x2112A442;

/// Unless told otherwise, it names another address than the phone's own, as it would from beyond a
/// NAT.
std::array<uint8_t, 44> bind_response(std::span<const uint8_t> request,
                                      const pj_sockaddr_in& source, bool own_address) {
    // The sizes add up to 44: 2 + 6 + 12 + 6 + 2 + 4 + 4 + 8. The twelve bytes copied from the
    // request let the phone match the response to it. Port and address are XORed with the cookie,
    // the port with its upper half, 0x2112.
    std::array<uint8_t, 44> response{};
    ByteWriter out{response};
    out.u16(kBindResponse);
    out.zeros(6);
    out.bytes(request.subspan(8, 12));
    out.zeros(6);
    out.u16(pj_sockaddr_get_port(source) ^ kCookie >> 16);
    out.u32((INADDR_LOOPBACK + (own_address ? 0 : 1)) ^ kCookie);
    out.zeros(4);
    out.u64(pj_gettimeofday().total_msec());
    return response;
}

}  // namespace

Mirror::Mirror() {
    pj_clock_freeze();
    tl_call_set_fallback_keys(kFallbackSrtpKey, {});
    // On the engine's own queue, so that a datagram sent here waits in line with the phone's.
    if (pj_activesock_create_udp(pjmedia_endpt_get_ioqueue(tl_call::media_endpoint()),
                                 pj_sockaddr_in_make(htonl(INADDR_LOOPBACK), 0), &socket_)) {
        throw std::runtime_error("the mirror has no socket");
    }
    socket_->start_recvfrom([this](std::span<uint8_t> datagram, const pj_sockaddr_in& source,
                                   pj_status_t) { take(datagram, source); });
}

Mirror::~Mirror() {
    // Members are destroyed after this body, so the clock is running again by the time socket and
    // phone go.
    pj_clock_resume();
}

uint16_t Mirror::port() const {
    return pj_sockaddr_get_port(socket_->local_address());
}

void Mirror::take(std::span<const uint8_t> datagram, const pj_sockaddr_in& source) {
    const uint16_t type = ByteReader{datagram}.u16();
    if (datagram.size() == 1) {
        ++pings_;
        pings_.notify_all();
    } else if (type == kBind) {
        // Noted even if the bind is left unanswered, so send_as_peer() works with answers_binds
        // off.
        phone_port_ = source.sin_port;
        if (answers_binds) {
            socket_->sendto(bind_response(datagram, source, names_own_address), source);
        }
    } else if (type == kUnbind) {
        ++unbinds;
    } else {
        const bool is_rtp = !pjmedia_rtcp_is_rtcp_pkt(datagram);
        // Counts what the phone sent, including packets that are dropped next. With drops_one_in
        // at 10, sequence numbers 10, 20 and 30 are lost; RTCP is never dropped this way.
        rtp_packets += is_rtp;
        // By sequence number, so that a packet sent twice is lost twice.
        const uint16_t sequence = ByteReader{datagram.subspan(2)}.u16();
        const bool dropped = is_rtp && drops_one_in != 0 && sequence % drops_one_in == 0;
        if (reflects && !dropped) socket_->sendto(datagram, source);
    }
}

void Mirror::send_as_peer(std::span<const uint8_t> datagram) {
    socket_->sendto(datagram, pj_sockaddr_in_make(htonl(INADDR_LOOPBACK), phone_port_));
}

void Mirror::tick() {
    phone.device.step();
    settle();
    // The clock moves last, so packets spend no test time on their way.
    pj_clock_advance(20ms);
}

void Mirror::settle() {
    // When the third ping is in, the queue has served both sockets since the last packets left.
    for (int round = 0; round < 3; ++round) {
        // Read before sending: if the ping arrives before the wait begins, the number has changed
        // already and wait returns at once.
        const int before = pings_;
        socket_->sendto(std::array<uint8_t, 1>{}, socket_->local_address());
        pings_.wait(before);
    }
}

void Mirror::run_for(std::chrono::milliseconds duration) {
    // The division rounds down: 50 ms make two frames.
    for (auto frames = duration / 20ms; frames > 0; --frames) tick();
}

tl_call_msg_relay_latency Mirror::latency() const {
    auto record = from_peer<tl_call_msg_relay_latency>();
    record.latencies.add({htonl(INADDR_LOOPBACK), htons(port()), 10});
    return record;
}

tl_call_msg_relay_election Mirror::election() const {
    auto record = from_peer<tl_call_msg_relay_election>();
    record.relay_ip = htonl(INADDR_LOOPBACK);
    record.relay_port = htons(port());
    return record;
}

bool Mirror::place_call(std::string_view peer) {
    // Counted beforehand, because reports from earlier calls would otherwise satisfy the wait
    // below.
    const int reports = phone.count(TL_CALL_MSG_RELAY_LATENCY);
    auto elected = election();
    // The election must come from the peer being called, or the phone refuses it as a stranger's.
    set_text(elected.hdr.peer_jid, peer);
    return tl_call_start(peer, kCallId) == PJ_SUCCESS &&
           receive(relay_info_from_server(port())) == PJ_SUCCESS &&
           run_until(TL_CALL_MSG_RELAY_LATENCY, reports + 1) && receive(elected) == PJ_SUCCESS;
}

bool Mirror::take_call(const tl_call_msg_offer& offer) {
    const int relays = phone.count(TL_CALL_EVENT_RELAY_CREATE_SUCCESS);
    return receive(offer) == PJ_SUCCESS && receive(latency()) == PJ_SUCCESS &&
           run_until(TL_CALL_EVENT_RELAY_CREATE_SUCCESS, relays + 1);
}

}  // namespace test
