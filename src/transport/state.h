// The transport's insides, and what its files ask of each other.
//
// `list_mutex` guards all that decides where media goes: candidates, pairs and relays. Whoever
// changes the outcome publishes it as one atomic word, the route, and that is all a send reads. On
// the rare occasion when a send has to change something itself, it only tries the lock, and leaves
// the change to the next packet if another thread has it.
//
// Lock order: list_mutex, then socket_mutex or the event queue's. `wt_mutex` and `stream_mutex` are
// taken with none of those held. No lock is held while call control gets an event.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <vector>

#include "framework/base/clock.h"
#include "framework/base/ioqueue.h"
#include "framework/base/pool.h"
#include "framework/base/timer.h"
#include "transport/event_queue.h"
#include "transport/tl_transport_p2p.h"
#include "transport/wire.h"

/// The host candidate's socket, which carries everything: checks, binds and media.
struct tp_p2p_conn {
    /// Null between a reset and the next gathering. It changes only under both `list_mutex` and
    /// `socket_mutex`, so either one keeps it open; a send shares the second.
    std::unique_ptr<pj_activesock_t> socket;
    std::shared_mutex socket_mutex;
};

struct tp_p2p_cand_pair {
    enum State { kWaiting, kInProgress, kFailed, kSucceeded };

    const tp_p2p_cand* local;
    const tp_p2p_cand* remote;
    int32_t priority;
    State state;
    pj_timestamp last_check;
    int attempts;    ///< requests that timed out
    bool triggered;  ///< the peer has checked this pair, so this side's check goes first
    /// A ring of the latest requests. An answered one is struck out, so it cannot be answered
    /// twice.
    std::array<std::optional<tp_p2p::Tid>, 80> tids;
    size_t tid_next;
    pj_timestamp last_rx;
};

struct tp_p2p_relay {
    pj_sockaddr_in address;
    std::optional<pj_time_val> last_bind;  ///< by the wall clock, to set against the relay's
    bool bound;
    pj_timestamp last_rx;
    int32_t latency;  ///< ms, plus the offset between the two clocks, less a bonus per generation
    std::optional<int32_t> peer_latency;
    bool latency_reported;
    int bind_tries;
    tl_call_relay_token token;
    tp_p2p::Tid tid;
    bool answered;  ///< the request of `tid` has had its answer, and takes no other
    bool failed;    ///< given up in a failover, and not to be elected
};

namespace tp_p2p {

using namespace std::chrono_literals;

inline constexpr size_t kMaxCands = TL_CALL_MAX_LIST_ENTRIES;
inline constexpr size_t kMaxRelays = TL_CALL_MAX_LIST_ENTRIES;
inline constexpr int kNone = -1;  ///< in place of an index
inline constexpr pj_timestamp kNever{};

/// A path that has been quiet for this long counts as broken.
inline constexpr auto kSilenceLimit = 5000ms;

/// The index of the first entry that meets the condition, or kNone.
int index_where(const auto& list, auto condition) {
    const auto found = std::ranges::find_if(list, condition);
    return found != list.end() ? static_cast<int>(found - list.begin()) : kNone;
}

/// Where media goes or comes from, in few enough bytes to be read and written at one stroke.
struct alignas(8) Route {
    uint32_t ip = 0;
    uint16_t port = 0;
    int8_t pair = kNone;
    bool relay_active = false;

