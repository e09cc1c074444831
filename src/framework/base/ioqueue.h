// UDP sockets, and the I/O queue whose one worker thread receives for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "framework/base/address.h"
#include "framework/base/status.h"

struct pj_ioqueue_t;

/// Makes a queue and starts its worker, under the given name.
pj_status_t pj_ioqueue_create(const char* thread_name, pj_ioqueue_t** ioqueue);

/// Ends the worker and frees the queue, whose sockets must be closed. Takes null too.
void pj_ioqueue_destroy(pj_ioqueue_t* ioqueue);

/// A bound UDP socket. Destroying it closes it: that waits for a callback that is running, and no
/// callback follows. So it must not be destroyed from its callback, or under a lock that it takes.
class pj_activesock_t {
public:
    /// Longer datagrams arrive cut to this length.
    static constexpr size_t kMaxDatagramSize = 1024;

    /// Gets each datagram, or a failed read's status, on the queue's worker. The bytes are the
    /// callback's to change until it returns, and are aligned for any type.
    using Receiver = std::function<void(std::span<uint8_t> datagram, const pj_sockaddr_in& source,
                                        pj_status_t status)>;

    virtual ~pj_activesock_t() = default;

    virtual pj_sockaddr_in local_address() const = 0;

    /// Asks the network to treat what is sent as voice.
    virtual pj_status_t set_voice_qos() = 0;

    /// Once for each socket.
    virtual pj_status_t start_recvfrom(Receiver receiver) = 0;

    /// From any thread. It neither waits nor allocates: what the kernel has no room for is lost, as
    /// it could be anywhere on its way.
    virtual pj_status_t sendto(std::span<const uint8_t> datagram,
                               const pj_sockaddr_in& destination) = 0;
};

/// Opens a socket bound to `address`; port 0 takes any that is free.
pj_status_t pj_activesock_create_udp(pj_ioqueue_t* ioqueue, const pj_sockaddr_in& address,
                                     std::unique_ptr<pj_activesock_t>* socket);

/// The seam for tests and fuzzers: while a factory is set it makes every socket, and the system is
/// asked for none. Null brings the real ones back.
using pj_activesock_factory = pj_status_t (*)(const pj_sockaddr_in& address,
                                              std::unique_ptr<pj_activesock_t>* socket);
void pj_activesock_set_factory(pj_activesock_factory factory);
