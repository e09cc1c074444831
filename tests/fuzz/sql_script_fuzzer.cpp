// Scripts for `restore`. What follows a form feed is the file "data", to read or import. The
// database that a script leaves is then dumped, restored and dumped again.
//
// A restore must touch no file but its script and its database: it runs confined to a scratch
// folder, and nothing may appear outside the folder it was given.

#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>
#include <string_view>
#include <utility>

#include "sqlite_shell/shell_state.h"
#include "sqlite_shell/sqlite_shell.h"
#include "tests/fuzz/confinement.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/scratch_folder.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kMostFileBytes = 64 << 20;
constexpr int kMostValueBytes = 20'000;
constexpr int kInstructionsPerRation = 100;
constexpr int kRations = 300;

Landmark round_trip{"rows dumped, restored and dumped again"};

int rations_left = 0;

/// SQL can be asked to compute for ever or to fill the disk, and doing so is no fault.
int limit_connection(sqlite3* db, char**, const void*) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMostValueBytes);
    sqlite3_progress_handler(
        db, kInstructionsPerRation, [](void*) -> int { return --rations_left < 0; }, nullptr);
#ifdef SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);  // takes pointers
#endif
    return SQLITE_OK;
}

/// The last two are settings of the process, which a script can change.
void limit_sqlite() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(limit_connection));
    sqlite3_vfs_find(nullptr)->xSleep = [](sqlite3_vfs*, int microseconds) { return microseconds; };
    sqlite3_hard_heap_limit64(256 << 20);
    sqlite3_free(std::exchange(sqlite3_temp_directory, sqlite3_mprintf(".")));
}

void set_up() {
    check(sqlite_shell_bind_library() == 0 && sqlite_shell_create(":memory:", false),
          "the shell gets to configure SQLite");
    const rlimit file_size{kMostFileBytes, kMostFileBytes};
    setrlimit(RLIMIT_FSIZE, &file_size);
    std::signal(SIGXFSZ, SIG_IGN);
}

int run_job(int (*job)(const char*, const char*), const char* database, const char* text) {
    limit_sqlite();
    rations_left = kRations;
    shell_bail_on_error = shell_timer_on = false;
    return job(database, text);
}

void check_round_trip() {
    for (const char* file : {"copy.db", "first.sql", "second.sql"}) fs::remove_all(file);
    if (run_job(sqlite_shell_dump, "main.db", "first.sql") != 0 ||
        run_job(sqlite_shell_restore, "copy.db", "first.sql") != 0 ||
        run_job(sqlite_shell_dump, "copy.db", "second.sql") != 0) {
        return;
    }
    const std::string dump = test::read_file("first.sql");
    check(dump == test::read_file("second.sql"), "a dump restored without an error loses nothing");
    round_trip.pass_if(dump.find("INSERT INTO") != dump.npos);
}

}  // namespace

void run(Input& in) {
    [[maybe_unused]] static const bool ready = (set_up(), true);
    const auto bytes = in.rest();
    const std::string text(bytes.begin(), bytes.end());
    const size_t form_feed = std::min(text.find('\f'), text.size());
    const std::string data = text.substr(std::min(form_feed + 1, text.size()));

    const test::ScratchFolder scratch;
    const fs::path inside = scratch / "inside";
    fs::create_directory(inside);
    test::write_file(inside / "the script itself", text.substr(0, form_feed));
    test::write_file(inside / "data", data);

    const bool ran = run_confined(inside, [&] {
        test::write_file(scratch / "outside", "");
        run_job(sqlite_shell_restore, "main.db", "the script itself");
        check_round_trip();
    });
    if (!ran) {
        std::fputs("Skipped: this system cannot confine a script to a folder.\n", stderr);
        std::exit(0);
    }
    check(std::distance(fs::directory_iterator{scratch.path()}, {}) == 1,
          "nothing is written outside the scratch folder");
}

}  // namespace fuzz
