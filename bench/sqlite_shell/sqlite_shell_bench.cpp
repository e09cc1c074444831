/*
 * Measures dumping a database to SQL text and restoring it, in processor time against SQLite doing
 * similar work alone, and in peak memory against a smaller database. A History fills a database in
 * a scratch folder and dumps it at once, so that a restore or a read of the dump has a file to
 * work on. Each restore goes to a separate copy and leaves the source as it was. Times are medians
 * of a few rounds in which the two sides take turns.
 */
#include "sqlite_shell/sqlite_shell.h"

#include <malloc.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/support/bench.h"
#include "tests/sqlite_shell/test_database.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr int kMessages = 1'000'000;
constexpr int kRounds = 3;

// Four reals a row, half of them with all the digits that a double has.
constexpr char kPlacesTable[] =
    "CREATE TABLE places(id INTEGER PRIMARY KEY, chat TEXT, latitude REAL, longitude REAL, "
    "accuracy REAL, altitude REAL);"
    "WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 200000) "
    "INSERT INTO places SELECT i, (15550000 + i % 300) || '@chat.example', "
    "47 + (random() % 1000000) / 1e6, 8 + random() / 9.3e18, abs(random() % 1000) / 10.0, "
    "400 + random() / 2.1e16 FROM n";
// The first column carries the opening of the INSERT and the last its closing bracket, so the
// constant text is made for each row too. The columns have to match those of kPlacesTable.
constexpr char kQuotedPlaces[] =
    "SELECT 'INSERT INTO ' || '\"places\"' || ' VALUES(' || quote(id), quote(chat), "
    "quote(latitude), quote(longitude), quote(accuracy), quote(altitude) || ')' FROM places";

void require(bool condition) {
    if (!condition) throw std::runtime_error{"the work that was to be measured failed"};
}

// A database of messages, its dump, and a place to restore that.
class History {
public:
    // Rows vary with their number: row 50 gets a body of 5 + 350 % 120 = 115 characters, a
    // latitude and a digest, while row 51 has NULL for the last two. With 0 messages the table is
    // created but stays empty.
    explicit History(int messages) {
        test::Database{db_}.run(
            "CREATE TABLE messages(id INTEGER PRIMARY KEY, chat TEXT, from_me INTEGER, "
            "sent INTEGER, body TEXT, latitude REAL, digest BLOB);"
            "WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT " +
            std::to_string(messages) +
            ") INSERT INTO messages SELECT i, (15550000 + i % 300) || '@chat.example', i % 2, "
            "1700000000000 + i * 977, substr('Good morning! I''m on the bridge by the old mill; "
            "bring the blue folder, six apples and a warm jacket when you come over this evening', "
            "1, 5 + i * 7 % 120), iif(i % 50, NULL, i / 11111.0), iif(i % 10, NULL, randomblob(32)) "
            "FROM n");
        dump();
    }

    /// Any other rows, made by SQL, in place of the messages.
    History(const char* table, const char* quoted_rows) : quoted_rows_(quoted_rows) {
        test::Database{db_}.run(table);
        dump();
    }

    void dump() const { require(sqlite_shell_dump(db_.c_str(), dump_.c_str()) == 0); }

    // SQLite alone, making the same text of each row and throwing it away.
    void step_quoted_rows() const {
        const test::Database db{db_};
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db.get(), quoted_rows_, -1, &rows, nullptr);
        require(rows);
        while (sqlite3_step(rows) == SQLITE_ROW) continue;
        sqlite3_finalize(rows);
    }

    void restore() const {
        // The copy of an earlier round would already hold the table, so each restore starts
        // without one. Removing a file that isn't there is no error, which the first round relies
        // on.
        std::filesystem::remove(copy_);
        require(sqlite_shell_restore(copy_.c_str(), dump_.c_str()) == 0);
    }

    // Takes the text already in memory, so its time holds no reading of the dump. Removing the old
    // copy and opening the new one are timed, though.
    void exec(const std::string& text) const {
        std::filesystem::remove(copy_);
        const test::Database db{copy_};
        require(sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    }

    std::string dump_text() const { return test::read_file(dump_); }

    // The hex of n zero bytes is n pairs of "00", and each pair becomes 48 letters, a semicolon
    // and a newline. At 50 bytes a line, 200,000 lines make a single value of 10,000,000 bytes.
    // The dump is made again, as the constructor's lacks this row.
    void add_message_of_lines(int lines) const {
        test::Database{db_}.run("INSERT INTO messages(body) VALUES(replace(hex(zeroblob(" +
                                std::to_string(lines) + ")), '00', '" + std::string(48, 'x') +
                                ";\n'))");
        dump();
    }

private:
    const char* quoted_rows_ =
        "SELECT 'INSERT INTO ' || '\"messages\"' || ' VALUES(' || quote(id), "
        "quote(chat), quote(from_me), quote(sent), quote(body), quote(latitude), "
        "quote(digest) || ')' FROM messages";
    // Has to stay ahead of the three paths, which are built from it in order of declaration.
    test::ScratchFolder folder_;
    std::string db_ = folder_ / "db";
    std::string dump_ = folder_ / "dump";
    std::string copy_ = folder_ / "copy";
};

