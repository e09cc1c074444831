/*
 * Times arming and disarming the crash guard around empty work, against the bare system calls made
 * directly. Both are repeated 100 times per timing, and the result is divided by as many.
 */
#include "runtime/crash_guard.h"

#include "bench/support/bench.h"
#include "runtime/fatal_signals.h"

namespace {

constexpr int kRepeats = 100;

// Install and restore seven actions and an alternate stack, and read the signal mask.
void bare_system_calls() {
    static char memory[64 * 1024];
    struct sigaction action {};
    action.sa_handler = [](int) {};
    // Indexed by signal number, so each guarded signal has to be below 32.
    struct sigaction saved[32];
    const stack_t stack{.ss_sp = memory, .ss_size = sizeof memory};
    stack_t previous;
    sigset_t mask;

    for (const int signal : crash_guard_signals) sigaction(signal, &action, &saved[signal]);
    sigaltstack(&stack, &previous);
    // With a null set, nothing is blocked and the current mask is only read.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigaltstack(&previous, nullptr);
    for (const int signal : crash_guard_signals) sigaction(signal, &saved[signal], nullptr);
}

void arm_and_disarm(benchmark::State& state) {
    const auto repeated = [](auto work) {
        return [work] {
            for (int i = 0; i < kRepeats; ++i) work();
        };
    };
    bench::compare(state, "Crash guard, arm and disarm / its system calls", 1.5,
                   repeated([] { guarded(nullptr, [] {}); }), repeated(bare_system_calls),
                   kRepeats);
}
BENCHMARK(arm_and_disarm);

}  // namespace
