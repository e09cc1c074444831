// Candidates, the pairs that they form, and the choice of the pair that carries the media.

#include <algorithm>

#include "framework/base/log.h"
#include "transport/state.h"

using namespace tp_p2p;

namespace {

constexpr uint32_t kSlowLookupMs = 500;

int32_t pair_priority(const tp_p2p_cand& local, const tp_p2p_cand& remote) {
    const auto [low, high] = std::minmax(local.priority, remote.priority);
    return high + 256 * low;
}

/// Only a candidate with a socket can send, so only that one is paired.
void form_pair_locked(tl_transport_p2p& tp, const tp_p2p_cand& local, const tp_p2p_cand& remote) {
    if (!local.has_socket) return;
    tp.pairs.push_back({&local, &remote, pair_priority(local, remote)});
}

/// Without a pair that has succeeded, the active one stays what it is.
void choose_active_pair_locked(tl_transport_p2p& tp) {
    const auto best =
        std::ranges::find(tp.pairs, tp_p2p_cand_pair::kSucceeded, &tp_p2p_cand_pair::state);
    if (best != tp.pairs.end()) {
        tp.active_pair = static_cast<int>(best - tp.pairs.begin());
        pj_log(4, kSender, "Highest priority cand pair idx: %d (after sort)", tp.active_pair);
    }
    publish_route_locked(tp);
}

void sort_pairs_locked(tl_transport_p2p& tp) {
    const tp_p2p_cand* active = tp.active_pair != kNone ? tp.pairs[tp.active_pair].remote : nullptr;
    for (auto first = tp.pairs.begin(); first != tp.pairs.end(); ++first) {
        for (auto later = first + 1; later != tp.pairs.end(); ++later) {
            if (later->priority > first->priority) std::iter_swap(first, later);
        }
    }
    if (active) tp.active_pair = find_pair_locked(tp, active->address);

    pj_log(4, kSender, "Candidate pair checklist (sorted):");
    for (int index = 0; const tp_p2p_cand_pair& pair : tp.pairs) {
        pj_log(4, kSender, "%d: Local: %s, Remote: %s, priority: 0x%x", index++,
               AddressText(pair.local->address).c_str(), AddressText(pair.remote->address).c_str(),
               pair.priority);
    }
    choose_active_pair_locked(tp);
}

void update_priority_locked(tl_transport_p2p& tp, tp_p2p_cand& remote, int32_t priority) {
    remote.priority = priority;
    const int index = find_pair_locked(tp, remote.address);
    if (index == kNone) return;

    tp_p2p_cand_pair& pair = tp.pairs[index];
    const int32_t before = std::exchange(pair.priority, pair_priority(*pair.local, remote));
    pj_log(4, kSender, "Updated priority of cand pair %d, %d -> %d", index, before, pair.priority);
}

/// A pair that has succeeded and has not gone quiet since: the path that it stands for works.
bool works(const tp_p2p_cand_pair& pair, pj_timestamp now) {
    return pair.state == tp_p2p_cand_pair::kSucceeded && now - pair.last_rx < kSilenceLimit;
}

/// Whether the candidate may give way to a new one: the host candidate never does, as all sends go
/// through its socket, and nor does one on a path that works.
bool is_replaceable(const tl_transport_p2p& tp, const tp_p2p_cand& cand, pj_timestamp now) {
    const auto uses = [&](const tp_p2p_cand_pair& pair) {
        return pair.local == &cand || pair.remote == &cand;
    };
    return !cand.has_socket && std::ranges::none_of(tp.pairs, [&](auto& pair) {
        return uses(pair) && works(pair, now);
    });
}

/// Forgets the candidate and its pairs. The later ones of its list move up, and their pairs with
/// them.
void forget_candidate_locked(tl_transport_p2p& tp, std::pmr::vector<tp_p2p_cand>& list,
                             size_t index) {
    const tp_p2p_cand* gone = &list[index];
    const tp_p2p_cand* active = tp.active_pair != kNone ? tp.pairs[tp.active_pair].remote : nullptr;
    const std::optional<pj_sockaddr_in> active_address =
        active && active != gone ? std::optional(active->address) : std::nullopt;

    std::erase_if(tp.pairs, [&](auto& pair) { return pair.local == gone || pair.remote == gone; });
    const tp_p2p_cand* kept = list.data();
    for (tp_p2p_cand_pair& pair : tp.pairs) {
        const tp_p2p_cand*& in_list = &list == &tp.remote_cands ? pair.remote : pair.local;
        if (in_list - kept > static_cast<ptrdiff_t>(index)) --in_list;
    }
    pj_log(4, kSender, "Forgetting candidate %s", AddressText(gone->address).c_str());
    list.erase(list.begin() + static_cast<ptrdiff_t>(index));

    tp.active_pair = active_address ? find_pair_locked(tp, *active_address) : kNone;
    publish_route_locked(tp);
}

/// The oldest candidate of a list that may give way to a new one, if any.
std::optional<size_t> oldest_replaceable(const tl_transport_p2p& tp,
                                         const std::pmr::vector<tp_p2p_cand>& list,
                                         pj_timestamp now) {
    const int index = index_where(list, [&](auto& cand) { return is_replaceable(tp, cand, now); });
    return index != kNone ? std::optional<size_t>(index) : std::nullopt;
}

/// Makes room for one more candidate, and says whether there is room.
bool make_room_locked(tl_transport_p2p& tp, std::pmr::vector<tp_p2p_cand>& list) {
    if (list.size() < kMaxCands) return true;
    const auto oldest = oldest_replaceable(tp, list, pj_get_timestamp());
    if (oldest) forget_candidate_locked(tp, list, *oldest);
    return oldest.has_value();
}

/// How many of the candidates are new to the list, a repeated one counted once.
size_t count_new(const std::pmr::vector<tp_p2p_cand>& list, std::span<const tp_p2p_cand> cands) {
    const auto is_known = [](const auto& known, const tp_p2p_cand& cand) {
        return std::ranges::find(known, cand.address, &tp_p2p_cand::address) != known.end();
    };
    size_t count = 0;
    for (size_t index = 0; index < cands.size(); ++index) {
        if (!is_known(list, cands[index]) && !is_known(cands.first(index), cands[index])) ++count;
    }
    return count;
}

/// Whether that changed anything.
bool add_remote_candidate_locked(tl_transport_p2p& tp, const tp_p2p_cand& cand) {
    const auto known = std::ranges::find(tp.remote_cands, cand.address, &tp_p2p_cand::address);
    if (known == tp.remote_cands.end()) {
        // The caller has counted the room; the list must never grow beyond it, or entries move.
        if (!make_room_locked(tp, tp.remote_cands)) return false;
        tp.remote_cands.push_back({cand.address, cand.priority});
        for (const auto& local : tp.local_cands)
            form_pair_locked(tp, local, tp.remote_cands.back());
        return true;
    }
    if (known->priority == cand.priority) {
        pj_log(4, kSender, "Skipping duplicate remote candidate");
        return false;
    }
    update_priority_locked(tp, *known, cand.priority);
    return true;
}

pj_status_t find_host_address(pj_sockaddr_in* address) {
    const pj_timestamp start = pj_get_timestamp();
    if (const pj_status_t status = pj_gethostip(address)) {
        pj_log(1, kSender, "Error getting default host IP");
        pj_log(1, kSender, "Local candidate allocation failed");
        return status;
    }
    const uint32_t took_ms = pj_elapsed_msec(start, pj_get_timestamp());
    if (took_ms > kSlowLookupMs) pj_log(2, kSender, "pj_gethostip took %ums", took_ms);
    return PJ_SUCCESS;
}

pj_status_t open_host_socket(tl_transport_p2p& tp, const pj_sockaddr_in& address,
                             std::unique_ptr<pj_activesock_t>& socket) {
    pj_ioqueue_t* ioqueue = pjmedia_endpt_get_ioqueue(tp.endpt);
    if (const pj_status_t status = pj_activesock_create_udp(ioqueue, address, &socket))
        return status;
    if (const pj_status_t status = socket->set_voice_qos()) {
        pj_log(2, kSender, "Warning: qos setting failed: %d", status);
    }
    return socket->start_recvfrom(std::bind_front(on_rx_udp, std::ref(tp)));
}

bool is_null(const tl_transport_p2p* tp) {
    if (!tp) pj_log(1, kSender, "Error: null transport");
    return !tp;
}

pj_status_t copy_cands(tl_transport_p2p* tp, std::pmr::vector<tp_p2p_cand> tl_transport_p2p::*list,
                       tp_p2p_cand_list* copies) {
    if (is_null(tp)) return PJ_EINVAL;
    const std::scoped_lock lock(tp->list_mutex);
    *copies = {};
    for (const tp_p2p_cand& cand : tp->*list) copies->add(cand);
    return PJ_SUCCESS;
}

}  // namespace