// Processor time, the kernel's included: how long a disk makes us wait says nothing of the code.
double cpu_seconds(auto&& work) {
    const std::clock_t start = std::clock();
    work();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void compare(const std::string& what, double limit, auto&& subject, auto&& floor) {
    std::vector<double> subject_times;
    std::vector<double> floor_times;
    for (int round = 0; round < kRounds; ++round) {
        // The sides alternate, so a change in the machine's speed during the run touches both.
        subject_times.push_back(cpu_seconds(subject));
        floor_times.push_back(cpu_seconds(floor));
    }
    bench::report_times(what, bench::median(subject_times), bench::median(floor_times), limit);
}

double peak_kib_of_dump_and_restore(const History& history) {
    // Hands free heap pages back to the system first, as the peak starts from what is resident at
    // that moment.
    malloc_trim(0);
    std::ofstream{"/proc/self/clear_refs"} << "5";  // starts the peak anew
    history.dump();
    history.restore();

    std::ifstream status{"/proc/self/status"};
    // Reads word by word up to the label, after which the next word is the number. Without the
    // label the stream fails, and so does the check below.
    for (std::string word; status >> word && word != "VmHWM:";) continue;
    double kib = 0;
    require(static_cast<bool>(status >> kib));
    return kib;
}

void a_million_messages(benchmark::State& state) {
    for (auto _ : state) {
        // The smaller history is a temporary, gone before the large one is built. The limit of 1.1
        // lets ten times the rows raise the peak by a tenth at most.
        const double small_peak = peak_kib_of_dump_and_restore(History{kMessages / 10});
        const History history{kMessages};
        bench::report({"Dump and restore, peak memory: 1,000,000 rows / 100,000 rows",
                       peak_kib_of_dump_and_restore(history), small_peak, "KiB", 1.1});

        compare(
            "Dump 1,000,000 rows / stepping them through quote()", 1.3, [&] { history.dump(); },
            [&] { history.step_quoted_rows(); });
        // Read only after the peak has been taken, since the whole dump held in memory would count
        // towards it.
        const std::string text = history.dump_text();
        compare(
            "Restore 1,000,000 rows / sqlite3_exec of the same text", 1.3,
            [&] { history.restore(); }, [&] { history.exec(text); });
    }
}
BENCHMARK(a_million_messages)->Iterations(1);

// Reals are what quote() takes the longest over, and what the dump does most beside it.
void rows_of_reals(benchmark::State& state) {
    for (auto _ : state) {
        const History places{kPlacesTable, kQuotedPlaces};
        compare(
            "Dump 200,000 rows of four reals / stepping them through quote()", 1.3,
            [&] { places.dump(); }, [&] { places.step_quoted_rows(); });
    }
}
BENCHMARK(rows_of_reals)->Iterations(1);

// Linear time gives a ratio of 1, quadratic time one of 10.
void one_long_value(benchmark::State& state) {
    constexpr int kLines = 200'000;
    constexpr int kPieces = 10;
    // Left to itself, glibc would reuse the small value's pages and get fresh ones for the large.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const History whole{0};
    const History piece{0};
    whole.add_message_of_lines(kLines);
    piece.add_message_of_lines(kLines / kPieces);
    for (auto _ : state) {
        compare(
            "Restore a 10 MB value of 200,000 lines / ten of 20,000 lines", 2,
            [&] { whole.restore(); },
            [&] {
                // Ten pieces add up to the same 10 MB. If time grew with the square of the length,
                // the whole would cost 100 units against ten times 1, hence the ratio of 10.
                for (int i = 0; i < kPieces; ++i) piece.restore();
            });
        const std::string text = whole.dump_text();
        // A limit of 0 makes this row informative only.
        compare(
            "Restore a 10 MB value of 200,000 lines / sqlite3_exec of the same text", 0,
            [&] { whole.restore(); }, [&] { whole.exec(text); });
    }
}
BENCHMARK(one_long_value)->Iterations(1);

}  // namespace
