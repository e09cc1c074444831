#pragma once

#include "tests/transport/side.h"

namespace test {

/// A real socket on loopback, which keeps what it receives or hands it to the test.
class Probe {
public:
    explicit Probe(const pj_activesock_t::Receiver& receiver = nullptr)
        : Probe(test::address("127.0.0.1", 0), receiver) {}
    /// On that address, which must be free.
    explicit Probe(const pj_sockaddr_in& at, const pj_activesock_t::Receiver& receiver = nullptr) {
        EXPECT_EQ(pj_ioqueue_create("probe", &ioqueue_), PJ_SUCCESS);
        EXPECT_EQ(pj_activesock_create_udp(ioqueue_, at, &owned_), 0);
        socket_ = owned_.get();
        socket_->start_recvfrom(receiver ? receiver : [this](std::span<uint8_t> bytes, auto...) {
            const std::scoped_lock lock(mutex_);
            received_.emplace_back(bytes.begin(), bytes.end());
        });
    }
    ~Probe() {
        owned_.reset();
        pj_ioqueue_destroy(ioqueue_);
    }

    pj_sockaddr_in address() const { return socket_->local_address(); }
    void send(std::span<const uint8_t> bytes, const pj_sockaddr_in& to) {
        socket_->sendto(bytes, to);
    }

    /// Waits for this many datagrams, and takes all that there are then.
    std::vector<Bytes> await(size_t count) {
        std::vector<Bytes> taken;
        EXPECT_TRUE(eventually([&] {
            const std::scoped_lock lock(mutex_);
            if (received_.size() >= count) taken.swap(received_);
            return taken.size() >= count;
        }));
        return taken;
    }

private:
    pj_ioqueue_t* ioqueue_ = nullptr;
    std::unique_ptr<pj_activesock_t> owned_;
    pj_activesock_t* socket_;  // stays valid for a callback that runs while the socket closes
    std::mutex mutex_;
    std::vector<Bytes> received_;
};

}  // namespace test
