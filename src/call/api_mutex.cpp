/*
 * Builds a recursive lock from two flags and a condition variable, so that a holder can lend it
 * out and take it back. Depth and role are thread-local; the shared flags change only at a
 * thread's first and last hold and around a loan. A loan leaves the lender's own count as it is.
 */
#include "call/api_mutex.h"

#include <condition_variable>
#include <mutex>

#include "call/immortal.h"

namespace tl_call {
namespace {

/// Call control itself nests three deep at most.
constexpr int kMaxNesting = 8;

struct ApiMutex {
    std::mutex mutex;  ///< guards the two flags
    std::condition_variable changed;
    bool held = false;
    bool lent = false;
};

struct Standing {
    int holds;
    bool is_worker;
    bool commands_barred;
    bool in_worker_turn;  ///< the one hold is the worker's own, not a command's
};

constinit thread_local Standing t_thread{};

enum class Purpose { command, transport_event };

bool acquire(Purpose purpose) {
    if (t_thread.holds == 0) {
        auto& api = immortal<ApiMutex>();
        const auto refused = [&] {
            return api.lent && t_thread.is_worker && purpose == Purpose::command;
        };
        const auto available = [&] { return !api.held && (!api.lent || t_thread.is_worker); };

        std::unique_lock lock{api.mutex};
        // A worker that is already waiting for a command when the loan begins is woken and
        // refused. Otherwise it would wait for a lender that is waiting for it.
        api.changed.wait(lock, [&] { return refused() || available(); });
        if (refused()) return false;
        api.held = true;
    }
    ++t_thread.holds;
    return true;
}

void release() {
    if (--t_thread.holds > 0) return;
    auto& api = immortal<ApiMutex>();
    const std::lock_guard lock{api.mutex};
    api.held = false;
    // The waiters have different conditions, so waking just one could pick a thread that still
    // cannot go on.
    api.changed.notify_all();
}

void begin_turn() {
    // Must be read before `acquire` raises the count. An event inside a command finds a hold and
    // leaves this false, so `ClientCallback` keeps the command's mutex.
    t_thread.in_worker_turn = t_thread.holds == 0;
    acquire(Purpose::transport_event);
}

void end_turn() {
    t_thread.in_worker_turn = false;
    release();
}

}  // namespace

bool tl_call_api_lock() {
    return !t_thread.commands_barred && t_thread.holds < kMaxNesting && acquire(Purpose::command);
}

void tl_call_api_unlock() {
    release();
}

ScopedValue<bool> bar_commands() {
    return {t_thread.commands_barred, true};
}

ScopedValue<bool> enter_transport_event() {
    // The old value counts too, because inside the worker's own turn the number of holds is no
    // longer 0.
    return {t_thread.is_worker, t_thread.is_worker || t_thread.holds == 0};
}

TransportTurn::TransportTurn() {
    begin_turn();
}

TransportTurn::~TransportTurn() {
    end_turn();
}

ClientCallback::ClientCallback() : let_go_(t_thread.in_worker_turn) {
    if (let_go_) end_turn();
}

ClientCallback::~ClientCallback() {
    if (let_go_) begin_turn();
}

LoanToWorker::LoanToWorker() {
    auto& api = immortal<ApiMutex>();
    const std::lock_guard lock{api.mutex};
    api.held = false;
    api.lent = true;
    api.changed.notify_all();
}

LoanToWorker::~LoanToWorker() {
    auto& api = immortal<ApiMutex>();
    std::unique_lock lock{api.mutex};
    // A turn that the worker has begun must finish before the command goes on. Nobody needs waking
    // afterwards, since the mutex is held again.
    api.changed.wait(lock, [&] { return !api.held; });
    api.held = true;
    api.lent = false;
}

}  // namespace tl_call
