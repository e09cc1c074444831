/*
 * Relays the media of calls between two sides over UDP, with loss, delay, jitter and a bandwidth
 * limit that can be changed while it runs. A side first binds its address with a token; its media
 * then goes to the other side with the same token. Each datagram is handled under one mutex, then
 * sent at once or put into held_, which a releaser thread empties in order of due time. Relay
 * itself only passes its calls on to Server.
 */
#include "host/relay/relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/base/bytes.h"
#include "framework/base/clock.h"
#include "framework/base/ioqueue.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The relay knows the wire format by itself, so that a mistake in the library's cannot cancel out.
constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint16_t kBind = 0x0003;
constexpr uint16_t kBindResponse = 0x0103;
constexpr uint16_t kUnbind = 0x0800;
constexpr uint16_t kMappedAddress = 0x0020;
constexpr uint16_t kCallerToken = 0x4000;
constexpr uint16_t kCalleeToken = 0x4001;
constexpr uint16_t kServerTime = 0x4002;
constexpr uint16_t kIpv4Family = 1;
constexpr uint8_t kLeastMediaFirstByte = 64;

constexpr int64_t kIpAndUdpHeaderSize = 28;
/// A limited link drops what would have to wait longer than this.
constexpr auto kLongestQueue = 1s;

// The tid points into the datagram and is good only as long as that is, while the token is a copy
// that a Side can keep.
struct Request {
    uint16_t type;
    std::span<const uint8_t> tid;
    bool from_caller;
    Bytes token;
};

std::optional<Request> parse_request(std::span<const uint8_t> datagram) {
    ByteReader in(datagram);
    const uint16_t type = in.u16();
    const uint16_t length = in.u16();
    const uint32_t cookie = in.u32();
    const auto tid = in.bytes(12);
    // The length field counts what follows the 20-byte header, so it has to match the rest of the
    // datagram exactly.
    if (cookie != kMagicCookie || length != in.remaining()) return std::nullopt;

    // The token has to be the first attribute, and its type tells which side is asking. Anything
    // after it is not looked at.
    const uint16_t side = in.u16();
    const auto token = in.bytes(in.u16());
    if (token.empty() || (side != kCallerToken && side != kCalleeToken)) return std::nullopt;
    return Request{type, tid, side == kCallerToken, {token.begin(), token.end()}};
}

Bytes bind_response(const Request& request, const pj_sockaddr_in& source, int64_t time_ms) {
    // A header of 20 bytes and two attributes of 12 each, 4 for type and length and 8 for the
    // value. The length field below leaves out the header, hence 24.
    Bytes bytes(44);
    ByteWriter out(bytes);
    out.u16(kBindResponse);
    out.u16(24);
    out.u32(kMagicCookie);
    out.bytes(request.tid);

    out.u16(kMappedAddress);
    out.u16(8);
    out.u16(kIpv4Family);
    // The address is sent XORed with the cookie, the port with its upper half: port 5000 is
    // 0x1388, and with 0x2112 that gives 0x329A.
    out.u16(ntohs(source.sin_port) ^ (kMagicCookie >> 16));
    out.u32(ntohl(source.sin_addr) ^ kMagicCookie);

    out.u16(kServerTime);
    out.u16(8);
    out.u64(time_ms);
    return bytes;
}

void require(pj_status_t status) {
    if (status == PJ_SUCCESS) return;
    throw std::runtime_error(std::string("cannot listen: ") + StatusText(status).c_str());
}

}  // namespace

class Relay::Server {
public:
    explicit Server(const Options& options) : clock_lead_(options.clock_lead) {
        pj_sockaddr_in address{};
        require(pj_sockaddr_in_init(&address, options.address.c_str(), options.port));
        pj_ioqueue_t* ioqueue = nullptr;
        require(pj_ioqueue_create("relay", &ioqueue));
        // Owned before anything else can throw, so a failure further down still destroys the
        // queue.
        ioqueue_.reset(ioqueue);
        require(pj_activesock_create_udp(ioqueue, address, &socket_));
        require(socket_->start_recvfrom([this, &socket = *socket_](auto bytes, auto& source, auto) {
            receive(socket, bytes, source);
        }));
        // Started last, because the releaser sends through socket_, which has to be set by then.
        releaser_ = std::jthread([this](const std::stop_token& stop) { release_held(stop); });
    }

