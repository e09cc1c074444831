// Gives an OpenSL ES back-end what the platform's own stop does not: the certainty that the owner's
// callback has ended and will not be called again, and a way to tell a completion of the running
// start from one of an earlier start that was already on its way when that one stopped.
//
// A completion tells nothing but the context that its callback was registered with, and one that
// the platform took up just before a stop still comes after it, possibly after the next start. So
// every run registers the callback anew, with a ticket of its own; a completion that brings an
// earlier run's ticket does nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tl_audio {

class CallbackGate {
public:
    /// The context of one run's callback.
    struct Ticket {
        void* owner;
        uint64_t run;
    };

    using Hold = std::unique_lock<std::recursive_mutex>;

    /// Each completion holds the gate for its whole length, the owner's callback included.
    [[nodiscard]] Hold hold() { return Hold(mutex_); }

    /// With the platform stopped: the ticket to register the callback with for the next run, which
    /// is the current one from now on, and closed until `open`.
    const Ticket* next_run(void* owner) {
        const Hold held = hold();
        // The platform calls a queue's callback once at a time and in order, so no completion of a
        // run before the newest that has come can follow any more.
        const uint64_t newest_come = newest_come_;
        while (!tickets_.empty() && tickets_.front().run < newest_come) tickets_.pop_front();
        open_ = false;
        current_ = tickets_.emplace_back(Ticket{owner, ++last_run_}).run;
        return &tickets_.back();
    }

    void open() { open_ = true; }
    bool is_open() const { return open_; }

    /// Under the hold: whether a completion with this ticket belongs to the current run.
    bool is_current(const Ticket& ticket) {
        newest_come_ = std::max<uint64_t>(newest_come_, ticket.run);
        return ticket.run == current_;
    }

    /// Under the hold: no completion belongs to a run any more until the next one.
    void end_run() {
        open_ = false;
        current_ = 0;
    }

    /// Waits for a running completion, unless that is the caller, and returns holding the gate.
    [[nodiscard]] Hold close() {
        // Before the wait, which completions that follow each other closely could drag out.
        open_ = false;
        return hold();
    }

    /// Under the hold: lets completions in until the condition holds, or the time is up.
    bool wait_for(Hold& held, std::chrono::milliseconds most, auto condition) {
        return changed_.wait_for(held, most, condition);
    }
    void notify() { changed_.notify_all(); }

private:
    std::recursive_mutex mutex_;  // guards all that is not atomic
    std::condition_variable_any changed_;
    std::atomic<bool> open_ = false;
    uint64_t last_run_ = 0;
    uint64_t current_ = 0;  ///< 0 between runs
    uint64_t newest_come_ = 0;
    /// Of the runs whose completions may still come, in order.
    std::deque<Ticket> tickets_;
};

}  // namespace tl_audio
