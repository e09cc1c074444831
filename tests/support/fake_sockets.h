#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "framework/base/ioqueue.h"

namespace test {

/// While it lives, the library's sockets are make-believe: nothing reaches the network, what is
/// sent is kept, and what arrives is what the test says. One at a time; it must outlive its
/// sockets.
class FakeSockets {
public:
    struct Datagram {
        pj_sockaddr_in destination;
        std::vector<uint8_t> bytes;
    };

    FakeSockets() {
        instance_ = this;
        pj_activesock_set_factory([](const pj_sockaddr_in& address, auto* socket) {
            *socket = std::make_unique<Socket>(*instance_, address);
            return PJ_SUCCESS;
        });
    }
    FakeSockets(const FakeSockets&) = delete;
    ~FakeSockets() { pj_activesock_set_factory(nullptr); }

    /// Hands a datagram to the newest socket, if that is open, on the calling thread.
    void receive(std::span<const uint8_t> datagram, const pj_sockaddr_in& source,
                 pj_status_t status = PJ_SUCCESS) {
        const auto kept =
            datagram.first(std::min(datagram.size(), pj_activesock_t::kMaxDatagramSize));
        std::vector<uint8_t> bytes(kept.begin(), kept.end());
        const std::scoped_lock lock(receive_mutex_);
        if (receiver_) receiver_(bytes, source, status);
    }

    /// What has been sent since the last call.
    std::vector<Datagram> take_sent() {
        const std::scoped_lock lock(send_mutex_);
        return std::exchange(sent_, {});
    }

    /// The latest datagram sent to that address, whether taken or not; empty if none was.
    std::vector<uint8_t> last_sent_to(const pj_sockaddr_in& destination) {
        const std::scoped_lock lock(send_mutex_);
        const auto last = std::ranges::find(latest_, destination, &Datagram::destination);
        return last != latest_.end() ? last->bytes : std::vector<uint8_t>{};
    }

    /// From now on, sends to this address fail; an empty address ends that.
    void make_unreachable(const pj_sockaddr_in& destination) {
        const std::scoped_lock lock(send_mutex_);
        unreachable_ = destination;
    }
    static constexpr pj_status_t kUnreachable = pj_status_from_os(ENETUNREACH);

private:
    class Socket final : public pj_activesock_t {
    public:
        Socket(FakeSockets& owner, const pj_sockaddr_in& address)
            : owner_(owner),
              address_(pj_sockaddr_in_make(address.sin_addr, htons(++owner.port_))) {}

        ~Socket() override {
            const std::scoped_lock lock(owner_.receive_mutex_);
            if (owner_.receiving_ == this) owner_.receiver_ = nullptr;
        }

        pj_sockaddr_in local_address() const override { return address_; }
        pj_status_t set_voice_qos() override { return PJ_SUCCESS; }

        pj_status_t start_recvfrom(Receiver receiver) override {
            const std::scoped_lock lock(owner_.receive_mutex_);
            owner_.receiving_ = this;
            owner_.receiver_ = std::move(receiver);
            return PJ_SUCCESS;
        }

        pj_status_t sendto(std::span<const uint8_t> bytes, const pj_sockaddr_in& to) override {
            const std::scoped_lock lock(owner_.send_mutex_);
            if (to == owner_.unreachable_) return kUnreachable;
            owner_.sent_.push_back({to, {bytes.begin(), bytes.end()}});
            std::erase_if(owner_.latest_, [&](const Datagram& it) { return it.destination == to; });
            owner_.latest_.push_back(owner_.sent_.back());
            return PJ_SUCCESS;
        }

    private:
        FakeSockets& owner_;
        const pj_sockaddr_in address_;
    };

    static inline FakeSockets* instance_ = nullptr;
    uint16_t port_ = 40000;

    std::mutex receive_mutex_;
    const Socket* receiving_ = nullptr;
    pj_activesock_t::Receiver receiver_;

    std::mutex send_mutex_;
    std::vector<Datagram> sent_;
    std::vector<Datagram> latest_;
    pj_sockaddr_in unreachable_{};
};

}  // namespace test
