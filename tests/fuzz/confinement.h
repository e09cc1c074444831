#pragma once

#include <filesystem>
#include <functional>

namespace fuzz {

/// Runs `work` on a thread that the kernel lets write nowhere but in `folder`, whoever the user is,
/// and waits for it. The folder is its working directory. False, with nothing run, on a system
/// that has no Landlock and allows no chroot.
[[nodiscard]] bool run_confined(const std::filesystem::path& folder,
                                const std::function<void()>& work);

}  // namespace fuzz
