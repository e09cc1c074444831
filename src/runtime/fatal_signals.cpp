#include "runtime/fatal_signals.h"

#include <mutex>
#include <span>

namespace {

constinit std::mutex layers_lock;
constinit FatalSignalLayer* top_layer = nullptr;

}  // namespace

bool FatalSignalLayer::install(Handler handler, int flags) {
    const std::scoped_lock lock(layers_lock);
    if (installed_) return true;
    above_ = nullptr;

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = flags | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t done = 0; done < crash_guard_signals.size(); ++done) {
        const int signal = crash_guard_signals[done];
        if (sigaction(signal, &action, &saved_[signal]) != 0) {
            restore(done);
            return false;
        }
    }

    below_ = top_layer;
    if (below_) below_->above_ = this;
    top_layer = this;
    installed_ = true;
    return true;
}

void FatalSignalLayer::remove() {
    const std::scoped_lock lock(layers_lock);
    if (!installed_) return;

    // `above_` stays as it is, for a handler that another thread may be running now.
    FatalSignalLayer* above = above_;
    if (above) {
        above->saved_ = saved_;
        above->below_ = below_;
    } else {
        restore(crash_guard_signals.size());
        top_layer = below_;
    }
    if (below_) below_->above_ = above;
    installed_ = false;
}

void FatalSignalLayer::restore(size_t signal_count) const {
    for (const int signal : std::span(crash_guard_signals).first(signal_count)) {
        sigaction(signal, &saved_[signal], nullptr);
    }
}

bool FatalSignalLayer::call_previous(int signal, siginfo_t* info, void* user_context) const {
    if (static_cast<size_t>(signal) >= saved_.size()) return false;
    const struct sigaction previous = saved_[signal];
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return false;

    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, user_context);
    } else {
        previous.sa_handler(signal);
    }
    return true;
}

void FatalSignalLayer::give_back(int signal) const {
    if (static_cast<size_t>(signal) < saved_.size()) sigaction(signal, &saved_[signal], nullptr);
}

bool FatalSignalLayer::previous_ignores(int signal) const {
    return static_cast<size_t>(signal) < saved_.size() && saved_[signal].sa_handler == SIG_IGN;
}

void reset_signal_action(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
}
