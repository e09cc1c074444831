/*
 * Receives UDP datagrams for many sockets on one worker thread and sends them straight from the
 * caller's thread. `start_recvfrom` registers a socket's `Watch` with epoll; the worker then
 * fetches one ready watch at a time, reads a batch into the shared `Inbox` and calls the receiver
 * for each datagram. The mutex guards the list of watches and the one being served, which lets a
 * socket's destructor wait for a running callback. Sockets keep a reference to their queue, so
 * they must be destroyed before it.
 */
#include "framework/base/ioqueue.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "framework/base/descriptor.h"
#include "framework/base/thread.h"

namespace {

/// Expedited forwarding (RFC 3246), the class of telephony, as the type-of-service byte.
constexpr int kVoiceTos = 46 << 2;

constinit std::atomic<pj_activesock_factory> socket_factory = nullptr;

/// Room for the datagrams that one system call reads: a radio delivers them in bursts.
class Inbox {
public:
    // The headers point into this object's own slots, so it must stay where it was built. They are
    // set up once: an IPv4 source always fills `pj_sockaddr_in` exactly, so the length that the
    // kernel writes back is the same.
    Inbox() {
        for (size_t i = 0; i < kSlots; ++i) {
            Slot& slot = slots_[i];
            slot.vector = {slot.bytes.data(), slot.bytes.size()};
            headers_[i].msg_hdr.msg_iov = &slot.vector;
            headers_[i].msg_hdr.msg_iovlen = 1;
            headers_[i].msg_hdr.msg_name = &slot.source;
            headers_[i].msg_hdr.msg_namelen = sizeof slot.source;
        }
    }
    Inbox(const Inbox&) = delete;

    // The spans point into the slots and hold only until the next read, so a receiver must copy
    // what it wants to keep. With 40 datagrams waiting, this takes 16; epoll is level-triggered
    // and reports the socket again for the other 24.
    void read(int fd, const pj_activesock_t::Receiver& receiver) {
        const int count = recvmmsg(fd, headers_.data(), kSlots, 0, nullptr);
        // A failed call gives -1, so the loop below does not run. An empty queue or an interrupted
        // call is not reported.
        if (count < 0 && errno != EAGAIN && errno != EINTR) receiver({}, {}, pj_get_os_error());
        for (int i = 0; i < count; ++i) {
            Slot& slot = slots_[i];
            receiver(std::span(slot.bytes).first(headers_[i].msg_len), slot.source, PJ_SUCCESS);
        }
    }

private:
    static constexpr size_t kSlots = 16;

    struct Slot {
        alignas(std::max_align_t) std::array<uint8_t, pj_activesock_t::kMaxDatagramSize> bytes;
        pj_sockaddr_in source;
        iovec vector;
    };

    std::array<Slot, kSlots> slots_{};
    std::array<mmsghdr, kSlots> headers_{};
};

/// A socket as the queue knows it.
struct Watch {
    Descriptor socket;
    pj_activesock_t::Receiver receiver;
};

}  // namespace

struct pj_ioqueue_t {
public:
    ~pj_ioqueue_t() {
        // There is no thread to stop when `start` failed. Otherwise the worker must be joined
        // here, before the members it uses are destroyed.
        if (!worker_.joinable()) return;
        eventfd_write(stop_.get(), 1);
        worker_.join();
    }

    pj_status_t start(const char* thread_name) {
        if (!epoll_ || !stop_) return pj_get_os_error();
        // The null pointer marks the stop event, by which `work` tells it from a socket.
        if (const pj_status_t status = poll_for_input(stop_, nullptr)) return status;
        return pj_thread_create(
            thread_name, [this] { work(); }, &worker_);
    }

    pj_status_t add(Watch* watch) {
        const std::scoped_lock lock(mutex_);
        // Listed before epoll knows of it, and under the lock, so that an event arriving at once
        // still finds the watch in `serve`. If epoll refuses, the entry stays until `remove`.
        watches_.push_back(watch);
        return poll_for_input(watch->socket, watch);
    }

    // On return the worker no longer uses the watch, which may then be freed. A receiver must not
    // destroy its own socket, because this would wait for the very callback it is in. A watch that
    // was never added passes through without effect.
    void remove(Watch* watch) {
        std::unique_lock lock(mutex_);
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watch->socket.get(), nullptr);
        std::erase(watches_, watch);
        served_.wait(lock, [&] { return serving_ != watch; });
    }

