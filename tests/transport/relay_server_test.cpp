/*
 * Runs the relay on real loopback sockets, with a caller and a callee bound under one token, and
 * compares its counters with what arrives.
 */
#include "host/relay/relay.h"
#include "tests/transport/probe.h"

using namespace testing;

namespace test {
namespace {

class RelayServer : public Test {
protected:
    RelayServer() {
        bind(caller, "4000 0001 aa");
        bind(callee, "4001 0001 aa");
    }

    // The length 0005 fits attributes with one byte of token: 2 bytes of type, 2 of length and the
    // token.
    static Bytes request(const std::string& type, const std::string& attribute) {
        return hex(type + "0005 2112a442 0102030405060708090a0b0c" + attribute);
    }
    void bind(Probe& side, const std::string& attribute) {
        side.send(request("0003", attribute), relay_address);
        // Waits for the reply and takes it away, so later awaits see just relayed packets.
        side.await(1);
    }
    /// Sends numbered packets from the caller, and says how many of them the relay passes on.
    int offer(int count, size_t size = 100) {
        const host::Relay::Counts before = relay.counts();
        for (int i = 1; i <= count; ++i) {
            caller.send(rtp(size, i), relay_address);
            // Having each packet counted before the next is sent keeps them in order.
            EXPECT_TRUE(eventually([&] {
                const host::Relay::Counts now = relay.counts();
                return now.forwarded + now.dropped == before.forwarded + before.dropped + i;
            }));
        }
        return relay.counts().forwarded - before.forwarded;
    }

    host::Relay relay;
    // Needs the relay's port, so it must stay declared after relay.
    const pj_sockaddr_in relay_address = address("127.0.0.1", relay.port());
    Probe caller;
    Probe callee;
};

TEST_F(RelayServer, ForwardsOnlyBetweenBoundSidesOfOneToken) {
    Probe other_call;
    bind(other_call, "4001 0001 bb");
    EXPECT_EQ(offer(1), 1);
    EXPECT_THAT(callee.await(1), ElementsAre(rtp(100, 1)));

    callee.send(request("0800", "4001 0001 aa"), relay_address);
    ASSERT_TRUE(eventually([&] { return relay.counts().unbinds == 1; }));
    EXPECT_EQ(offer(1), 0);
}

TEST_F(RelayServer, LosesDelaysAndLimitsAsTold) {
    relay.set_conditions({.silent = true});
    EXPECT_EQ(offer(3), 0);

    relay.set_conditions({.loss_percent = 30});
    const int passed = offer(200);
    // 70% of 200 is 140, and 20 is about three standard deviations.
    EXPECT_NEAR(passed, 140, 20);
    // Clears these packets away before the last expectation.
    callee.await(passed);

    relay.set_conditions({.limit_bits_per_second = 1});
    EXPECT_EQ(offer(5), 1) << "the first packet fills the link for a quarter of an hour";

    relay.set_conditions({.delay = 1h});
    offer(1, 50);
    relay.set_conditions({.delay = 1ms, .jitter = 5ms});
    // The 50-byte packet held for an hour must not block these; their jitter may reorder them.
    offer(3, 60);
    EXPECT_THAT(callee.await(3), UnorderedElementsAre(rtp(60, 1), rtp(60, 2), rtp(60, 3)));
}

}  // namespace
}  // namespace test
