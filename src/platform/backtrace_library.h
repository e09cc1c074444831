// What the crash guard needs of the platform's backtrace library, which it loads by name.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>

namespace platform {

inline constexpr char kBacktraceLibrary[] = "libcorkscrew.so";

struct BacktraceFrame {
    uintptr_t absolute_pc;
    uintptr_t stack_top;
    size_t stack_size;
};

/// The addresses count from the start of the module. Each name may be null.
struct BacktraceSymbol {
    uintptr_t relative_pc;
    uintptr_t relative_symbol_address;
    char* module_name;
    char* symbol_name;
    char* demangled_name;
};

/// The library's own record of the process's memory map.
struct MapList;

using AcquireMapList = MapList*();
using ReleaseMapList = void(MapList*);
/// Returns the number of frames written, from the interrupted instruction outwards.
using UnwindFromSignal = ssize_t(siginfo_t*, void* user_context, const MapList*, BacktraceFrame*,
                                 size_t frames_to_ignore, size_t max_frames);
using GetSymbols = void(const BacktraceFrame*, size_t count, BacktraceSymbol*);
using FreeSymbols = void(BacktraceSymbol*, size_t count);

}  // namespace platform