private:
    pj_status_t poll_for_input(const Descriptor& descriptor, Watch* watch) {
        epoll_event event{.events = EPOLLIN, .data = {.ptr = watch}};
        const bool added = epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor.get(), &event) == 0;
        return added ? PJ_SUCCESS : pj_get_os_error();
    }

    void work() {
        for (;;) {
            // The kernel takes ready sockets in turn, so one at a time is fair to all.
            epoll_event event{};
            if (epoll_wait(epoll_.get(), &event, 1, -1) != 1) continue;
            if (!event.data.ptr) return;
            serve(static_cast<Watch*>(event.data.ptr));
        }
    }

    void serve(Watch* watch) {
        std::unique_lock lock(mutex_);
        // The event may have been fetched just before `remove` ran, so the pointer is only
        // compared, not followed, until it is found in the list. Setting `serving_` under the same
        // lock leaves no gap: `remove` either erases the watch first or waits for it.
        const bool closed_meanwhile = std::ranges::find(watches_, watch) == watches_.end();
        if (closed_meanwhile) return;
        serving_ = watch;
        lock.unlock();

        // Runs unlocked, so a receiver can open or close other sockets on this queue without a
        // deadlock.
        inbox_.read(watch->socket.get(), watch->receiver);

        lock.lock();
        serving_ = nullptr;
        served_.notify_all();
    }

    Inbox inbox_;  // the worker's own
    const Descriptor epoll_{epoll_create1(EPOLL_CLOEXEC)};
    const Descriptor stop_{eventfd(0, EFD_CLOEXEC)};
    std::thread worker_;

    std::mutex mutex_;  // guards the rest, and is never held during a callback
    std::condition_variable served_;
    std::vector<Watch*> watches_;
    Watch* serving_ = nullptr;
};

namespace {

class UdpSocket final : public pj_activesock_t {
public:
    UdpSocket(pj_ioqueue_t& ioqueue, Descriptor socket, const pj_sockaddr_in& address)
        : ioqueue_(ioqueue), watch_{std::move(socket)}, address_(address) {}

    // Runs before `watch_` is destroyed, so the descriptor is still open while epoll drops it.
    ~UdpSocket() override { ioqueue_.remove(&watch_); }

    pj_sockaddr_in local_address() const override { return address_; }

    pj_status_t set_voice_qos() override {
        const int result =
            setsockopt(watch_.socket.get(), IPPROTO_IP, IP_TOS, &kVoiceTos, sizeof kVoiceTos);
        return result == 0 ? PJ_SUCCESS : pj_get_os_error();
    }

    pj_status_t start_recvfrom(Receiver receiver) override {
        if (watch_.receiver) return PJ_EINVALIDOP;
        // Stored before `add`, since the worker may call it immediately afterwards. It stays set
        // even if `add` fails, so a second attempt gives PJ_EINVALIDOP.
        watch_.receiver = std::move(receiver);
        return ioqueue_.add(&watch_);
    }

    pj_status_t sendto(std::span<const uint8_t> datagram,
                       const pj_sockaddr_in& destination) override {
        const ssize_t sent =
            ::sendto(watch_.socket.get(), datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        // A full send buffer counts as success: the datagram is dropped, as the network might have
        // done.
        return sent >= 0 || errno == EAGAIN ? PJ_SUCCESS : pj_get_os_error();
    }

private:
    pj_ioqueue_t& ioqueue_;
    Watch watch_;
    const pj_sockaddr_in address_;
};

}  // namespace

pj_status_t pj_ioqueue_create(const char* thread_name, pj_ioqueue_t** ioqueue) {
    auto created = std::make_unique<pj_ioqueue_t>();
    // On failure the half-built queue is deleted here and `*ioqueue` is not written.
    if (const pj_status_t status = created->start(thread_name)) return status;
    *ioqueue = created.release();
    return PJ_SUCCESS;
}

void pj_ioqueue_destroy(pj_ioqueue_t* ioqueue) {
    delete ioqueue;
}

pj_status_t pj_activesock_create_udp(pj_ioqueue_t* ioqueue, const pj_sockaddr_in& address,
                                     std::unique_ptr<pj_activesock_t>* socket) {
    if (const pj_activesock_factory factory = socket_factory) return factory(address, socket);

    // Non-blocking, or one socket without data could hold up the worker, and with it all the
    // others.
    Descriptor opened(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    pj_sockaddr_in bound = address;
    auto* raw = reinterpret_cast<sockaddr*>(&bound);
    socklen_t size = sizeof bound;
    if (!opened || bind(opened.get(), raw, size) != 0) return pj_get_os_error();
    // With port 0 the kernel picks a port at `bind`; this reads it back, so `local_address` gives
    // the real one.
    if (getsockname(opened.get(), raw, &size) != 0) return pj_get_os_error();

    *socket = std::make_unique<UdpSocket>(*ioqueue, std::move(opened), bound);
    return PJ_SUCCESS;
}

void pj_activesock_set_factory(pj_activesock_factory factory) {
    socket_factory = factory;
}
