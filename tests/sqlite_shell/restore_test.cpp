#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <thread>

#include "tests/sqlite_shell/shell_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Restore = ShellTest;
using testing::HasSubstr;

/// Makes the disk full for one write to a database file: the one that comes after `writes` more.
/// Meanwhile it is the default for new connections.
class DiskFullOnce {
public:
    explicit DiskFullOnce(int writes) : real_(sqlite3_vfs_find(nullptr)) {
        writes_left = writes;
        vfs_ = *real_;
        vfs_.zName = "full-once";
        vfs_.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
            const int result = real->xOpen(real, name, file, flags, out);
            if (file->pMethods && (flags & SQLITE_OPEN_MAIN_DB)) {
                real_methods = file->pMethods;
                methods = *file->pMethods;
                methods.xWrite = write;
                file->pMethods = &methods;
            }
            return result;
        };
        real = real_;
        sqlite3_vfs_register(&vfs_, 1);
    }
    DiskFullOnce(const DiskFullOnce&) = delete;
    DiskFullOnce& operator=(const DiskFullOnce&) = delete;
    ~DiskFullOnce() {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }

private:
    static int write(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
        if (writes_left-- == 0) return SQLITE_FULL;
        return real_methods->xWrite(file, bytes, size, offset);
    }

    static inline sqlite3_vfs* real;
    static inline const sqlite3_io_methods* real_methods;
    static inline sqlite3_io_methods methods;
    static inline int writes_left;

    sqlite3_vfs* real_;
    sqlite3_vfs vfs_;
};

TEST_F(Restore, GathersLinesIntoStatements) {
    expect_all({
        {"SELECT 1; SELECT\n2;\n\n  \n-- note\nSELECT 3; -- end", prints("1\n2\n3\n")},
        {"/* a;\n.quit\n*/\n.print b", prints("b\n")},
        {"SELECT 1; /* a\n*/\n.print b", prints("1\nb\n")},
        {"SELECT 1\n.5;", fails("Error: near line 1: near \".5\": syntax error\n")},
        {"SELECT 1\n GO -- now\ngo\nSELECT 4\n/\nSELECT 4\n/ 2\ngone;", prints("1\n4\n2\n")},
        {"SELECT (4\n/\n2), ';\ngo\n';", prints("2|;\ngo\n\n")},
        {"SELECT 1 AS [a;\n], 2 AS `b;\n`, 3 AS \"c;\n\", 4 -- ';\n/*/;\n*/;", prints("1|2|3|4\n")},
        {"CREATE TABLE t(a);\nCREATE TRIGGER g AFTER INSERT ON t BEGIN\n"
         "SELECT CASE 1 WHEN 1 THEN 2 END; -- x\nSELECT 1\ngo\n;\nEND\ngo\n.print made\n"
         "CREATE TRIGGER h AFTER INSERT ON t BEGIN SELECT 1;\nEND; SELECT 5;\n.print too",
         prints("made\n5\ntoo\n")},
        {".print a\r\nSELECT 'b\r\nc', -- it's\r\n1\r\ngo\r\n", prints("a\nb\r\nc|1\n")},
        {"CREATE TABLE t(\r\na);\r\n.schema\r\n", prints("CREATE TABLE t(\na);\n")},
    });
}

TEST_F(Restore, ReportsErrorsAndGoesOnUnlessItBails) {
    const std::string script = "\nSELECT 1; SELECT\nx; SELECT 2;\nSELECT 3;";
    const std::string error = "Error: near line 2: no such column: x\n";
    expect_all({
        {script, {1, "1\n3\n", error}},
        {".bail on" + script, {1, "1\n", error}},
        {"SELECT abs(-9223372036854775808);", fails("Error: near line 1: integer overflow\n")},
        {"SELECT 'a;\nb", fails("Error: incomplete SQL: SELECT 'a;\nb\n")},
        {"/* open", fails("Error: incomplete SQL: /* open\n")},
        {"SELECT 1;\nSELECT 2;\0 SELECT 3;"s,
         {1, "1\n", "Error: near line 2: NUL byte in the script\n"}},
        {".quit\nnonsense", prints("")},
    });
}

TEST_F(Restore, ReadsNestedScripts) {
    test::write_file("inner", ".print in\n.exit 3\n.print never");
    expect_all({
        {".read inner\n.print out", prints("in\nout\n")},
        {".read missing", fails("Error: cannot open \"missing\"\n")},
        {".read .", fails("Error: cannot read line 1 of the script\n")},
        {".read script", fails("Error: scripts nest deeper than 32\n")},
        // Each level would read it twice: the error ends them all.
        {".read script\n.read script", fails("Error: scripts nest deeper than 32\n")},
    });
}