    pj_sockaddr_in address() const { return pj_sockaddr_in_make(ip, port); }
};
static_assert(std::atomic<Route>::is_always_lock_free);

/// One run of "p2p_thread". A run that is stopped from its own event callback may still be in that
/// callback when the next begins, so each has a timer heap of its own.
struct Worker {
    pj_timer_heap_t timers{100};
    pj_timer_entry step;
};

/// Lines about dropped datagrams. Anyone may send such datagrams, and as many as they like, so each
/// kind is logged the first time and then once in every 500.
class RxFaultLog {
public:
    /// Counts one, and says whether to log it.
    bool is_worth_a_line(RxFault fault) {
        constexpr unsigned kFaultsPerLine = 500;
        auto& count = counts_[static_cast<size_t>(fault)];
        return count.fetch_add(1, std::memory_order_relaxed) % kFaultsPerLine == 0;
    }

private:
    std::array<std::atomic<unsigned>, static_cast<size_t>(RxFault::kCount)> counts_{};
};

/// The peer's check requests that this side has answered lately, and where each came from. Whoever
/// overhears a request can send it again from an address of their own; the answer, and the trust
/// that it brings, is only for the first sender. The peer sends at most one request a step, and
/// none once a pair has succeeded, so this holds more than twelve seconds of its checks.
class AnsweredRequests {
public:
    /// Whether the id was answered before, to another address.
    bool is_replay(const Tid& tid, const pj_sockaddr_in& source) const {
        const Entry* answered = find(tid);
        return answered && answered->source != source;
    }

    void remember(const Tid& tid, const pj_sockaddr_in& source) {
        if (find(tid)) return;
        entries_[next_] = {tid, source};
        next_ = (next_ + 1) % entries_.size();
        used_ = std::min(used_ + 1, entries_.size());
    }

private:
    struct Entry {
        Tid tid;
        pj_sockaddr_in source;
    };

    const Entry* find(const Tid& tid) const {
        const auto used = std::span(entries_).first(used_);
        const auto found = std::ranges::find(used, tid, &Entry::tid);
        return found != used.end() ? &*found : nullptr;
    }

    std::array<Entry, 128> entries_{};
    size_t next_ = 0;
    size_t used_ = 0;
};

/// The receiver of media, as `attach` names it.
struct Stream {
    void* user_data = nullptr;
    pjmedia_transport_rx_cb rtp_cb = nullptr;
    pjmedia_transport_rx_cb rtcp_cb = nullptr;
};

}  // namespace tp_p2p

struct tl_transport_p2p : pjmedia_transport {
    explicit tl_transport_p2p(pj_pool_t* memory);

    /// Owns this very object. Whoever gives events holds a share, so that the callback can destroy
    /// the transport without pulling it from under its caller.
    std::shared_ptr<pj_pool_t> pool;
    std::atomic<bool> destroyed = false;

    // Fixed before any thread starts.
    pjmedia_endpt* endpt = nullptr;
    tp_p2p_event_cb event_cb = nullptr;
    void* event_user_data = nullptr;
    void (*thread_exit_hook)() = nullptr;
    bool is_caller = false;
    bool p2p_enabled = false;
    bool relay_enabled = false;

    // Under list_mutex. The lists have all their room from the start, so entries never move.
    std::mutex list_mutex;
    tp_p2p_conn conn;
    int generation = 0;  ///< resets so far; what is learnt later outranks what was learnt before
    tp_p2p::Key local_key{};
    std::optional<tp_p2p::Key> remote_key;
    std::pmr::vector<tp_p2p_cand> local_cands;
    std::pmr::vector<tp_p2p_cand> remote_cands;
    std::pmr::vector<tp_p2p_cand_pair> pairs;  ///< the host candidate with each remote one, sorted
    tp_p2p::AnsweredRequests answered_requests;
    int active_pair = tp_p2p::kNone;
    std::pmr::vector<tp_p2p_relay> relays;
    int elected_relay = tp_p2p::kNone;
    int32_t elected_rtt = 0;
    pj_sockaddr_in relay_dest{};
    bool udp_relay_active = false;
    bool stun_port_fallback = false;
    bool binds_failed_posted = false;

    // Written under list_mutex, read without it.
    std::atomic<tp_p2p::Route> route;
    std::atomic<pj_timestamp> active_pair_last_rx;
    std::atomic<tp_p2p::Route> remote_src;
    std::atomic<pj_timestamp> last_failover;

