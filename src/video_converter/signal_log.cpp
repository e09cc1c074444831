#include "video_converter/signal_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "runtime/fatal_signals.h"

namespace {

using Path = std::array<char, kMaxSignalLogPathBytes + 1>;

// The handler takes no lock, and must not truncate some file whose name is half the old path and
// half the new. So a new path is written beside the one in use, and then they change places.
constinit std::mutex path_writer_lock;
constinit std::array<Path, 2> paths{};
constinit std::atomic<size_t> path_in_use = 0;

constinit FatalSignalLayer handlers;

// Only what is safe in a signal handler.
void write_record(const char* path, int signal) {
    char line[sizeof "time=4294967295 signal=-2147483648\n"];
    char* end = line;
    const auto add_field = [&](std::string_view name, auto number) {
        end = std::copy(name.begin(), name.end(), end);
        end = std::to_chars(end, end + sizeof "2147483648", number).ptr;
    };
    add_field("time=", static_cast<uint32_t>(std::time(nullptr)));
    add_field(" signal=", signal);
    *end++ = '\n';

    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return;
    [[maybe_unused]] const ssize_t written = write(file, line, end - line);
    close(file);
}

void VideoConverterSignalHandler(int signal, siginfo_t* info, void* user_context) {
    const int interrupted_errno = errno;
    const Path& path = paths[path_in_use];
    if (path[0] != '\0') write_record(path.data(), signal);
    errno = interrupted_errno;

    if (handlers.call_previous(signal, info, user_context)) return;
    // The crash guard passed the signal on, and has yet to try its recovery.
    if (handlers.is_covered()) return;

    // A fault comes again when the handler returns, and then the action before this one gets it
    // with its own information: a crash reporter sees the faulting address, not a signal sent. A
    // trap may have stepped past its instruction already, so it is sent again like any other.
    const bool was_sent = info->si_code <= 0;
    if (!was_sent && signal != SIGTRAP) {
        handlers.give_back(signal);
        return;
    }
    if (was_sent && handlers.previous_ignores(signal)) return;

    // The signal is blocked here, and strikes again with its default action once the handler
    // returns.
    reset_signal_action(signal);
    raise(signal);
}

}  // namespace

bool SetSignalLogPath(std::string_view path) {
    if (path.size() > kMaxSignalLogPathBytes || path.find('\0') != std::string_view::npos)
        return false;
    const std::scoped_lock lock(path_writer_lock);
    const size_t spare = 1 - path_in_use;
    Path& stored = paths[spare];
    stored[path.copy(stored.data(), stored.size() - 1)] = '\0';
    path_in_use = spare;
    return true;
}

void RegisterSignalLog() {
    handlers.install(VideoConverterSignalHandler, 0);
}

void UnregisterSignalLog() {
    handlers.remove();
}
