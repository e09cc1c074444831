#include "tests/sqlite_shell/shell_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Restore = ShellTest;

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

    EXPECT_EQ(restore(".output /dev/full\nSELECT 1;\n"), 1);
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
    EXPECT_EQ(restore(".output out\n.log log\n.trace trace\nSELECT 1;\n"), 0);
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
