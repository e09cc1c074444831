// The api-mutex, under which the call changes, and the scopes that say how a thread stands to it.
//
// It is recursive, and more than a plain mutex for one reason. The transport's worker needs it to
// move the call on, while a command that holds it may have to wait for the worker to end. Such a
// command lends the mutex to the worker for as long as it waits.
#pragma once

namespace tl_call {

/// Takes the mutex for a command, unless this thread cannot carry one out now.
[[nodiscard]] bool tl_call_api_lock();
void tl_call_api_unlock();

/// Sets a variable for the length of a scope.
template <typename T>
class [[nodiscard]] ScopedValue {
public:
    ScopedValue(T& variable, T value) : variable_(variable), before_(variable) { variable = value; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue() { variable_ = before_; }

private:
    T& variable_;
    const T before_;
};

/// Refuses this thread's commands: it is one that they would wait for, or in the middle of a step.
ScopedValue<bool> bar_commands();

/// Marks the handling of a transport event. Unless a command caused it, this thread is the worker.
ScopedValue<bool> enter_transport_event();

/// Holds the mutex for a transport event. Unlike a command, this always gets it.
class [[nodiscard]] TransportTurn {
public:
    TransportTurn();
    TransportTurn(const TransportTurn&) = delete;
    TransportTurn& operator=(const TransportTurn&) = delete;
    ~TransportTurn();
};

/// Surrounds an event or signaling callback. The worker lets go of the mutex for it, so that a slow
/// client never holds up the commands of its own other threads.
class [[nodiscard]] ClientCallback {
public:
    ClientCallback();
    ClientCallback(const ClientCallback&) = delete;
    ClientCallback& operator=(const ClientCallback&) = delete;
    ~ClientCallback();

private:
    const bool let_go_;
};

/// Surrounds a command's wait for the worker to end. The worker can finish its turn meanwhile, but
/// its callbacks' commands are refused; every other thread keeps waiting.
class [[nodiscard]] LoanToWorker {
public:
    LoanToWorker();
    LoanToWorker(const LoanToWorker&) = delete;
    LoanToWorker& operator=(const LoanToWorker&) = delete;
    ~LoanToWorker();
};

}  // namespace tl_call