int tp_p2p::find_pair_locked(const tl_transport_p2p& tp, const pj_sockaddr_in& remote) {
    return index_where(tp.pairs, [&](auto& pair) { return pair.remote->address == remote; });
}

void tp_p2p::retire_active_pair_locked(tl_transport_p2p& tp, tp_p2p_cand_pair::State state) {
    tp.pairs[std::exchange(tp.active_pair, kNone)].state = state;
    choose_active_pair_locked(tp);
}

const tp_p2p_cand* tp_p2p::add_local_candidate_locked(tl_transport_p2p& tp,
                                                      const pj_sockaddr_in& address,
                                                      tp_p2p_conn* conn) {
    const auto same_ip = [&](auto& cand) { return cand.address.sin_addr == address.sin_addr; };
    if (std::ranges::any_of(tp.local_cands, same_ip)) return nullptr;
    if (!make_room_locked(tp, tp.local_cands)) {
        pj_log(1, kSender, "Error: Too many candidates: %zu, not adding", tp.local_cands.size());
        return nullptr;
    }

    const bool is_host = conn != nullptr;
    tp.local_cands.push_back({address, 2 * tp.generation + (is_host ? 2 : 1), is_host, conn});
    const tp_p2p_cand& added = tp.local_cands.back();
    for (const tp_p2p_cand& remote : tp.remote_cands) form_pair_locked(tp, added, remote);
    if (is_host && !tp.pairs.empty()) sort_pairs_locked(tp);

    pj_log(4, kSender, "Local candidate addr: %s, prio: %d\n", AddressText(address).c_str(),
           added.priority);
    pj_log(4, kSender, "Local candidate count: %zu", tp.local_cands.size());
    return &added;
}