    uint16_t port() const { return pj_sockaddr_get_port(socket_->local_address()); }

    // Packets already held keep the time they were given. Only silence still affects them, as
    // release_held checks it before sending.
    void set_conditions(const Conditions& conditions) {
        const std::scoped_lock lock(mutex_);
        conditions_ = conditions;
    }

    Counts counts() const {
        const std::scoped_lock lock(mutex_);
        return counts_;
    }

private:
    /// One side of a call, and the link on which its media comes in.
    struct Side {
        Bytes token;
        bool is_caller;
        pj_sockaddr_in address;
        // A new bind sets this to the clock's epoch, so the link starts out free.
        Clock::time_point link_free_at;
    };

    struct Packet {
        Bytes bytes;
        pj_sockaddr_in destination;
        Clock::duration hold;
    };

    void receive(pj_activesock_t& socket, std::span<const uint8_t> datagram,
                 const pj_sockaddr_in& source) {
        if (datagram.empty()) return;
        const std::scoped_lock lock(mutex_);
        if (conditions_.silent) {
            ++counts_.dropped;
            return;
        }
        // Requests begin with two zero bits, so their first byte is below 64, while RTP's version
        // bits make it at least 128.
        std::optional<Packet> out = datagram[0] < kLeastMediaFirstByte
                                        ? serve_locked(datagram, source)
                                        : forward_locked(datagram, source);
        if (!out) return;
        if (out->hold == 0s) {
            socket.sendto(out->bytes, out->destination);
        } else {
            held_.emplace(Clock::now() + out->hold, std::move(*out));
            // The new packet may be due before the one the releaser is waiting for.
            held_changed_.notify_one();
        }
    }

    std::optional<Packet> serve_locked(std::span<const uint8_t> datagram,
                                       const pj_sockaddr_in& source) {
        const std::optional<Request> request = parse_request(datagram);
        if (!request) return std::nullopt;
        const auto is_same_side = [&](const Side& side) {
            return side.token == request->token && side.is_caller == request->from_caller;
        };
        // Unbinding a side that is not bound counts nothing, and no unbind is answered.
        if (request->type == kUnbind) counts_.unbinds += std::erase_if(sides_, is_same_side);
        if (request->type != kBind) return std::nullopt;

        // The side may have moved, and its address may have been another call's before.
        std::erase_if(sides_,
                      [&](auto& side) { return is_same_side(side) || side.address == source; });
        // After the erasure an address belongs to one side at most, which lets forward_locked find
        // the sender by address alone.
        sides_.push_back({request->token, request->from_caller, source});
        ++counts_.binds;

        // The answer is held for the delay, so the delay is added to the time it carries, which is
        // then right on arrival. With a delay of 50 ms and no lead, it tells the time 50 ms from
        // now. Loss, jitter and the limit do not apply to answers.
        const auto arrival = pj_wall_time() + clock_lead_ + conditions_.delay;
        return Packet{bind_response(*request, source, arrival / 1ms), source, conditions_.delay};
    }