TEST_F(Restore, ADumpCutAnywhereRestoresNothing) {
    sql("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, a);"
        "INSERT INTO t VALUES(1, 'x;\nCOMMIT;\n.quit\ngo\n');"
        "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1;\nEND;"
        "CREATE VIRTUAL TABLE v USING fts3tokenize");
    ASSERT_EQ(sqlite_shell_dump("db", "dump"), 0);
    const std::string dump = test::read_file("dump");
    const size_t end = dump.size() - 1;

    testing::internal::CaptureStderr();
    for (size_t cut = 0; cut < end; ++cut) {
        EXPECT_EQ(restore(dump.substr(0, cut), "copy"), 1) << cut;
        EXPECT_EQ(test::Database{"copy"}.snapshot(), "") << cut;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(restore(dump.substr(0, end), "copy"), 0);
}

TEST_F(Restore, SucceedsOnlyWhenNothingWasLost) {
    const std::string begin = "BEGIN;\nCREATE TABLE t(a);\n";
    EXPECT_EQ(restore(begin + ".quit\n"), 1);
    EXPECT_EQ(restore("SAVEPOINT s;\nCREATE TABLE t(a);\n"), 1);
    EXPECT_EQ(restore(begin + "ROLLBACK; -- due to errors\r\n\r\n"), 1);
    EXPECT_EQ(restore(begin + "ROLLBACK;\n"), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master"), "0\n");

    EXPECT_EQ(restore("", "missing/db"), 1);
    EXPECT_EQ(restore("CREATE TABLE t(a);", ""), 1);
}

TEST_F(Restore, WhatIsNoBackupLeavesTheDatabaseAsItWas) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    const std::string before = test::Database{"db"}.snapshot();
    testing::internal::CaptureStderr();
    for (const std::string& script : {
             ""s,
             "PRAGMA foreign_keys=OFF;"s,
             "PRAGMA foreign_keys=OFF;\r\n"s,
             // Would call the code at that address, and crash.
             "SELECT fts3_tokenizer('evil', X'4141414141414141');\n"
             "CREATE VIRTUAL TABLE e USING fts3(tokenize=evil);\nINSERT INTO e VALUES('x');\n"s,
         }) {
        EXPECT_EQ(restore(script), 1) << script;
        EXPECT_EQ(test::Database{"db"}.snapshot(), before) << script;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(restore("PRAGMA foreign_keys=OFF;\n.print x\n"), 0);
}

int refuse_any_option(sqlite3*, int, ...) {
    return SQLITE_ERROR;
}

TEST_F(Restore, TellsNoAddressOfTokenizerCode) {
    const Case no_address{"SELECT quote(fts3_tokenizer('simple'));", prints("NULL\n")};
    expect_all({no_address});
    // A library that cannot switch the function off.
    sqlite_api.sqlite3_db_config.address = refuse_any_option;
    expect_all({no_address});
}

TEST_F(Restore, EachCallStartsFromTheSameSettings) {
    EXPECT_EQ(restore(".bail on\n.timer on\n"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(restore("SELECT nonsense;\nCREATE TABLE t(a);\n"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sql("SELECT name FROM sqlite_master"), "t\n");
}

TEST_F(Restore, ASecondTimeFailsButLeavesTheDatabaseWhole) {
    sql("CREATE VIRTUAL TABLE search USING fts4(body); INSERT INTO search VALUES('the bridge')");
    const std::string before = test::Database{"db"}.snapshot();
    ASSERT_EQ(sqlite_shell_dump("db", "dump"), 0);

    const Outcome outcome = run(".read dump");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_THAT(outcome.errors,
                testing::StartsWith("Error: near line 4: table search already exists"));
    EXPECT_EQ(test::Database{"db"}.snapshot(), before);
    EXPECT_EQ(sql("SELECT docid FROM search WHERE body MATCH 'bridge'"), "1\n");
}

TEST_F(Restore, OpensExactlyThePathGiven) {
    fs::path folder = ".";
    for (int i = 0; i < 6; ++i) folder /= std::string(200, 'd');
    fs::create_directories(folder);
    for (const std::string& path : {"a b"s, "'a'"s, "\"a"s, "a\\tb"s, (folder / "a").string()}) {
        test::write_file(path, "CREATE TABLE IF NOT EXISTS t(a); INSERT INTO t VALUES(1);");
        EXPECT_EQ(sqlite_shell_restore("db", path.c_str()), 0) << path;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM t"), "5\n");
}

TEST_F(Restore, ClosesTheStreamsThatCommandsOpened) {
    const auto open_files = [] {
        return std::distance(fs::directory_iterator{"/proc/self/fd"}, {});
    };
    const auto before = open_files();
    EXPECT_EQ(run(".output out\n.log log\n.trace trace\nSELECT 1;\n").result, 0);
    EXPECT_EQ(open_files(), before);
    EXPECT_EQ(test::read_file("out"), "1\n");
    EXPECT_EQ(test::read_file("trace"), "SELECT 1;\n");
}

TEST_F(Restore, LooksAtEachLineOfALongStatementOnce) {
    static size_t bytes_examined;
    bytes_examined = 0;
    sqlite_api.sqlite3_complete.address = [](const char* text) {
        bytes_examined += std::string_view{text}.size();
        return sqlite3_complete(text);
    };
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "SELECT 1, 2, 3, 4, 5, 6, 7;\n";
    const std::string script = "CREATE TABLE t(a DEFAULT '" + lines +
                               "');\nCREATE TRIGGER g AFTER INSERT ON t BEGIN\n" + lines + "END;";
    EXPECT_EQ(run(script), prints(""));
    EXPECT_LT(bytes_examined, 2 * script.size());
}

}  // namespace

namespace {

TEST_F(Restore, StopsOnceTheTransactionIsGone) {
    sql("CREATE TABLE early(a); WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 100) "
        "INSERT INTO early SELECT randomblob(900) FROM n; CREATE TABLE later(b);"
        "INSERT INTO later VALUES(1)");
    ASSERT_EQ(sqlite_shell_dump("db", "dump"), 0);
    // A small cache spills early, in the middle of the transaction.
    const std::string script = "PRAGMA cache_size=2;\n" + test::read_file("dump");

    const Outcome outcome = [&] {
        const DiskFullOnce disk{5};
        return run(script, "copy");
    }();
    EXPECT_EQ(outcome.result, 1) << outcome;
    EXPECT_THAT(outcome.errors, testing::HasSubstr("the transaction was rolled back")) << outcome;
    EXPECT_EQ(test::Database{"copy"}.snapshot(), "");
}

}  // namespace

namespace {

/// Every file of the folder but the restore's own, with what it holds.
std::map<std::string, std::string> other_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator{"."}) {
        const std::string name = entry.path().filename();
        if (!name.starts_with("new.db") && name != "script") files[name] = test::read_file(name);
    }
    return files;
}

// A backup may come from anywhere: a line of it must not read or write another file of the app.
TEST_F(Restore, TouchesNoFileButItsScriptAndItsDatabase) {
    test::Database{"other.db"}.run("CREATE TABLE secret(k); INSERT INTO secret VALUES('key')");
    test::write_file("key.pem", "-----BEGIN PRIVATE KEY-----\n");
    test::write_file("notes.txt", "1|2\n");
    const auto before = other_files();

    const std::string refused = "Error: a restore does not run .";
    const std::string attach =
        "Error: near line 2: a restore opens no other database, as ATTACH or VACUUM INTO ";
    const std::string unknown = "Error: unknown command or invalid arguments:  \"";
    struct Refusal {
        std::string line;
        std::string message;
        bool stops;  ///< nothing after it runs
    };
    for (const auto& [line, message, stops] : std::initializer_list<Refusal>{
             {".output key.pem", refused + "output,", true},
             {".log key.pem", refused + "log,", true},
             {".trace key.pem", refused + "trace,", true},
             {".import notes.txt t", refused + "import,", true},
             {".read notes.txt", refused + "read,", true},
             {".backup key.pem", refused + "backup,", true},
             {".backup main planted.db", refused + "backup,", true},
             {".restore other.db", refused + "restore,", true},
             {".testctrl prng_reset", refused + "testctrl,", true},
             {"ATTACH 'other.db' AS o;", attach + "\"other.db\" would", true},
             {"ATTACH 'planted.db' AS o;", attach + "\"planted.db\" would", true},
             {"ATTACH 'file:key.pem?mode=rw' AS o;", attach + "\"file:key.pem?mode=rw\"", true},
             {"ATTACH 'other' || '.db' AS o;", attach + "a computed name would", true},
             {"VACUUM INTO 'planted.db';", attach + "\"planted.db\" would", true},
             {"VACUUM INTO 'key.pem';", attach + "\"key.pem\" would", true},
             // Commands of other shells, unknown to this one.
             {".once key.pem", unknown + "once", false},
             {".save key.pem", unknown + "save", false},
             {".open other.db", unknown + "open", false},
             {".load key.pem", unknown + "load", false},
             {".excel", unknown + "excel", false},
         }) {
        const std::string script =
            "CREATE TABLE t(a, b);\n" + line + "\nINSERT INTO t VALUES(3, 4);\n";
        testing::internal::CaptureStderr();
        EXPECT_EQ(restore(script, "new.db"), 1) << line;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(message)) << line;
        EXPECT_EQ(other_files(), before) << line;
        EXPECT_EQ(test::Database{"new.db"}.run("SELECT count(*) FROM t"), stops ? "0\n" : "1\n")
            << line;
        fs::remove("new.db");
    }

    // What touches the database alone still runs.
    EXPECT_EQ(restore("CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\nVACUUM;\n.print done\n"
                      ".dump\n.tables\n.schema\n.mode csv\nSELECT * FROM t;\n",
                      "new.db"),
              0);
    EXPECT_EQ(other_files(), before);
}

// Longer than any statement that SQLite runs, and small enough for a test.
constexpr int kLongestStatement = 1 << 20;

int limit_sql_length(sqlite3* db, int limit, int value) {
    if (limit == SQLITE_LIMIT_SQL_LENGTH && value < 0) {
        sqlite3_limit(db, limit, kLongestStatement);
    }
    return sqlite3_limit(db, limit, value);
}

class LongInput : public Restore {
protected:
    LongInput() { sqlite_api.sqlite3_limit.address = limit_sql_length; }
    ~LongInput() override { sqlite_api.sqlite3_limit.address = sqlite3_limit; }
};

// Endless input must not take all memory: what cannot run is not read to its end.
TEST_F(LongInput, StopsReadingALineOrStatementLongerThanSqliteRuns) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    const std::string before = test::read_file("db");
    const std::string longer =
        "than " + std::to_string(kLongestStatement) + " bytes, the most that SQLite runs\n";
    // The start of what went wrong: the rest may be long.
    const auto outcome_of = [](const char* script) {
        const auto state = sqlite_shell_create("db", false);
        testing::internal::CaptureStderr();
        const int result = shell_read_script(*state, script);
        return std::pair{result, testing::internal::GetCapturedStderr().substr(0, 200)};
    };

    // One endless line, through a pipe: how much the writer got rid of is what was read.
    ASSERT_EQ(mkfifo("endless", 0600), 0);
    const auto old_action = std::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    std::thread writer{[&] {
        const int fd = open("endless", O_WRONLY);
        const std::string chunk(64 * 1024, 'x');
        // Far more than the bound; without one it would be read whole.
        while (written < 16u * kLongestStatement &&
               write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
            written += chunk.size();
        }
        close(fd);
    }};
    EXPECT_EQ(outcome_of("endless"),
              std::pair(1, "Error: line 1 of the script is longer " + longer));
    writer.join();
    std::signal(SIGPIPE, old_action);
    // The bound, a chunk of the reader, and what the pipe holds.
    EXPECT_LT(written, kLongestStatement + 4u * 64 * 1024);

    // A file of nothing but NULs, as sparse as a file can be.
    const int sparse = open("zeros", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(ftruncate(sparse, 64 * kLongestStatement), 0);
    close(sparse);
    // A statement of many short lines, in a transaction.
    std::string lines = "INSERT INTO t VALUES('";
    while (lines.size() <= kLongestStatement) lines += std::string(99, 'y') + '\n';
    test::write_file("lines", "BEGIN;\nINSERT INTO t VALUES(2);\n" + lines + "');\nCOMMIT;\n");
    for (const auto& [script, message] : {
             std::pair{"zeros", "Error: line 1 of the script is longer " + longer},
             std::pair{"lines", "Error: the statement at line 3 is longer " + longer},
         }) {
        EXPECT_EQ(outcome_of(script), std::pair(1, message)) << script;
        EXPECT_TRUE(test::read_file("db") == before) << script;
        EXPECT_FALSE(fs::exists("db-journal")) << script;
    }

    // Just short enough.
    test::write_file("short", "SELECT '" + std::string(kLongestStatement - 20, 'z') + "' = '';\n");
    EXPECT_EQ(outcome_of("short"), std::pair(0, std::string{"0\n"}));
}

}  // namespace
