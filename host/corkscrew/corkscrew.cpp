// The phone's backtrace library, over the compiler's unwinder and the dynamic loader.

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/backtrace_library.h"
#include "platform/program_counter.h"

using platform::BacktraceFrame;
using platform::BacktraceSymbol;
using platform::MapList;

#ifdef __arm__
// `_Unwind_Backtrace`, called from a frame whose unwind entry says that its caller's sixteen
// registers lie at `registers`. That steps straight to the interrupted code, over the JVM's signal
// handler, which has no unwind table on ARM.
extern "C" void backtrace_from(_Unwind_Trace_Fn visit, void* argument, const void* registers);
asm(R"(
    .pushsection .text
    .align 2
    .thumb_func
    .type backtrace_from, %function
backtrace_from:
    .fnstart
    .save {r0-r15}
    .movsp r4
    push {r4, lr}
    mov r4, r2
    bl _Unwind_Backtrace
    pop {r4, pc}
    .fnend
    .popsection
)");
#endif

namespace {

// The unwinder starts in the signal handler. The frames that matter begin at the instruction that
// the signal interrupted.
struct Walk {
    uintptr_t interrupted_pc;
    size_t frames_to_ignore;
    std::span<BacktraceFrame> frames;
    size_t count = 0;
    bool past_handler = false;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<Walk*>(argument);
    const uintptr_t pc = _Unwind_GetIP(context);
    walk.past_handler |= pc == walk.interrupted_pc;
    if (!walk.past_handler || pc == 0) return _URC_NO_REASON;
    if (walk.frames_to_ignore > 0) {
        --walk.frames_to_ignore;
        return _URC_NO_REASON;
    }
    if (walk.count == walk.frames.size()) return _URC_END_OF_STACK;
    walk.frames[walk.count++] = {.absolute_pc = pc};
    return _URC_NO_REASON;
}

BacktraceSymbol symbol_at(uintptr_t pc) {
    Dl_info found{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (!dladdr(reinterpret_cast<void*>(pc), &found) || !found.dli_fname)
        return {.relative_pc = pc};

    const auto base = reinterpret_cast<uintptr_t>(found.dli_fbase);
    BacktraceSymbol symbol{.relative_pc = pc - base, .module_name = strdup(found.dli_fname)};
    if (found.dli_sname) {
        symbol.relative_symbol_address = reinterpret_cast<uintptr_t>(found.dli_saddr) - base;
        symbol.symbol_name = strdup(found.dli_sname);
        symbol.demangled_name = abi::__cxa_demangle(found.dli_sname, nullptr, nullptr, nullptr);
    }
    return symbol;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

// The compiler's unwinder finds the modules by itself.
MapList* acquire_my_map_info_list() {
    return nullptr;
}

void release_my_map_info_list(MapList*) {}

ssize_t unwind_backtrace_signal_arch(siginfo_t*, void* user_context, const MapList*,
                                     BacktraceFrame* frames, size_t frames_to_ignore,
                                     size_t max_frames) {
    if (!user_context) return -1;
    const auto& interrupted = *static_cast<ucontext_t*>(user_context);
    Walk walk{platform::program_counter(interrupted), frames_to_ignore, {frames, max_frames}};
#ifdef __arm__
    backtrace_from(visit_frame, &walk, &interrupted.uc_mcontext.arm_r0);
#else
    _Unwind_Backtrace(visit_frame, &walk);
#endif

    // Code without an unwind table still gets its own frame.
    if (!walk.past_handler && frames_to_ignore == 0 && max_frames > 0) {
        frames[walk.count++] = {.absolute_pc = walk.interrupted_pc};
    }
    return static_cast<ssize_t>(walk.count);
}

void get_backtrace_symbols(const BacktraceFrame* frames, size_t count, BacktraceSymbol* symbols) {
    for (size_t i = 0; i < count; ++i) symbols[i] = symbol_at(frames[i].absolute_pc);
}

void free_backtrace_symbols(BacktraceSymbol* symbols, size_t count) {
    for (const BacktraceSymbol& symbol : std::span(symbols, count)) {
        std::free(symbol.module_name);
        std::free(symbol.symbol_name);
        std::free(symbol.demangled_name);
    }
}

}  // extern "C"
#pragma GCC visibility pop
