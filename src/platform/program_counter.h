#pragma once

#include <ucontext.h>

#include <cstdint>

namespace platform {

/// The address of the instruction that a signal interrupted.
inline uintptr_t program_counter(const ucontext_t& context) {
#if defined(__arm__)
    return context.uc_mcontext.arm_pc;
#elif defined(__aarch64__)
    return context.uc_mcontext.pc;
#elif defined(__x86_64__)
    return static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
#else
#error "The program counter's place in the signal context is not known for this processor"
#endif
}

}  // namespace platform