pj_status_t tp_p2p::add_remote_cands_locked(tl_transport_p2p& tp,
                                            std::span<const tp_p2p_cand> cands) {
    // Each network change of the peer brings new candidates, and its old ones are dead by then.
    const pj_timestamp now = pj_get_timestamp();
    const size_t replaceable = std::ranges::count_if(
        tp.remote_cands, [&](auto& cand) { return is_replaceable(tp, cand, now); });
    const size_t total = tp.remote_cands.size() + count_new(tp.remote_cands, cands);
    if (total > kMaxCands + replaceable) {
        pj_log(1, kSender, "Error: Too many candidates: %zu, ignore", total);
        return PJ_ETOOMANY;
    }
    bool changed = false;
    for (const tp_p2p_cand& cand : cands) changed |= add_remote_candidate_locked(tp, cand);
    if (changed) sort_pairs_locked(tp);

    pj_log(4, kSender, "Remote candidate count now: %zu", tp.remote_cands.size());
    return PJ_SUCCESS;
}

pj_status_t gather_host_candidates(tl_transport_p2p* tp) {
    const pj_timestamp start = pj_get_timestamp();
    pj_sockaddr_in address{};
    if (const pj_status_t status = find_host_address(&address)) return status;

    std::unique_ptr<pj_activesock_t> socket;  // before the lock: it must not be closed under it
    if (const pj_status_t status = open_host_socket(*tp, address, socket)) {
        pj_log(1, kSender, "pj_activesock_create_udp_qos error: %d\n", status);
        return status;
    }

    const std::scoped_lock lock(tp->list_mutex);
    if (tp->conn.socket) return PJ_EINVALIDOP;
    add_local_candidate_locked(*tp, socket->local_address(), &tp->conn);
    {
        const std::scoped_lock no_sends(tp->conn.socket_mutex);
        tp->conn.socket = std::move(socket);
    }
    pj_log(4, kSender, "get_local_candidates took %ums",
           pj_elapsed_msec(start, pj_get_timestamp()));
    return PJ_SUCCESS;
}

pj_status_t tl_transport_p2p_get_local_cands(tl_transport_p2p* tp, tp_p2p_cand_list* cands) {
    return copy_cands(tp, &tl_transport_p2p::local_cands, cands);
}

pj_status_t tl_transport_p2p_get_remote_cands(tl_transport_p2p* tp, tp_p2p_cand_list* cands) {
    return copy_cands(tp, &tl_transport_p2p::remote_cands, cands);
}

pj_status_t tl_transport_p2p_add_remote_cands(tl_transport_p2p* tp,
                                              std::span<const tp_p2p_cand> cands) {
    if (is_null(tp)) return PJ_EINVAL;
    if (cands.empty()) {
        pj_log(1, kSender, "Error: Invalid candidate count: %zu", cands.size());
        return PJ_EINVAL;
    }
    const std::scoped_lock lock(tp->list_mutex);
    return add_remote_cands_locked(*tp, cands);
}
