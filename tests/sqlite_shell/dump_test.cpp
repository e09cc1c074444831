#include <bit>
#include <cmath>
#include <random>

#include "sqlite_shell/dump.h"
#include "tests/sqlite_shell/shell_test.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

constexpr char kHead[] = "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n";
constexpr char kRollback[] = "ROLLBACK; -- due to errors\n";
constexpr size_t kPageSize = 512;

class Dump : public ShellTest {
protected:
    static std::string dump(int expected_result = 0) {
        EXPECT_EQ(sqlite_shell_dump("db", "dump"), expected_result);
        return test::read_file("dump");
    }

    static std::string whole(const std::string& body) { return kHead + body + "COMMIT;\n"; }

    static void expect_round_trip() {
        dump();
        EXPECT_EQ(sqlite_shell_restore("copy", "dump"), 0);
        EXPECT_EQ(test::Database{"copy"}.snapshot(), test::Database{"db"}.snapshot());
    }

    static void wipe_page_holding(const std::string& text) {
        std::string file = test::read_file("db");
        file.replace(file.rfind(text) / kPageSize * kPageSize, kPageSize, kPageSize, '\0');
        test::write_file("db", file);
    }
};

TEST_F(Dump, WritesEachKindOfObjectInItsPlace) {
    sql("");
    EXPECT_EQ(dump(), whole(""));

    sql(R"(CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, u UNIQUE);)");
    EXPECT_THAT(dump(), Not(HasSubstr("sqlite_sequence")));

    sql(R"(CREATE VIEW v AS SELECT 1 -- one
AS x;
           CREATE TABLE "q""t"(x, y);
           CREATE INDEX i ON "q""t"(y);
           INSERT INTO a VALUES(7, X'0aff');
           INSERT INTO "q""t" VALUES('x--y', NULL), (-1.5, 'it''s--');
           ANALYZE a;)");
    EXPECT_EQ(dump(), whole(R"(CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, u UNIQUE);
INSERT INTO "a" VALUES(7,X'0AFF');
CREATE TABLE "q""t"(x, y);
INSERT INTO "q""t" VALUES('x--y',NULL)
;
INSERT INTO "q""t" VALUES(-1.5,'it''s--');
ANALYZE sqlite_master;
INSERT INTO "sqlite_stat1" VALUES('a','sqlite_autoindex_a_1','1 1');
DELETE FROM sqlite_sequence;
INSERT INTO "sqlite_sequence" VALUES('a',7);
CREATE VIEW v AS SELECT 1 -- one
AS x
;
CREATE INDEX i ON "q""t"(y);
)"));

    EXPECT_EQ(run(".dump Q%"), prints(whole(R"(CREATE TABLE "q""t"(x, y);
INSERT INTO "q""t" VALUES('x--y',NULL)
;
INSERT INTO "q""t" VALUES(-1.5,'it''s--');
CREATE INDEX i ON "q""t"(y);
)")));
}

TEST_F(Dump, WritesVirtualTablesIntoTheSchemaAndSkipsOtherInternalTables) {
    sql(R"(CREATE VIRTUAL TABLE "a'" USING fts3tokenize('simple');
           CREATE VIRTUAL TABLE b USING fts3tokenize;
           PRAGMA writable_schema=ON;
           CREATE TABLE sqlite_stat3(x);
           INSERT INTO sqlite_stat3 VALUES(1);)");
    const std::string insert = "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql)VALUES";
    EXPECT_EQ(
        dump(),
        whole(
            "PRAGMA writable_schema=ON;\n" + insert +
            R"(('table','a''','a''',0,'CREATE VIRTUAL TABLE "a''" USING fts3tokenize(''simple'')');)" +
            "\n" + insert + "('table','b','b',0,'CREATE VIRTUAL TABLE b USING fts3tokenize');\n" +
            "PRAGMA writable_schema=OFF;\n"));
}

TEST_F(Dump, WritesValuesAsQuoteDoes) {
    sql("CREATE TABLE t(v); INSERT INTO t VALUES(NULL), (-9223372036854775808), (2.0), (0.1), "
        "(1e100), (1e-5), (''), ('a''b\"\\0\r\n'), (CAST(X'ff' AS TEXT)), (X''), (randomblob(999))");
    EXPECT_EQ(dump(), whole("CREATE TABLE t(v);\n" +
                            sql("SELECT 'INSERT INTO \"t\" VALUES(' || quote(v) || ');' FROM t")));
}

TEST_F(Dump, EveryRealComesBackToTheBit) {
    {
        test::Database db{"db"};
        db.run("CREATE TABLE t(v); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db.get(), "INSERT INTO t VALUES(?)", -1, &insert, nullptr);
        std::mt19937_64 random;
        for (int i = 0; i < 3000; ++i) {
            // SQLite's conversions are at their worst among the smallest magnitudes.
            sqlite3_bind_double(insert, 1, std::bit_cast<double>(random() >> (i % 16)));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        db.run("COMMIT");
    }
    expect_round_trip();
}

TEST_F(Dump, NulInTextComesBackInUtf16Too) {
    const std::string utf16 = "PRAGMA encoding='UTF-16be';";
    sql(utf16 + "CREATE TABLE t(v); INSERT INTO t VALUES(char(233, 0, 92, 48, 0))");
    test::Database{"copy"}.run(utf16 + "CREATE TABLE x(y); DROP TABLE x");
    expect_round_trip();
}

TEST_F(Dump, ACommentAtTheEndOfADefinitionSwallowsNothing) {
    sql("CREATE TABLE t(a PRIMARY KEY) WITHOUT ROWID -- open");
    sql("CREATE INDEX i ON t(a) /* open");
    sql("INSERT INTO t VALUES(1); CREATE VIEW v AS SELECT a FROM t");
    dump();
    EXPECT_EQ(sqlite_shell_restore("copy", "dump"), 0);
    EXPECT_EQ(test::Database{"copy"}.run("SELECT * FROM v, t INDEXED BY i"), "1|1\n");
}

TEST_F(Dump, NoLineOfADefinitionEndsItEarly) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES(8);"
        "CREATE VIEW v AS SELECT a\n  /\r\n2 AS half, '\n/\n' AS text, 3 -- named\nGo FROM t;"
        "CREATE VIEW w AS SELECT 1 -- named\ngo;"
        "CREATE INDEX i ON t(a) WHERE a\n/ -- by\n2;"
        "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 4\n/\n2; END");
    dump();
    EXPECT_EQ(sqlite_shell_restore("copy", "dump"), 0);
    const std::string query =
        "SELECT half, text, w.go FROM v, w; SELECT sql FROM sqlite_master WHERE name = 'g'";
    EXPECT_EQ(test::Database{"copy"}.run(query), sql(query));
}

TEST_F(Dump, FailsWhenAFileCannotBeOpened) {
    EXPECT_EQ(dump(1), "");
    EXPECT_FALSE(fs::exists("db"));
    sql("CREATE TABLE t(a)");
    EXPECT_EQ(sqlite_shell_dump("db", "missing/dump"), 1);
    EXPECT_EQ(sqlite_shell_dump("", "dump"), 1);
}

TEST_F(Dump, RefusesTheFilesOfTheDatabase) {
    EXPECT_EQ(sqlite_shell_dump("db", "./db"), 1);
    EXPECT_FALSE(fs::exists("db"));

    test::Database app{"db"};
    app.run("PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    fs::create_symlink("db", "soft");
    fs::create_hard_link("db", "hard");
    const std::string before = test::read_file("db") + test::read_file("db-wal");
    const std::string uri = "file://localhost" + fs::current_path().string() + "/%64b?mode=ro";
    for (const char* db : {"db", "soft", "file:db", uri.c_str()}) {
        for (const char* target : {"db", "soft", "hard", "db-wal", "db-shm", "db-journal"}) {
            EXPECT_EQ(sqlite_shell_dump(db, target), 1) << db << " onto " << target;
        }
    }
    EXPECT_EQ(test::read_file("db") + test::read_file("db-wal"), before);
    EXPECT_THAT(dump(), HasSubstr("VALUES(1)"));
}

TEST_F(Dump, FailsOnAFullDisk) {
    sql("CREATE TABLE t(a)");
    EXPECT_EQ(sqlite_shell_dump("db", "/dev/full"), 1);
}

TEST_F(Dump, ATextWithAHoleDoesNotCommit) {
    struct Disk {
        int writes = 0;
        std::string text;
    } disk;
    const auto refuse_third = [](void* cookie, const char* bytes, size_t size) -> ssize_t {
        auto& disk = *static_cast<Disk*>(cookie);
        if (++disk.writes == 3) return 0;
        disk.text.append(bytes, size);
        return static_cast<ssize_t>(size);
    };
    const ShellStream out{fopencookie(&disk, "w", {.write = refuse_third})};
    std::setvbuf(out.get(), nullptr, _IOLBF, 0);

    test::Database db{"db"};
    db.run("CREATE TABLE t(a)");
    EXPECT_EQ(shell_dump(db.get(), nullptr, out.get()), 1);
    EXPECT_THAT(disk.text, EndsWith(kRollback));
}

TEST_F(Dump, WhatAKilledDumpLeavesIsNoValidScript) {
    static std::string on_disk;
    test::Database db{"db"};
    db.run("CREATE TABLE t(a)");
    const auto look_at_the_file = [](void*) {
        if (on_disk.empty()) on_disk = "[" + test::read_file("dump") + "]";
        return 0;
    };
    sqlite3_progress_handler(db.get(), 1, look_at_the_file, nullptr);

    const ShellStream out = shell_open_output("dump");
    EXPECT_EQ(shell_dump(db.get(), nullptr, out.get()), 0);
    EXPECT_EQ(on_disk, "[" + std::string{kHead} + "]");
}

TEST_F(Dump, ASchemaThatCannotBeReadIsAnError) {
    const auto failure = [](const std::string& comment) {
        return kHead + comment + comment + comment + kRollback;
    };
    test::write_file("db", std::string(2000, 'x'));
    EXPECT_EQ(dump(1), failure("/**** ERROR: (26) file is not a database *****/\n"));

    fs::remove("db");
    test::Database app{"db"};
    app.run("CREATE TABLE t(a); BEGIN EXCLUSIVE");
    EXPECT_EQ(dump(1), failure("/**** ERROR: (5) database is locked *****/\n"));
}

TEST_F(Dump, GoesOnAfterATableWithoutReadableColumns) {
    sql(R"(CREATE TABLE "*/ x"(a); CREATE TABLE later(b); INSERT INTO later VALUES(1);
           PRAGMA writable_schema=ON;
           UPDATE sqlite_master SET sql = 'CREATE TABLE broken(' WHERE rowid = 1;)");
    EXPECT_EQ(dump(1), std::string{kHead} + R"(CREATE TABLE broken(;
/**** ERROR: (1) no columns in table "* / x" *****/
CREATE TABLE later(b);
INSERT INTO "later" VALUES(1);
)" + kRollback);
}

TEST_F(Dump, ReadsADamagedTableFromBothEnds) {
    sql("PRAGMA page_size=512; CREATE TABLE t(a);"
        "WITH n(i) AS (SELECT 1 UNION SELECT i + 1 FROM n LIMIT 300) "
        "INSERT INTO t SELECT 'row ' || i FROM n;"
        "CREATE TABLE later(b)");
    wipe_page_holding("row 150");
    EXPECT_THAT(dump(1),
                AllOf(HasSubstr("'row 1'"), HasSubstr("'row 300'"), Not(HasSubstr("row 150")),
                      HasSubstr("/**** ERROR: (11) database disk image is malformed *****/"),
                      EndsWith(std::string{"CREATE TABLE later(b);\n"} + kRollback)));

    EXPECT_EQ(sqlite_shell_restore("copy", "dump"), 1);
    EXPECT_EQ(test::Database{"copy"}.snapshot(), "");
}

TEST_F(Dump, ReadsADamagedSchemaFromBothEnds) {
    std::string tables = "PRAGMA page_size=512; BEGIN;";
    for (int i = 0; i < 60; ++i) tables += "CREATE TABLE t" + std::to_string(i) + "(a);";
    sql(tables + "COMMIT");
    wipe_page_holding("CREATE TABLE t30(");
    EXPECT_THAT(dump(1),
                AllOf(HasSubstr("/****** CORRUPTION ERROR *******/\n"
                                "/****** database disk image is malformed ******/\n"
                                "CREATE TABLE t59(a);\n"),
                      HasSubstr("/****** ERROR: database disk image is malformed ******/\n"),
                      HasSubstr("CREATE TABLE t0(a);\n"), EndsWith(kRollback)));
}

}  // namespace
