#include "runtime/crash_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/system_library.h"
#include "runtime/crash_report.h"
#include "runtime/fatal_signals.h"
#include "runtime/jni_util.h"

namespace {

// Should anything hang in the handler, the alarm's default action ends the process.
constexpr unsigned kWatchdogSeconds = 30;

// On top of what the kernel needs for a signal frame: the dynamic loader and the unwinder both run
// on this stack.
constexpr size_t kHandlerStackBytes = size_t{64} * 1024;

constinit std::mutex process_lock;
constinit int armed_count = 0;
constinit FatalSignalLayer handlers;

// The key is never deleted: a handler on an unguarded thread may be reading it at any time, and a
// deleted key's number is given out again.
constinit pthread_key_t context_key{};
constinit std::atomic<bool> context_key_exists = false;

// Found by the first arm, under the process lock, and kept for the life of the process. A thread
// reads them in its handler only after its own arm, so the lock has ordered that read.
struct Unwinder {
    platform::UnwindFromSignal* unwind = nullptr;
    platform::AcquireMapList* acquire_maps = nullptr;
    platform::ReleaseMapList* release_maps = nullptr;
};
constinit Unwinder unwinder;
constinit bool unwinder_looked_up = false;

void look_up_unwinder_locked() {
    if (unwinder_looked_up) return;
    unwinder_looked_up = true;
    platform::SystemLibrary library(platform::kBacktraceLibrary);
    const Unwinder found{
        library.find<platform::UnwindFromSignal>("unwind_backtrace_signal_arch"),
        library.find<platform::AcquireMapList>("acquire_my_map_info_list"),
        library.find<platform::ReleaseMapList>("release_my_map_info_list"),
    };
    if (!found.unwind || !found.acquire_maps || !found.release_maps) return;
    library.keep_loaded();
    unwinder = found;
}

int crash_guard_unwind(siginfo_t* info, void* user_context, platform::BacktraceFrame* frames) {
    if (!unwinder.unwind) return -1;
    platform::MapList* maps = unwinder.acquire_maps();
    const ssize_t count =
        unwinder.unwind(info, user_context, maps, frames, 0, CrashGuardContext::kMaxFrames);
    unwinder.release_maps(maps);
    return static_cast<int>(count);
}

[[noreturn]] void crash_guard_jump_back(CrashGuardContext& context, int signal) {
    context.armed = 0;
    stack_t stack;
    if (context.set_alternate_stack && context.set_alternate_stack(nullptr, &stack) == 0) {
        stack.ss_flags &= ~SS_ONSTACK;
        context.set_alternate_stack(&stack, nullptr);
    }
    siglongjmp(context.jump_buffer, signal);
}

// Returns only when the thread is not armed, and the process is to end.
//
// The signal's action stays the guard's through a recovery: it is process-wide, and another armed
// thread may fault at this very moment. A second fault inside this handler still ends the process,
// because the signal is blocked here.
void try_to_recover(int signal, siginfo_t* info, void* user_context) {
    alarm(kWatchdogSeconds);
    if (CrashGuardContext* context = crash_guard_context()) {
        context->signal = signal;
        context->alarm_pending = 1;
        context->info = *info;
        context->user_context =
            user_context ? *static_cast<ucontext_t*>(user_context) : ucontext_t{};
        context->frame_count = 0;
        context->frame_count = crash_guard_unwind(info, user_context, context->frames.data());
        if (context->armed) crash_guard_jump_back(*context, signal);
    }
    reset_signal_action(signal);
}

void crash_guard_call_previous_handler(int signal, siginfo_t* info, void* user_context) {
    handlers.call_previous(signal, info, user_context);
}

[[noreturn]] void crash_guard_on_abort(int signal, siginfo_t* info, void* user_context) {
    try_to_recover(signal, info, user_context);
    crash_guard_call_previous_handler(signal, info, user_context);
    std::abort();
}

[[noreturn]] void crash_guard_on_signal(int signal, siginfo_t* info, void* user_context) {
    crash_guard_call_previous_handler(signal, info, user_context);
    try_to_recover(signal, info, user_context);
    reset_signal_action(SIGABRT);
    std::abort();
}

void on_fatal_signal(int signal, siginfo_t* info, void* user_context) {
    if (signal == SIGABRT) crash_guard_on_abort(signal, info, user_context);
    crash_guard_on_signal(signal, info, user_context);
}

// The count goes up even on failure, since a disarm follows every arm.
bool arm_process() {
    const std::scoped_lock lock(process_lock);
    ++armed_count;
    if (!context_key_exists) context_key_exists = pthread_key_create(&context_key, nullptr) == 0;
    look_up_unwinder_locked();
    return context_key_exists && handlers.install(on_fatal_signal, SA_ONSTACK);
}

void disarm_process() {
    const std::scoped_lock lock(process_lock);
    if (--armed_count == 0) handlers.remove();
}

bool use_alternate_stack(CrashGuardContext& context) {
    // The C library stays loaded whatever becomes of this handle.
    context.set_alternate_stack =
        platform::SystemLibrary("libc.so").find<int(const stack_t*, stack_t*)>("sigaltstack");
    stack_t stack{};
    stack.ss_sp = context.stack.data();
    stack.ss_size = context.stack.size();
    return !context.set_alternate_stack ||
           context.set_alternate_stack(&stack, &context.previous_stack) == 0;
}

// Frees the context, unless the kernel might still deliver a signal onto its stack.
bool release_context(CrashGuardContext* context) {
    if (!context->enclosing && context->set_alternate_stack &&
        context->set_alternate_stack(&context->previous_stack, nullptr) != 0) {
        return false;
    }
    delete context;
    return true;
}

// The outermost guard of a thread brings the alternate stack; a nested one shares it.
bool take_stack(CrashGuardContext& context, const CrashGuardContext* enclosing) {
    if (enclosing) {
        context.stack = enclosing->stack;
        context.set_alternate_stack = enclosing->set_alternate_stack;
        return true;
    }
    const size_t size = kHandlerStackBytes + static_cast<size_t>(SIGSTKSZ);
    context.owned_stack.reset(new (std::nothrow) char[size]);
    if (!context.owned_stack) return false;
    context.stack = {context.owned_stack.get(), size};
    return use_alternate_stack(context);
}

// The thread's key owns the context until `crash_guard_disarm`.
CrashGuardContext* create_context(CrashGuardContext* enclosing) {
    std::unique_ptr<CrashGuardContext> context(new (std::nothrow) CrashGuardContext{});
    if (!context) return nullptr;
    context->enclosing = enclosing;
    if (!take_stack(*context, enclosing)) return nullptr;

    if (pthread_setspecific(context_key, context.get()) != 0) {
        release_context(context.release());
        return nullptr;
    }
    return context.release();
}

}  // namespace

