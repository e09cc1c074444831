// "p2p_thread": every 100 ms it sends the checks and binds that are due and gives the queued
// events.

#include "framework/base/log.h"
#include "framework/base/thread.h"
#include "transport/state.h"

namespace tp_p2p {
namespace {

constexpr auto kStepInterval = 100ms;

pj_status_t schedule_step(Worker& worker, pj_timestamp due) {
    const pj_status_t status = worker.timers.schedule(worker.step, due);
    if (status != PJ_SUCCESS) pj_log(1, kSender, "pj_timer_heap_schedule error: %d", status);
    return status;
}

/// Steps keep their beat however long each takes, but those that were missed are not made up for.
pj_timestamp next_step_after(pj_timestamp previous) {
    const pj_timestamp now = pj_get_timestamp();
    return (previous + kStepInterval > now ? previous : now) + kStepInterval;
}

void timer_step(tl_transport_p2p& tp, Worker& worker) {
    std::unique_lock lock(tp.list_mutex);
    run_checks_locked(tp, pj_get_timestamp());
    const bool binds_failed = relay_upkeep_locked(tp);
    lock.unlock();

    if (binds_failed) give_event(tp, TP_P2P_EVENT_RELAY_BINDS_FAILED);
    // What a stop leaves in the queue is the next worker's to give.
    while (!worker.timers.stopped()) {
        const std::optional<tp_p2p_cbq_entry> event = tp.events.take();
        if (!event) break;
        give_event(tp, *event);
    }
    schedule_step(worker, next_step_after(worker.step.due));
}

void p2p_worker_thread(const tl_transport_p2p& tp, Worker& worker) {
    pj_log(4, kSender, "p2p_worker_thread enter");
    worker.timers.run();
    pj_log(4, kSender, "p2p_worker_thread exit");
    if (tp.thread_exit_hook) tp.thread_exit_hook();
}

/// Stops the worker that runs, if any, and waits for it unless it is the calling thread. Says
/// whether it waited: meanwhile the worker's event callback may have started the next one.
bool stop_and_join_worker(tl_transport_p2p& tp) {
    std::unique_lock lock(tp.wt_mutex);
    if (const auto worker = std::move(tp.worker)) worker->timers.stop();
    std::thread thread = std::move(tp.worker_thread);
    lock.unlock();

    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return false;
    }
    if (!thread.joinable()) return false;
    thread.join();
    return true;
}

}  // namespace

pj_status_t start_thread(tl_transport_p2p& tp) {
    const std::scoped_lock lock(tp.wt_mutex);
    if (tp.worker) return PJ_SUCCESS;
    pj_log(4, kSender, "Starting transport worker thread");

    const auto worker = std::make_shared<Worker>();
    worker->step.callback = [&tp, &self = *worker] { timer_step(tp, self); };
    if (const pj_status_t status = schedule_step(*worker, pj_get_timestamp() + kStepInterval)) {
        return status;
    }
    const auto body = [&tp, worker, share = tp.pool] { p2p_worker_thread(tp, *worker); };
    if (const pj_status_t status = pj_thread_create("p2p_thread", body, &tp.worker_thread)) {
        pj_log(1, kSender, "pj_thread_create error");
        return status;
    }
    tp.worker = worker;
    pj_log(4, kSender, "Starting transport worker thread: done");
    return PJ_SUCCESS;
}

void stop_worker_thread_and_timer(tl_transport_p2p& tp) {
    pj_log(4, kSender, "stop_worker_thread_and_timer enter");
    while (stop_and_join_worker(tp)) {
    }
    pj_log(4, kSender, "stop_worker_thread_and_timer exit");
}

}  // namespace tp_p2p
