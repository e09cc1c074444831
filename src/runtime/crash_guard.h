// The crash guard turns a fatal signal inside a native method into a thrown java.lang.Error.
//
// The first thread to arm installs the handlers and the last to disarm restores what was there,
// under the guard's process lock. A context belongs to its thread and that thread's signal
// handler. A fault on a thread that is not armed still ends the process.
//
// Recovery is a jump: the destructors of the abandoned frames do not run, and locks they held stay
// held. It lets the app report the crash; it does not make the faulting module sound again.
//
// Guards nest, because a guarded method may call back into Java and the app may call another
// guarded method from there. Each has a context of its own; the innermost is the thread's, and a
// fault returns to it. When it ends, the one it ran inside is the thread's again, armed with its
// own jump point.
//
// The handler loads no library: a fault may come while the dynamic loader's or the allocator's
// lock is held. The unwinder's functions are found once, by the first arm.
#pragma once

#include <jni.h>
#include <ucontext.h>

#include <array>
#include <csetjmp>
#include <csignal>
#include <memory>
#include <span>
#include <type_traits>

#include "platform/backtrace_library.h"

struct CrashGuardContext {
    static constexpr size_t kMaxFrames = 32;

    sigjmp_buf jump_buffer;
    volatile sig_atomic_t armed;
    /// The guard of the method that this one runs inside, on the same thread; null for the
    /// outermost. It is the thread's again when this one ends.
    CrashGuardContext* enclosing;
    /// Arms inside this guard that failed. The disarms that follow them leave this guard in place.
    int failed_inner_arms;

    /// The thread's alternate signal stack, where the handler runs: the outermost guard allocates
    /// and registers it, and the guards nested in it share it. After a jump back it holds the
    /// report's text.
    std::span<char> stack;
    std::unique_ptr<char[]> owned_stack;  ///< null in a nested guard
    stack_t previous_stack;
    /// `sigaltstack`, which the oldest phones lack: null there.
    int (*set_alternate_stack)(const stack_t* stack, stack_t* previous);

    int signal;
    siginfo_t info;
    ucontext_t user_context;
    std::array<platform::BacktraceFrame, kMaxFrames> frames;
    int frame_count;  ///< -1 when the platform has no unwinder
    volatile sig_atomic_t alarm_pending;
};

/// 0 when the calling thread is armed, else -1. Follow it with `crash_guard_disarm` either way.
int crash_guard_arm();
void crash_guard_disarm();

/// The calling thread's context; null when it is not inside a guard.
CrashGuardContext* crash_guard_context();
/// Where an armed thread saves its jump point, signal mask included.
sigjmp_buf& crash_guard_jump_buffer();

/// Stops the handler's watchdog: 0, or -1 when this thread's handler did not start it.
int crash_guard_cancel_alarm();

void run_guarded(JNIEnv* env, void (*work)(void*), void* argument);

/// Runs the work of a native method inside the guard, and returns its result. When the work does
/// not complete, for a fatal signal or a C++ exception, the result is zero and a Java throwable is
/// pending.
template <typename Work>
auto guarded(JNIEnv* env, Work work) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        const auto call = [](void* callable) { (*static_cast<Work*>(callable))(); };
        run_guarded(env, call, &work);
    } else {
        Result result{};
        guarded(env, [&] { result = work(); });
        return result;
    }
}
