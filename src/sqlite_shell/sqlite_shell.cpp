#include "sqlite_shell/sqlite_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "runtime/log.h"
#include "sqlite_shell/meta_commands.h"
#include "sqlite_shell/script_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBufferBytes = 64 * 1024;

constinit std::mutex shell_mutex;

// The file that SQLite opens for a name such as "file://localhost/a%20b.db?mode=ro".
std::string path_of_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    if (!uri.starts_with(kScheme)) return std::string{uri};
    uri = uri.substr(kScheme.size(), uri.find_first_of("?#") - kScheme.size());
    if (uri.starts_with("//")) uri.remove_prefix(std::min(uri.find('/', 2), uri.size()));

    std::string path;
    for (; !uri.empty(); uri.remove_prefix(1)) {
        unsigned char byte = 0;
        const bool is_escape = uri.size() > 2 && uri[0] == '%' &&
                               std::from_chars(&uri[1], &uri[2] + 1, byte, 16).ptr == &uri[2] + 1;
        path += is_escape ? static_cast<char>(byte) : uri[0];
        if (is_escape) uri.remove_prefix(2);
    }
    return path;
}

// Opens nothing: closing any descriptor of a database drops the locks that the app holds on it.
bool is_file_of_database(const char* file, const std::string& db_path) {
    std::error_code ignored;
    const auto resolved = [&](const fs::path& path) {
        return fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    };
    const fs::path target = resolved(file);
    const auto suffixes = {"", "-journal", "-wal", "-shm"};
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* suffix) {
        const fs::path own = resolved(db_path) += suffix;
        return (!target.empty() && own == target) || fs::equivalent(own, file, ignored);
    });
}

// A name under /proc/<pid>/fd (or /dev/fd) is a descriptor that the app was handed: what is written
// must reach the file that the descriptor is open on, which a new file in its place would not.
bool is_descriptor(const fs::path& path) {
    std::error_code ignored;
    const fs::path folder = fs::canonical(fs::absolute(path, ignored).parent_path(), ignored);
    const std::string name = folder.string();
    return name.starts_with("/proc/") && folder.filename() == "fd";
}

// "<target>.partial-<pid>-<attempt>", the name of a dump being written.
std::string partial_name(const fs::path& target, pid_t pid, int attempt) {
    return target.string() + ".partial-" + std::to_string(pid) + "-" + std::to_string(attempt);
}

// A dump that was killed leaves its new file behind. Dumps in this process take turns, so one of
// its own pid is from an earlier process of that number.
void remove_abandoned_partials(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".partial-";
    std::error_code error;
    const fs::path folder = target.parent_path().empty() ? "." : target.parent_path();
    for (fs::directory_iterator entry{folder, error}, end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = std::string_view{name}.substr(prefix.size());
        const auto take_number = [&](auto& value) {
            const auto [end, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), value);
            rest.remove_prefix(static_cast<size_t>(end - rest.data()));
            return error == std::errc{};
        };
        pid_t pid = 0;
        int attempt = 0;
        if (!take_number(pid) || !rest.starts_with('-')) continue;
        rest.remove_prefix(1);
        if (!take_number(attempt) || !rest.empty() || pid <= 0) continue;
        // Nothing but the name that a dump would give it.
        if (name != partial_name(target.filename(), pid, attempt)) continue;
        const bool gone = pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
        if (gone) unlink(entry->path().c_str());
    }
}

// A dump goes to a new file beside the old one, and takes its place only once it is whole and on
// the disk: a dump that fails, or a crash on the way, leaves the earlier backup as it was. A
// device, a pipe, a descriptor, or a file beside which no other can be made, is written in place.
class DumpFile {
public:
    explicit DumpFile(const char* target) {
        std::error_code ignored;
        target_ = fs::is_symlink(target, ignored) ? fs::canonical(target, ignored) : target;
        if (target_.empty()) target_ = target;
        struct stat old {};
        const bool exists = stat(target_.c_str(), &old) == 0;
        if ((exists && !S_ISREG(old.st_mode)) || is_descriptor(target)) {
            write_in_place(target);
            return;
        }
        remove_abandoned_partials(target_);
        for (int attempt = 0; attempt < kAttempts && !file_; ++attempt) {
            partial_ = partial_name(target_, getpid(), attempt);
            const int fd = open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) break;
            // It replaces the old file, and should be no easier to read than that.
            if (exists) fchmod(fd, old.st_mode & 07777);
            file_.reset(fdopen(fd, "w"));
            if (!file_) close(fd);
        }
        if (!file_) partial_.clear();
        if (!file_ && cannot_be_made_here(errno)) write_in_place(target);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    ~DumpFile() {
        file_.reset();
        if (!partial_.empty()) unlink(partial_.c_str());
    }

    FILE* get() const { return file_.get(); }

