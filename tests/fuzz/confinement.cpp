/*
 * Confines a piece of work to one folder by giving it a thread of its own and restricting that
 * thread before the work begins. Landlock is tried first and a changed root second; if both fail,
 * the work is skipped. The folder is made the working directory beforehand, because both ways
 * refer to it as ".".
 */
#include "tests/fuzz/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <thread>

#include "framework/base/descriptor.h"

namespace fuzz {
namespace {

// Sets each bit up to MAKE_SYM, the rights of Landlock's first version. Naming a right that the
// running kernel does not know would make creating the ruleset fail.
constexpr uint64_t kEveryAccess = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
constexpr uint64_t kReading =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

bool allow(const Descriptor& rules, const std::filesystem::path& folder, uint64_t access) {
    const Descriptor place(open(folder.c_str(), O_PATH | O_CLOEXEC));
    const landlock_path_beneath_attr rule{.allowed_access = access, .parent_fd = place.get()};
    return syscall(SYS_landlock_add_rule, rules.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

/// The program and the system's libraries stay readable, for a sanitizer's report.
bool lock_into_working_directory() {
    const landlock_ruleset_attr handled{.handled_access_fs = kEveryAccess};
    const Descriptor rules(
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0)));
    // The rules must be in place before the last call, which enforces them for good. That call
    // also needs no_new_privs to be set first, unless the thread is privileged.
    return rules && allow(rules, ".", kEveryAccess) && allow(rules, "/usr", kReading) &&
           allow(rules, "/proc/self", kReading) &&
           allow(rules, std::filesystem::read_symlink("/proc/self/exe").parent_path(), kReading) &&
           prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_landlock_restrict_self, rules.get(), 0) == 0;
}

/// An emulator has no Landlock.
bool make_working_directory_the_root() {
    // Threads share their root directory, so without unshare the chroot would hit the whole
    // process.
    return unshare(CLONE_FS) == 0 && chroot(".") == 0;
}

}  // namespace

bool run_confined(const std::filesystem::path& folder, const std::function<void()>& work) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    bool confined = false;
    // Neither restriction can be undone, so both have to end with this thread. An exception that
    // leaves `work` here ends the program.
    std::thread([&] {
        confined = lock_into_working_directory() || make_working_directory_the_root();
        if (confined) work();
    }).join();
    // The working directory belongs to the whole process, so other threads must not depend on it
    // until this line has run.
    std::filesystem::current_path(before);
    return confined;
}

}  // namespace fuzz
