/*
 * Runs UDP sockets and their queue against the real kernel on this host. A socket opened through
 * the fixture belongs to the fixture's queue and must be closed before it; the tests hold theirs
 * in local variables, which go before the fixture does. Received datagrams come in on a callback
 * while the test waits in its own thread, hence the atomics and the care about when a socket is
 * closed.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <vector>

#include "framework/base/descriptor.h"
#include "framework/base/ioqueue.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"

using namespace std::chrono_literals;
using test::eventually;

namespace {

TEST(Address, TextGoesBothWays) {
    pj_sockaddr_in address{};
    ASSERT_EQ(pj_sockaddr_in_init(&address, "255.254.253.252", 65534), PJ_SUCCESS);
    EXPECT_STREQ(AddressText(address).c_str(), "255.254.253.252:65534");
    EXPECT_EQ(pj_sockaddr_in_init(&address, "localhost", 1), PJ_EINVAL);
}

class Sockets : public testing::Test {
protected:
    Sockets() { EXPECT_EQ(pj_ioqueue_create("test", &ioqueue_), PJ_SUCCESS); }
    ~Sockets() override { pj_ioqueue_destroy(ioqueue_); }

    std::unique_ptr<pj_activesock_t> open_on_host() {
        pj_sockaddr_in address{};
        EXPECT_EQ(pj_gethostip(&address), PJ_SUCCESS);
        std::unique_ptr<pj_activesock_t> socket;
        EXPECT_EQ(pj_activesock_create_udp(ioqueue_, address, &socket), PJ_SUCCESS);
        return socket;
    }

    pj_ioqueue_t* ioqueue_ = nullptr;
};

// Nothing is sent here: that the address can be bound shows that it is this host's.
TEST_F(Sockets, TheHostAddressIsTheOverrideOrOneOfTheHostsOwn) {
    setenv("TALVORYN_HOST_ADDRESS", "127.0.0.9", 1);
    EXPECT_THAT(AddressText(open_on_host()->local_address()).c_str(),
                testing::StartsWith("127.0.0.9:"));

    unsetenv("TALVORYN_HOST_ADDRESS");
    EXPECT_NE(open_on_host()->local_address().sin_addr, 0u);
    test::stay_on_loopback();
}

TEST_F(Sockets, DatagramsArriveWithTheirSourceEvenOnAHighDescriptor) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // With a limit of 2048, the crowd takes 1948 descriptors. The system gives out the lowest free
    // number, so the sockets opened next lie beyond 1023, the last that select can watch.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<Descriptor> crowd;
    while (crowd.size() + 100 < limit.rlim_cur) crowd.emplace_back(open("/dev/null", O_RDONLY));

    const auto sender = open_on_host();
    auto receiver = open_on_host();
    EXPECT_EQ(sender->set_voice_qos(), PJ_SUCCESS);

    // More than one read takes, sent before the reading begins.
    std::vector<size_t> sizes(40, 7);
    // An empty datagram must arrive like any other, and the longest is more than the receiver
    // takes.
    sizes.insert(sizes.end(), {0, 1024, 1500});
    for (const size_t size : sizes) {
        ASSERT_EQ(sender->sendto(std::vector<uint8_t>(size), receiver->local_address()),
                  PJ_SUCCESS);
    }
    std::vector<size_t> arrived;
    std::atomic<size_t> count = 0;
    receiver->start_recvfrom([&](std::span<uint8_t> bytes, auto& source, pj_status_t status) {
        EXPECT_EQ(status, PJ_SUCCESS);
        EXPECT_EQ(source, sender->local_address());
        arrived.push_back(bytes.size());
        ++count;
    });
    EXPECT_TRUE(eventually([&] { return count == sizes.size(); }));
    // Closing waits for a running callback, so after this line nothing else writes to arrived and
    // it can be read without a lock.
    receiver.reset();

    // The datagram of 1500 bytes arrives cut to the maximum.
    sizes.back() = pj_activesock_t::kMaxDatagramSize;
    EXPECT_THAT(arrived, testing::UnorderedElementsAreArray(sizes));
}

TEST_F(Sockets, FailuresCarryTheSystemsError) {
    const auto socket = open_on_host();
    std::unique_ptr<pj_activesock_t> second;
    EXPECT_EQ(pj_activesock_create_udp(ioqueue_, socket->local_address(), &second),
              120'000 + EADDRINUSE);
    // No UDP datagram can carry 70,000 bytes, so the system refuses it. Its error number arrives
    // added to 120,000.
    EXPECT_EQ(socket->sendto(std::vector<uint8_t>(70'000), socket->local_address()),
              120'000 + EMSGSIZE);
}

TEST_F(Sockets, ClosingWaitsForTheRunningCallbackAndNoneFollows) {
    const auto sender = open_on_host();
    auto receiver = open_on_host();
    const pj_sockaddr_in address = receiver->local_address();
    std::atomic<bool> entered = false;
    std::atomic<bool> may_leave = false;
    std::atomic<bool> closed = false;
    receiver->start_recvfrom([&](auto...) {
        entered = true;
        EXPECT_TRUE(eventually([&] { return may_leave.load(); }));
        EXPECT_FALSE(closed);
    });
    const uint8_t datagram[] = {1};
    // Leaves many datagrams waiting behind the first, so that a callback after the close would
    // have something to deliver.
    for (int i = 0; i < 50; ++i) sender->sendto(datagram, address);
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    auto closing = std::async(std::launch::async, [&] {
        receiver.reset();
        closed = true;
    });
    // The callback is still held by may_leave, so the close must not have finished.
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
    open_on_host().reset();  // another socket need not wait
    may_leave = true;
    closing.get();
}

}  // namespace
