// The native side of Probe.java: a library with its own copy of runtime/, that crashes on request.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/crash_guard.h"
#include "runtime/fatal_signals.h"
#include "runtime/jni_util.h"
#include "runtime/log.h"

#define PROBE(type, name) extern "C" JNIEXPORT type Java_com_talvoryn_test_Probe_##name

namespace probe {

enum Fault { kNone, kNullDereference, kAbort, kDivision, kException, kIllegal, kBus, kTrap };

// A page of a file that has none: reading it is a bus error.
volatile char* page_past_the_end() {
    FILE* file = std::tmpfile();
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fileno(file), 0);
    std::fclose(file);
    return static_cast<volatile char*>(page);
}

// Exported, so that the backtrace can name it. The work after each call keeps the caller's frame.
JNIEXPORT [[gnu::noinline]] int fault(int kind, int depth) {
    volatile int zero = 0;
    int* volatile nowhere = nullptr;
    if (depth > 0) {
        volatile int result = fault(kind, depth - 1);
        return result;
    }
    switch (kind) {
        case kNullDereference: return *nowhere;
        case kAbort: std::abort();
        case kDivision: return kind / zero;
        case kException: throw std::runtime_error("thrown on purpose");
        case kIllegal: __builtin_trap();
        case kBus: return *page_past_the_end();
        case kTrap: raise(SIGTRAP); return 0;
        default: return 42;
    }
}

}  // namespace probe

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    tl_log_register(vm);
    SetJavaVm(vm);
    return JNI_VERSION_1_6;
}

PROBE(jint, guardedFault)(JNIEnv* env, jclass, jint kind, jint depth) {
    return guarded(env, [&] { return probe::fault(kind, depth); });
}

PROBE(jint, nestedGuards)(JNIEnv* env, jclass) {
    return guarded(env, [&] { return guarded(env, [] { return 40; }) + 2; });
}

// The inner guard's error, when it caught one, is only counted: 1000 is added to the result.
PROBE(jint, faultsAroundAnInnerGuard)(JNIEnv* env, jclass, jint inner_kind, jint outer_kind) {
    return guarded(env, [&] {
        guarded(env, [&] { return probe::fault(inner_kind, 0); });
        const bool inner_caught = env->ExceptionCheck();
        env->ExceptionClear();
        return probe::fault(outer_kind, 0) + (inner_caught ? 1000 : 0);
    });
}

PROBE(void, faultBesideAGuard)(JNIEnv* env, jclass) {
    struct sigaction earlier {};
    earlier.sa_handler = [](int) { std::fputs("the earlier handler ran\n", stderr); };
    sigaction(SIGSEGV, &earlier, nullptr);
    guarded(env, [] { std::thread(probe::fault, probe::kNullDereference, 0).join(); });
}

PROBE(jstring, signalState)(JNIEnv* env, jclass) {
    std::string state;
    for (const int signal : crash_guard_signals) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        state += std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) + "/" +
                 std::to_string(action.sa_flags & (SA_SIGINFO | SA_ONSTACK)) + " ";
    }
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    state += "stack " + std::to_string(stack.ss_size) + " alarm " + std::to_string(alarm(0));
    return new_java_string(env, state).release();
}

PROBE(void, logBytes)(JNIEnv* env, jclass, jbyteArray bytes) {
    const ArrayElements<const jbyte> text(env, bytes);
    tl_log_w_env(env, "%s", std::string(text.span().begin(), text.span().end()).c_str());
}

PROBE(void, logAtEveryLevel)(JNIEnv* env, jclass, jstring text) {
    tl_log_e("number %d", 1);
    tl_log_w_str("100% plain");
    tl_log_i_jstr(text);
    tl_log_d_jstr_env(env, text);
    tl_log_v_str_env(env, "verbose");
}

PROBE(void, logFromFramework)(JNIEnv*, jclass, jint level) {
    pj_log_write(level, "line", 0);
}

PROBE(void, logWithPending)(JNIEnv* env, jclass, jthrowable pending) {
    env->Throw(pending);
    tl_log_i_str_env(env, "while pending");
}

PROBE(void, logFromNativeThread)(JNIEnv*, jclass, jboolean detach_early) {
    std::thread([&] {
        try {
            GetJniEnv();
        } catch (const std::runtime_error& error) {
            tl_log_d_str(error.what());
        }
        if (detach_early) DetachThreadNow();
    }).join();
    DetachThreadNow();  // a Java thread: nothing may happen
}

PROBE(jint, sdkVersion)(JNIEnv*, jclass) {
    return GetSdkVersion();
}

PROBE(jboolean, setUrgentAudioPriority)(JNIEnv* env, jclass, jclass process_class) {
    return SetUrgentAudioPriority(env, process_class);
}
