/*
 * Checks the text that describes a crash. Some tests arm the guard and write a made-up signal
 * record into its context, one takes a real fault inside the C library, and one asks for the text
 * with no guard armed. A report is read before the guard is disarmed, because it is built from the
 * guard's context.
 */
#include "runtime/crash_report.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/program_counter.h"
#include "runtime/crash_guard.h"

namespace {

// The report for a signal that struck nowhere: the context's program counter is 0.
std::string report_of(int signal, int code, int error = 0, uintptr_t address_or_pid = 0) {
    // Not an ASSERT, which would need a function that returns nothing.
    EXPECT_EQ(crash_guard_arm(), 0);
    siginfo_t& info = crash_guard_context()->info;
    info.si_signo = signal;
    info.si_code = code;
    info.si_errno = error;
    // On Linux the sender's pid shares its place with this address, so on a little-endian machine
    // 77 stored here reads back as pid 77.
    info.si_addr = reinterpret_cast<void*>(address_or_pid);
    std::string report = crash_guard_message();
    crash_guard_disarm();
    return report;
}

TEST(CrashReport, SaysWhatTheSignalRecordSays) {
    EXPECT_EQ(report_of(11, 2, 0, 0x10),
              "signal 11 (Invalid permissions for mapped object) at address 0x10");
    // Code 99 has no text of its own, so the general one for the signal is used.
    EXPECT_EQ(report_of(4, 99, 0, 0x20), "signal 4 (Illegal operation) at address 0x20");
    EXPECT_EQ(report_of(7, 1, ENOENT, 0x30),
              "signal 7 (Invalid address alignment): No such file or directory");
    EXPECT_EQ(report_of(17, 5, 0, 77), "signal 17 (Child has stopped) (sent by pid 77)");
    EXPECT_EQ(report_of(8, 0), "signal 8 (Floating-point)");
    EXPECT_EQ(report_of(16, 0), "signal 16 (Signal sent by kill())");
    EXPECT_EQ(report_of(16, -6), "signal 16 (Unknown signal)");
}

// A fault inside the C library, whose file has a version after ".so", as most libraries on Linux.
TEST(CrashReport, PlacesAFaultInAVersionedLibraryRelativeToItsStart) {
    // A page without access rights, so the first read by strlen faults.
    void* const page = mmap(nullptr, 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_EQ(crash_guard_arm(), 0);
    if (sigsetjmp(crash_guard_jump_buffer(), 1) == 0) {
        // Storing to a volatile keeps the compiler from dropping the call.
        [[maybe_unused]] volatile size_t length = std::strlen(static_cast<const char*>(page));
    }
    const std::string report = crash_guard_message();
    const uintptr_t pc = platform::program_counter(crash_guard_context()->user_context);
    crash_guard_disarm();
    munmap(page, 1);

    Dl_info module{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(pc), &module), 0);
    ASSERT_THAT(module.dli_fname, testing::ContainsRegex("\\.so\\.[0-9]+$"));
    char location[1024];
    // The address counts from where the library was loaded, so it stays the same from run to run.
    std::snprintf(location, sizeof location, "[at %s:%p", module.dli_fname,
                  reinterpret_cast<void*>(pc - reinterpret_cast<uintptr_t>(module.dli_fbase)));
    EXPECT_THAT(report, testing::HasSubstr(location));
}

TEST(CrashReport, WithoutAContextIsTheTextOfErrno) {
    errno = ENOMEM;
    const std::string report = crash_guard_message();
    // Building the report must leave errno as the caller had it.
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(report, std::strerror(ENOMEM));
    EXPECT_EQ(crash_guard_frame_count(), 0);
}

}  // namespace
