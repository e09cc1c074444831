// What a packet costs from one transport's send operation to the other's stream callback, beside a
// bare sendto and a thread that blocks in recvfrom. The figure is the CPU time of both threads.
// A second floor waits in epoll first, as the I/O queue must, to show how much of the gap that is.

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <ctime>
#include <thread>

#include "bench/support/bench.h"
#include "framework/base/descriptor.h"
#include "framework/base/log.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/eventually.h"
#include "transport/tl_transport_p2p.h"

namespace {

// An odd count gives the sorted rounds a single middle value, the one at index 150.
constexpr int kRounds = 301;
// Has to be a multiple of each burst size: 192 is 192 bursts of 1 or 6 bursts of 32. With a burst
// of 100 a round would send 200 packets and still divide by 192.
constexpr int kPacketsPerRound = 192;
constexpr std::array<uint8_t, 100> kPacket{0x80, 120};

/// Lets the sender sleep until what it sent has arrived.
class Arrivals {
public:
    // Has to come before the first send of the burst, or an early arrival would be counted against
    // the old number.
    void expect(int count) { missing_ = count; }
    void count_one() {
        // Only the arrival that brings the count to zero writes the eventfd, so a burst of 32
        // wakes the sender once, not 32 times.
        if (--missing_ == 0) eventfd_write(all_there_.get(), 1);
    }
    void await() {
        eventfd_t value = 0;
        // Blocks until the counter is above zero and sets it back to zero, which leaves it ready
        // for the next burst.
        eventfd_read(all_there_.get(), &value);
    }

private:
    std::atomic<int> missing_ = 0;
    Descriptor all_there_{eventfd(0, 0)};
};

class BareSockets {
public:
    BareSockets(Arrivals& arrivals, bool polled) {
        // Port 0 lets the kernel choose a free port. `getsockname` then writes the chosen one into
        // `address_`, which `send` uses as its destination, so the thread starts only after that.
        socklen_t size = sizeof address_;
        if (bind(in_.get(), raw_address(), size) != 0) std::abort();
        getsockname(in_.get(), raw_address(), &size);
        receiver_ = std::jthread([this, &arrivals, polled] {
            const Descriptor epoll(epoll_create1(0));
            epoll_event event{.events = EPOLLIN};
            if (polled) epoll_ctl(epoll.get(), EPOLL_CTL_ADD, in_.get(), &event);

            std::array<uint8_t, 1024> bytes;
            sockaddr source;
            socklen_t source_size = sizeof source;
            while (recvfrom(in_.get(), bytes.data(), bytes.size(), 0, &source, &source_size) > 0) {
                arrivals.count_one();
                // The wait follows the count, so the next packet costs an `epoll_wait` and a
                // `recvfrom`. Within a burst the wait returns at once if another packet is already
                // queued.
                if (polled) epoll_wait(epoll.get(), &event, 1, -1);
            }
        });
    }
    // An empty datagram makes `recvfrom` return 0, which ends the loop. It also wakes a thread
    // that sits in `epoll_wait`.
    ~BareSockets() { send({}); }

    void send(std::span<const uint8_t> bytes) {
        sendto(out_.get(), bytes.data(), bytes.size(), 0, raw_address(), sizeof address_);
    }

private:
    sockaddr* raw_address() { return reinterpret_cast<sockaddr*>(&address_); }