    /// Puts the text in the target's place, and says whether it is there, whole.
    bool keep() {
        if (partial_.empty()) {
            // A pipe or a device has no disk to reach.
            const bool on_disk =
                shell_flush(file_.get()) && (fsync(fileno(file_.get())) == 0 || errno == EINVAL);
            if (!shell_close_output(file_)) return false;
            if (!on_disk) shell_fail("Error: cannot write \"%s\"\n", target_.c_str());
            return on_disk;
        }
        const bool on_disk = shell_flush(file_.get()) && fsync(fileno(file_.get())) == 0;
        if (!shell_close_output(file_) || !on_disk ||
            rename(partial_.c_str(), target_.c_str()) != 0) {
            shell_fail("Error: cannot write \"%s\"\n", target_.c_str());
            return false;
        }
        partial_.clear();
        // The new name, too, must reach the disk.
        const int folder = open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        return true;
    }

private:
    static constexpr int kAttempts = 100;

    // Not for a full disk, say: writing in place would lose the earlier backup, and not succeed.
    static bool cannot_be_made_here(int error) {
        return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
    }

    // By the name as given: the app may be allowed to open the file but not its folder.
    void write_in_place(const char* target) { file_.reset(std::fopen(target, "w")); }

    fs::path target_;
    std::string partial_;  ///< the file being written, while it is not the target yet
    ShellStream file_;
};

int dump_locked(const char* db_path, const char* dump_path) {
    tl_log_d("SqliteShell.dump -> path_to_db: %s", db_path);
    tl_log_d("SqliteShell.dump -> dump_path: %s", dump_path);
    if (is_file_of_database(dump_path, db_path) ||
        is_file_of_database(dump_path, path_of_uri(db_path))) {
        return shell_fail("Error: \"%s\" is a file of the database itself\n", dump_path);
    }
    std::string buffer(kFileBufferBytes, '\0');
    DumpFile file{dump_path};
    if (!file.get()) return shell_fail("Error: cannot write to \"%s\"\n", dump_path);
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

    tl_log_d_str("SqliteShell.dump -> creating sqlite shell");
    const auto state = sqlite_shell_create(db_path, true);
    if (!state) return kShellFailed;

    tl_log_d_str("SqliteShell.dump -> starting dump");
    int result = sqlite_shell_run_command(*state, ".dump ", file.get());
    if (result == kShellDone && !file.keep()) result = kShellFailed;
    tl_log_d("SqliteShell.dump -> result: %d", result);
    tl_log_d_str("SqliteShell.dump -> completed dump");
    return result;
}

// BEGIN fails just when a transaction is open, and does not touch the file.
bool roll_back_open_transaction(sqlite3* db) {
    const bool was_open = sqlite_run(db, "BEGIN") != SQLITE_OK;
    sqlite_run(db, "ROLLBACK");
    return was_open;
}

int restore_locked(const char* db_path, const char* dump_path) {
    tl_log_d("SqliteShell.restore -> path_to_db: %s", db_path);
    tl_log_d("SqliteShell.restore -> dump_path: %s", dump_path);
    tl_log_d_str("SqliteShell.restore -> creating sqlite shell");
    const auto state = sqlite_shell_create(db_path, false);
    if (!state || !shell_confine(*state)) return kShellFailed;

    // Not by way of a command line, in which blanks, quotes and backslashes would have a meaning.
    tl_log_d("SqliteShell.restore -> reading the dump: .read %s", dump_path);
    int result = shell_read_script(*state, dump_path);
    // An empty file, or one cut off before it began, restores nothing that a dump holds.
    if (result == kShellDone && state->statements_run == 0) {
        result = shell_fail("Error: \"%s\" holds no statement to restore\n", dump_path);
    }

    std::fflush(stdout);
    if (roll_back_open_transaction(state->db.get())) {
        result = shell_fail("Error: the script left a transaction open; it was rolled back\n");
    }
    // Standard error goes nowhere on a phone, and the app should learn what its backup tried.
    if (!state->refusal.empty()) tl_log_w("SqliteShell.restore -> %s", state->refusal.c_str());
    tl_log_d("SqliteShell.restore -> result: %d", result);
    return result;
}

int run_alone(int (*job)(const char*, const char*), const char* db_path, const char* dump_path) {
    const std::lock_guard lock{shell_mutex};
    if (const int result = sqlite_shell_bind_library(); result != 0) return result;
    shell_reset_settings();
    if (!db_path || !dump_path) return kShellFailed;
    // SQLite would open a temporary database, empty at the start and deleted at the end.
    if (db_path[0] == '\0') return shell_fail("Error: the path of the database is empty\n");
    return shell_catching([&] { return job(db_path, dump_path); });
}

}  // namespace

int sqlite_shell_dump(const char* db_path, const char* dump_path) {
    return run_alone(dump_locked, db_path, dump_path);
}

int sqlite_shell_restore(const char* db_path, const char* dump_path) {
    return run_alone(restore_locked, db_path, dump_path);
}