    // Shared without a lock.
    std::atomic<bool> media_started = false;
    std::atomic<bool> encode_paused = false;
    std::atomic<bool> decode_paused = false;
    std::atomic<unsigned> tx_loss_pct = 0;
    std::atomic<unsigned> rx_loss_pct = 0;
    std::atomic<unsigned> resend_pct = 0;
    std::atomic<tp_p2p::Route> remote_dest;
    std::atomic<uint64_t> tx_bytes = 0;
    std::atomic<pj_timestamp> last_tx_log;
    std::atomic<pj_timestamp> last_rx;
    std::atomic<bool> rx_active = false;  ///< changes only while the event queue is held
    tp_p2p::RxFaultLog rx_faults;

    pj_timestamp last_tick;  ///< the receiving thread's own

    std::mutex stream_mutex;  ///< held during the stream's callbacks
    tp_p2p::Stream stream;

    tp_p2p::EventQueue events;

    std::mutex wt_mutex;                     ///< never held while waiting for the worker
    std::shared_ptr<tp_p2p::Worker> worker;  ///< null while none runs
    std::thread worker_thread;
};

namespace tp_p2p {

// transport.cpp

/// Makes a change of the active pair or of the relay in use known to the send path.
void publish_route_locked(tl_transport_p2p& tp);

/// Calls the event callback here and now. The caller holds no lock, and a share of the pool.
void give_event(const tl_transport_p2p& tp, const tp_p2p_cbq_entry& event);

// candidates.cpp

/// The new candidate, or null when the list has one with this IP address. A full list makes room as
/// the remote one does; null when it cannot.
const tp_p2p_cand* add_local_candidate_locked(tl_transport_p2p& tp, const pj_sockaddr_in& address,
                                              tp_p2p_conn* conn);
pj_status_t add_remote_cands_locked(tl_transport_p2p& tp, std::span<const tp_p2p_cand> cands);
int find_pair_locked(const tl_transport_p2p& tp, const pj_sockaddr_in& remote);

/// Takes the active pair out of use, into `state`, and turns to the best one that is left.
void retire_active_pair_locked(tl_transport_p2p& tp, tp_p2p_cand_pair::State state);

// checks.cpp

void run_checks_locked(tl_transport_p2p& tp, pj_timestamp now);
/// Whether the message was the peer's: signed with its key, and a request from where the peer sent
/// it or the answer to a request of this side's.
bool handle_check_msg_locked(tl_transport_p2p& tp, std::span<const uint8_t> datagram,
                             const pj_sockaddr_in& source);

// relays.cpp

int find_relay_locked(const tl_transport_p2p& tp, const pj_sockaddr_in& address);

/// Sends the binds that are due. True once, when the last of them has gone out with none answered.
[[nodiscard]] bool relay_upkeep_locked(tl_transport_p2p& tp);
void handle_relay_msg_locked(tl_transport_p2p& tp, int index, std::span<const uint8_t> datagram);

/// Binds to the relay anew when it may have forgotten this side. Takes kNone too.
void rebind_if_silent_locked(tl_transport_p2p& tp, int index);

/// Called side: gives up the elected relay and elects another, if there is one.
void fail_over_locked(tl_transport_p2p& tp);

// send.cpp

pj_status_t send_rtp(tl_transport_p2p& tp, std::span<const uint8_t> packet);

/// True for `percentage` calls in a hundred.
bool by_chance(unsigned percentage);

// receive.cpp

void on_rx_udp(tl_transport_p2p& tp, std::span<uint8_t> datagram, const pj_sockaddr_in& source,
               pj_status_t status);

/// Queues RX_STARTED or RX_STOPPED when media has begun or ceased to arrive.
void check_rx_traffic(tl_transport_p2p& tp, pj_timestamp now);

/// The time since media last arrived, if that is a hiccup worth a log line.
std::optional<uint32_t> notable_rx_gap_ms(const tl_transport_p2p& tp, pj_timestamp now);

// worker.cpp

pj_status_t start_thread(tl_transport_p2p& tp);
void stop_worker_thread_and_timer(tl_transport_p2p& tp);

}  // namespace tp_p2p
