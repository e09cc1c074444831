#include "runtime/crash_guard.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>

namespace {

std::atomic<int> libraries_opened_in_a_handler = 0;

bool on_signal_stack() {
    stack_t stack{};
    return sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_ONSTACK) != 0;
}

// The guard's handler takes these signals here, as it does in the JVM, and not a sanitizer's.
constexpr char kSanitizerOptions[] =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:use_sigaltstack=0";

}  // namespace

extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
    return kSanitizerOptions;
}
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_options() {
    return kSanitizerOptions;
}

// Every library that the guard opens comes through here. A handler runs on the signal stack.
extern "C" [[gnu::visibility("default")]] void* dlopen(const char* name, int flags) {
    using Open = void*(const char*, int);
    static Open* const open = reinterpret_cast<Open*>(dlsym(RTLD_NEXT, "dlopen"));
    if (on_signal_stack()) ++libraries_opened_in_a_handler;
    return open(name, flags);
}

namespace {

void fault() {
    void* page = mmap(nullptr, 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

// Deeper than any thread's stack goes.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[1024];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return depth > (1 << 30) ? 0 : recurse(depth + 1) + frame[0];
}

// The signal that the guarded work was stopped by, or 0.
int guarded_signal(void (*work)()) {
    int caught = 0;
    if (crash_guard_arm() == 0) {
        caught = sigsetjmp(crash_guard_jump_buffer(), 1);
        if (caught == 0) work();
    }
    crash_guard_disarm();
    return caught;
}

TEST(CrashGuard, ItsHandlerOpensNoLibraryAndStillUnwinds) {
    int frame_count = 0;
    ASSERT_EQ(crash_guard_arm(), 0);
    if (sigsetjmp(crash_guard_jump_buffer(), 1) == 0) {
        fault();
    } else {
        frame_count = crash_guard_context()->frame_count;
    }
    crash_guard_disarm();

    EXPECT_EQ(libraries_opened_in_a_handler, 0);
    EXPECT_GT(frame_count, 0);
}

// Only the alternate stack has room for the handler then.
TEST(CrashGuard, CatchesAStackOverflow) {
    constexpr size_t kThreadStackBytes = size_t{256} * 1024;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    pthread_t thread;
    const auto overflow = [](void*) -> void* {
        const int caught = guarded_signal([] { recurse(0); });
        return reinterpret_cast<void*>(static_cast<intptr_t>(caught));
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, overflow, nullptr), 0);
    pthread_attr_destroy(&attributes);
    void* caught = nullptr;
    pthread_join(thread, &caught);
    EXPECT_EQ(reinterpret_cast<intptr_t>(caught), SIGSEGV);
}

}  // namespace