    std::optional<Packet> forward_locked(std::span<const uint8_t> media,
                                         const pj_sockaddr_in& source) {
        const auto from = std::ranges::find(sides_, source, &Side::address);
        // An unknown sender leaves from at the end, so the lambda checks that before it reads the
        // token, and no receiver is found.
        const auto to = std::ranges::find_if(sides_, [&](const Side& side) {
            return from != sides_.end() && side.token == from->token &&
                   side.is_caller != from->is_caller;
        });
        // The draw is from 0 to 99, so a loss of 0 lets everything pass, 100 nothing, and 30 lets
        // 70 of the 100 values pass. A packet lost here takes up no time on the link.
        const bool passes = to != sides_.end() && draw_locked(99) >= conditions_.loss_percent;
        const auto queued = passes ? cross_link_locked(*from, media.size()) : std::nullopt;
        if (!queued) {
            ++counts_.dropped;
            return std::nullopt;
        }
        ++counts_.forwarded;
        // Drawn in microseconds for each packet, so a packet can overtake one sent shortly before
        // it.
        const auto jitter = draw_locked(conditions_.jitter / 1us) * 1us;
        return Packet{
            {media.begin(), media.end()}, to->address, *queued + conditions_.delay + jitter};
    }

    /// How long the packet takes over the side's link; nothing when its queue is full.
    std::optional<Clock::duration> cross_link_locked(Side& side, size_t size) const {
        if (conditions_.limit_bits_per_second == 0) return 0s;
        const Clock::time_point now = Clock::now();
        // A link that was idle starts now, so unused time is not saved up for a later burst.
        const Clock::time_point start = std::max(now, side.link_free_at);
        if (start - now > kLongestQueue) return std::nullopt;

        const int64_t bits = 8 * (static_cast<int64_t>(size) + kIpAndUdpHeaderSize);
        // 172 bytes of media make 8 * (172 + 28) = 1600 bits, which take 25 ms at 64000 bit/s. A
        // second such packet at the same moment waits for the first and is held for 50 ms.
        // Multiplying before dividing keeps the fraction of a second.
        side.link_free_at = start + Clock::duration(1s) * bits / conditions_.limit_bits_per_second;
        return side.link_free_at - now;
    }

    int64_t draw_locked(int64_t most) {
        // The generator keeps its default seed, so the same sequence of draws gives the same
        // values in every run. A range of zero uses up no draw.
        return most > 0 ? std::uniform_int_distribution<int64_t>(0, most)(random_) : 0;
    }

    void release_held(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        // Both waits give up the lock, so packets can come in meanwhile. Only this thread removes
        // from held_, so it cannot become empty during the second wait. When a stop is requested,
        // what is still held is not sent.
        while (held_changed_.wait(lock, stop, [&] { return !held_.empty(); })) {
            const Clock::time_point due = held_.begin()->first;
            // Ends at the due time, on a stop, or when an earlier packet has come in; that one may
            // not be due yet, so the loop then starts over with its time.
            held_changed_.wait_until(lock, stop, due, [&] { return held_.begin()->first < due; });
            if (stop.stop_requested()) return;
            if (held_.begin()->first > Clock::now()) continue;

            const auto next = held_.extract(held_.begin());
            if (!conditions_.silent)
                socket_->sendto(next.mapped().bytes, next.mapped().destination);
        }
    }

    // Never changes after construction, so it needs no lock.
    const std::chrono::milliseconds clock_lead_;

    mutable std::mutex mutex_;  // guards all down to the threads
    Conditions conditions_;
    Counts counts_;
    std::vector<Side> sides_;
    std::mt19937 random_;
    // Ordered by due time; packets due at the same moment keep the order in which they were added.
    std::multimap<Clock::time_point, Packet> held_;
    std::condition_variable_any held_changed_;

    // The threads, last so that they end first.
    std::unique_ptr<pj_ioqueue_t, decltype(&pj_ioqueue_destroy)> ioqueue_{nullptr,
                                                                          pj_ioqueue_destroy};
    std::unique_ptr<pj_activesock_t> socket_;
    std::jthread releaser_;
};

Relay::Relay(const Options& options) : server_(std::make_unique<Server>(options)) {}

// Defaulted here, below the definition of Server, because destroying one needs the complete type.
Relay::~Relay() = default;

uint16_t Relay::port() const {
    return server_->port();
}

void Relay::set_conditions(const Conditions& conditions) {
    server_->set_conditions(conditions);
}

Relay::Counts Relay::counts() const {
    return server_->counts();
}

}  // namespace host