int crash_guard_arm() {
    const bool process_armed = arm_process();
    CrashGuardContext* enclosing = crash_guard_context();
    CrashGuardContext* context = process_armed ? create_context(enclosing) : nullptr;
    if (!context) {
        if (enclosing) ++enclosing->failed_inner_arms;
        return -1;
    }
    context->armed = 1;
    return 0;
}

void crash_guard_disarm() {
    if (CrashGuardContext* context = crash_guard_context()) {
        if (context->failed_inner_arms > 0) {
            --context->failed_inner_arms;
        } else {
            context->armed = 0;
            crash_guard_cancel_alarm();
            pthread_setspecific(context_key, context->enclosing);
            if (!release_context(context)) return;
        }
    }
    disarm_process();
}

CrashGuardContext* crash_guard_context() {
    if (!context_key_exists) return nullptr;
    return static_cast<CrashGuardContext*>(pthread_getspecific(context_key));
}

sigjmp_buf& crash_guard_jump_buffer() {
    return crash_guard_context()->jump_buffer;
}

int crash_guard_cancel_alarm() {
    CrashGuardContext* context = crash_guard_context();
    if (!context || !context->alarm_pending) return -1;
    context->alarm_pending = 0;
    alarm(0);
    return 0;
}

void run_guarded(JNIEnv* env, void (*work)(void*), void* argument) {
    if (crash_guard_arm() == 0) {
        if (sigsetjmp(crash_guard_jump_buffer(), 1) == 0) {
            with_java_exceptions(env, [&] { work(argument); });
            crash_guard_disarm();
            return;
        }
    }
    crash_guard_throw_java_error(env);
    crash_guard_disarm();
}
