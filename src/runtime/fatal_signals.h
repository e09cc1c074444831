// The actions of the seven fatal signals, which the crash guard and the video converter's signal
// log both want.
//
// Each of them is a layer. The layer installed last is in force and chains to the action it
// saved. Layers may be removed in any order: one that leaves from underneath hands what it saved
// to the layer above it, so nobody is left chaining to, or restoring, a handler that has gone.
#pragma once

#include <array>
#include <atomic>
#include <csignal>

inline constexpr std::array crash_guard_signals{SIGABRT, SIGILL,  SIGTRAP,  SIGBUS,
                                                SIGFPE,  SIGSEGV, SIGSTKFLT};

/// Define one as a `constinit` global. Any thread may install or remove it; the other methods are
/// for its handler, and are safe there.
class FatalSignalLayer {
public:
    using Handler = void (*)(int signal, siginfo_t* info, void* user_context);

    /// Installs the handler with an empty mask and SA_SIGINFO added to `flags`. Does nothing when
    /// the layer is installed already. On failure no action is changed.
    bool install(Handler handler, int flags);

    /// Does nothing when the layer is not installed.
    void remove();

    /// Calls the handler that this layer displaced. False when there is no function to call,
    /// because the saved action is the default or to ignore the signal.
    bool call_previous(int signal, siginfo_t* info, void* user_context) const;

    /// Gives the signal the action that this layer displaced.
    void give_back(int signal) const;

    /// Whether the action that this layer displaced is to ignore the signal.
    bool previous_ignores(int signal) const;

    /// Whether another layer lies on top of this one. That layer is then the caller of this one's
    /// handler, and decides what becomes of the process once the handler returns.
    bool is_covered() const { return above_ != nullptr; }

private:
    void restore(size_t signal_count) const;

    // Written under the one lock that all layers share; handlers read them without it.
    std::array<struct sigaction, 32> saved_{};
    std::atomic<FatalSignalLayer*> above_ = nullptr;
    FatalSignalLayer* below_ = nullptr;
    bool installed_ = false;
};

/// Gives the signal its default action again. Safe in a handler.
void reset_signal_action(int signal);