    pj_sockaddr_in address_ = pj_sockaddr_in_make(htonl(INADDR_LOOPBACK), 0);
    Descriptor out_{socket(AF_INET, SOCK_DGRAM, 0)};
    Descriptor in_{socket(AF_INET, SOCK_DGRAM, 0)};
    // Declared last and so destroyed first: it joins the thread while the sockets that the thread
    // reads are still open.
    std::jthread receiver_;
};

class Transports {
public:
    explicit Transports(Arrivals& arrivals) {
        pjmedia_endpt_create(&pools_, &endpt_);
        for (tl_transport_p2p*& tp : sides_) {
            // The address comparison is true for the first side only, so the two ends are created
            // with opposite values of that flag.
            tl_transport_p2p_create(endpt_, nullptr, nullptr, &tp == &sides_[0], true, false, &tp);
            gather_host_candidates(tp);
            tl_transport_p2p_set_local_key(tp, kPacket);
            tl_transport_p2p_set_remote_key(tp, kPacket);
            pjmedia_transport_media_start(tl_transport_p2p_base(tp));
        }
        // Only the second side reports to `arrivals`. What `answer` sends to the first side is
        // therefore never counted as part of a burst.
        pjmedia_transport_attach(
            tl_transport_p2p_base(sides_[1]), &arrivals, nullptr, nullptr,
            [](void* it, uint8_t*, ptrdiff_t) { static_cast<Arrivals*>(it)->count_one(); },
            nullptr);

        tp_p2p_cand_list cands{};
        tl_transport_p2p_get_local_cands(sides_[0], &cands);
        tl_transport_p2p_add_remote_cands(sides_[1], cands.used());
        const auto is_direct = [](tl_transport_p2p* tp) {
            return tl_transport_p2p_get_dest_kind(tp) == TL_CALL_TRANSPORT_P2P;
        };
        // Candidates are passed one way only, but both sides have to report the direct route
        // before anything is measured. Otherwise the figures would belong to another path.
        if (!test::eventually([&] { return std::ranges::all_of(sides_, is_direct); })) std::abort();
    }
    ~Transports() {
        for (tl_transport_p2p* tp : sides_) {
            pjmedia_transport_media_stop(tl_transport_p2p_base(tp));
            pjmedia_transport_close(tl_transport_p2p_base(tp));
            tl_transport_p2p_destroy(tp);
        }
        pjmedia_endpt_destroy(endpt_);
    }

    void send(std::span<const uint8_t> bytes) {
        pjmedia_transport_send_rtp(tl_transport_p2p_base(sides_[0]), bytes);
    }
    /// A pair on which nothing comes back is soon given up.
    void answer() { pjmedia_transport_send_rtp(tl_transport_p2p_base(sides_[1]), kPacket); }

private:
    pj_pool_factory pools_;
    pjmedia_endpt* endpt_ = nullptr;
    std::array<tl_transport_p2p*, 2> sides_{};
};

// Adds up the CPU time of every thread in the process, so the receiver's work counts and time
// spent asleep does not.
double process_cpu_seconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Sends a burst, sleeps until all of it has arrived, and repeats until the round is full. A lost
// packet would leave `await` blocked for good.
double cpu_seconds_per_packet(auto& path, Arrivals& arrivals, int burst) {
    const double start = process_cpu_seconds();
    for (int sent = 0; sent < kPacketsPerRound; sent += burst) {
        arrivals.expect(burst);
        for (int i = 0; i < burst; ++i) path.send(kPacket);
        arrivals.await();
    }
    return (process_cpu_seconds() - start) / kPacketsPerRound;
}

void packet(benchmark::State& state) {
    pj_log_set_level(0);
    const int burst = static_cast<int>(state.range(0));
    // Outlives the transports and the sockets below, whose threads keep using it until they are
    // destroyed.
    Arrivals arrivals;
    Transports transports(arrivals);
    BareSockets bare(arrivals, false);
    BareSockets polled(arrivals, true);
    std::vector<double> ours(kRounds);
    std::vector<double> floor(kRounds);
    std::vector<double> polled_floor(kRounds);

    const test::AllocationCounter counter;
    for (auto _ : state) {
        // The three paths take turns within each round, so a change in the machine's speed touches
        // all of them and not just one. The vectors are sized beforehand, which keeps their
        // allocations out of the count.
        for (int round = 0; round < kRounds; ++round) {
            transports.answer();
            ours[round] = cpu_seconds_per_packet(transports, arrivals, burst);
            floor[round] = cpu_seconds_per_packet(bare, arrivals, burst);
            polled_floor[round] = cpu_seconds_per_packet(polled, arrivals, burst);
        }
    }
    const auto allocations = static_cast<double>(counter.on_all_threads());

    const std::string what =
        burst == 1 ? "Transport, a lone packet" : "Transport, a packet in a burst";
    bench::report_times(what + " / bare sendto and recvfrom", bench::median(ours),
                        bench::median(floor), 1.2);
    bench::report_times(what + " / the same behind epoll_wait", bench::median(ours),
                        bench::median(polled_floor), 0);
    bench::report({what + ": allocations", allocations, 0, "", 1});
}
// One iteration already holds all 301 rounds. A second would overwrite the times but add to the
// allocations.
BENCHMARK(packet)->Arg(1)->Arg(32)->Iterations(1);

}  // namespace
