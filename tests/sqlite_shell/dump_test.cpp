#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "sqlite_shell/dump.h"
#include "sqlite_shell/meta_commands.h"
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

    /// What the dump writes, which a failed dump does not keep, waiting for no lock.
    static std::string written(int expected_result) {
        const auto state = sqlite_shell_create("db", true);
        sqlite_api.sqlite3_busy_timeout(state->db.get(), 0);
        ShellStream out = shell_open_output("written");
        EXPECT_EQ(sqlite_shell_run_command(*state, ".dump ", out.get()), expected_result);
        shell_close_output(out);
        return test::read_file("written");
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
INSERT INTO "q""t"(rowid,"x","y") VALUES(1,'x--y',NULL);
INSERT INTO "q""t"(rowid,"x","y") VALUES(2,-1.5,'it''s--');
ANALYZE sqlite_master;
INSERT INTO "sqlite_stat1" VALUES('a','sqlite_autoindex_a_1','1 1');
DELETE FROM sqlite_sequence;
INSERT INTO "sqlite_sequence" VALUES('a',7);
CREATE VIEW v AS SELECT 1 -- one
AS x;
CREATE INDEX i ON "q""t"(y);
)"));

    EXPECT_EQ(run(".dump Q%"), prints(whole(R"(CREATE TABLE "q""t"(x, y);
INSERT INTO "q""t"(rowid,"x","y") VALUES(1,'x--y',NULL);
INSERT INTO "q""t"(rowid,"x","y") VALUES(2,-1.5,'it''s--');
CREATE INDEX i ON "q""t"(y);
)")));

    sql(R"(CREATE TABLE "x--"(a INTEGER PRIMARY KEY, b); INSERT INTO "x--" VALUES(1, 2);
           PRAGMA user_version=-7;)");
    EXPECT_EQ(run(".dump x%"), prints(whole("CREATE TABLE \"x--\"(a INTEGER PRIMARY KEY, b);\n"
                                            "INSERT INTO \"x--\" VALUES(1,2)\n;\n")));
    EXPECT_THAT(dump(), testing::StartsWith(kHead + std::string{"PRAGMA user_version=-7;\n"}));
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
    EXPECT_EQ(dump(),
              whole("CREATE TABLE t(v);\n" +
                    sql("SELECT 'INSERT INTO \"t\"(rowid,\"v\") VALUES(' || rowid || ',' || "
                        "quote(v) || ');' FROM t")));
}

TEST_F(Dump, EveryRealComesBackToTheBit) {
    {
        test::Database db{"db"};
        // Where reals are rare, and in a table too wide for them to be rendered with its rows.
        std::string wide = "CREATE TABLE wide(c0";
        for (int i = 1; i < 600; ++i) wide += ", c" + std::to_string(i);
        db.run(wide + "); INSERT INTO wide(c0, c599) VALUES(0.1, 1e-300);");
        db.run("CREATE TABLE t(v, w INTEGER); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db.get(), "INSERT INTO t VALUES(?1, ?1)", -1, &insert, nullptr);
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

TEST_F(Dump, AZeroKeepsItsSign) {
    sql("CREATE TABLE t(v); CREATE TABLE s(v ANY) STRICT;"
        "INSERT INTO t VALUES(-0.0), (0.0); INSERT INTO s SELECT v FROM t");
    EXPECT_THAT(dump(), HasSubstr("VALUES(1,-0.0);\n"));
    expect_round_trip();
}

// What the app keeps beside its messages points at them by rowid and by schema version.
TEST_F(Dump, TwoRoundTripsChangeNothing) {
    sql(R"(PRAGMA user_version=7;
           CREATE TABLE messages(body TEXT, sent REAL, chat TEXT DEFAULT 'x;y');
           CREATE TABLE attachments(message_rowid INTEGER, name TEXT);
           CREATE INDEX unread ON messages(sent) WHERE body != '--';
           CREATE INDEX by_chat ON messages(chat) -- which chat
           ;
           CREATE VIRTUAL TABLE search USING fts5(body, content=messages);
           CREATE TABLE ids(id INTEGER PRIMARY KEY DESC, "rowid", _rowid_);
           CREATE TABLE kept(oid, rowid, _rowid_);
           CREATE TABLE keyed(k INTEGER, v, PRIMARY KEY(k DESC));
           CREATE TABLE counted(n INTEGER PRIMARY KEY AUTOINCREMENT, v ANY, w TEXT AS (v || '!')) STRICT;
           CREATE TABLE pairs(a, b, PRIMARY KEY(a, b)) WITHOUT ROWID;
           CREATE TRIGGER tidy AFTER DELETE ON messages BEGIN
               DELETE FROM attachments WHERE message_rowid = old.rowid; -- and the files; too
           END;
           WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 9)
               INSERT INTO messages(body, sent) SELECT 'message ' || i, i / 3.0 FROM n;
           DELETE FROM messages WHERE rowid IN (2, 5);
           INSERT INTO messages(rowid, body) VALUES(-4, 'far'), (9223372036854775807, 'last');
           INSERT INTO attachments SELECT rowid, 'photo of ' || body FROM messages;
           INSERT INTO search(search) VALUES('rebuild');
           INSERT INTO ids VALUES(3, 'a', 'b'), (1, 'c', 'd');
           INSERT INTO kept VALUES(1, 2, 3);
           INSERT INTO keyed VALUES(5, 'e'), (4, 'f');
           INSERT INTO counted(v) VALUES(-0.0), (X'00'), ('t');
           DELETE FROM counted WHERE n = 1;
           INSERT INTO pairs VALUES(1, 2);
           DELETE FROM ids WHERE id = 3; INSERT INTO ids VALUES(2, 'g', 'h');
           DELETE FROM keyed WHERE k = 5; INSERT INTO keyed VALUES(6, 'i');)");
    const std::string original = test::Database{"db"}.snapshot();

    const std::string first = dump();
    ASSERT_EQ(sqlite_shell_restore("copy", "dump"), 0);
    ASSERT_EQ(sqlite_shell_dump("copy", "dump"), 0);
    EXPECT_EQ(test::read_file("dump"), first);
    ASSERT_EQ(sqlite_shell_restore("again", "dump"), 0);
    for (const char* db : {"copy", "again"}) {
        EXPECT_EQ(test::Database{db}.snapshot(), original) << db;
        EXPECT_EQ(test::Database{db}.run(
                      "PRAGMA integrity_check; SELECT name FROM attachments JOIN messages "
                      "ON message_rowid = messages.rowid WHERE body = 'last';"
                      "SELECT rowid, body FROM search('far OR 8')"),
                  "ok\nphoto of last\n-4|far\n8|message 8\n")
            << db;
    }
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
    EXPECT_THAT(dump(), HasSubstr("VALUES(1,1)"));
}

TEST_F(Dump, AFailedDumpLeavesTheEarlierBackup) {
    const auto files = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator{"."}) names.insert(entry.path().filename());
        return names;
    };
    test::write_file("dump", "the earlier backup");
    fs::permissions("dump", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sqlite_shell_dump("db", "dump"), 1);
    test::write_file("db", std::string(2000, 'x'));
    EXPECT_EQ(sqlite_shell_dump("db", "dump"), 1);
    EXPECT_EQ(test::read_file("dump"), "the earlier backup");
    EXPECT_EQ(files(), (std::set<std::string>{"db", "dump"}));

    fs::remove("db");
    sql("CREATE TABLE t(a)");
    fs::create_symlink("dump", "link");
    EXPECT_EQ(sqlite_shell_dump("db", "link"), 0);
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_EQ(test::read_file("dump"), whole("CREATE TABLE t(a);\n"));
    EXPECT_EQ(fs::status("dump").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Dump, WaitsForALockThatIsLetGo) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    test::Database app{"db"};
    app.run("BEGIN EXCLUSIVE; INSERT INTO t VALUES(2)");
    std::thread writer{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        app.run("COMMIT");
    }};
    EXPECT_THAT(dump(), HasSubstr("VALUES(2,2);\n"));
    writer.join();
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
    // The user_version, the application_id, the tables, the sequence table, and the rest.
    const auto failure = [](const std::string& comment) {
        return kHead + comment + comment + comment + comment + comment + kRollback;
    };
    test::write_file("db", std::string(2000, 'x'));
    EXPECT_EQ(written(1), failure("/**** ERROR: (26) file is not a database *****/\n"));

    fs::remove("db");
    test::Database app{"db"};
    app.run("CREATE TABLE t(a); BEGIN EXCLUSIVE");
    EXPECT_EQ(written(1), failure("/**** ERROR: (5) database is locked *****/\n"));
}

TEST_F(Dump, GoesOnAfterATableWithoutReadableColumns) {
    sql(R"(CREATE TABLE "*/ x"(a); CREATE TABLE later(b); INSERT INTO later VALUES(1);
           PRAGMA writable_schema=ON;
           UPDATE sqlite_master SET sql = 'CREATE TABLE broken(' WHERE rowid = 1;)");
    EXPECT_EQ(written(1), std::string{kHead} + R"(CREATE TABLE broken(;
/**** ERROR: (1) no columns in table "* / x" *****/
CREATE TABLE later(b);
INSERT INTO "later"(rowid,"b") VALUES(1,1);
)" + kRollback);
}

TEST_F(Dump, ReadsADamagedTableFromBothEnds) {
    sql("PRAGMA page_size=512; CREATE TABLE t(a);"
        "WITH n(i) AS (SELECT 1 UNION SELECT i + 1 FROM n LIMIT 300) "
        "INSERT INTO t SELECT 'row ' || i FROM n;"
        "CREATE TABLE later(b)");
    wipe_page_holding("row 150");
    EXPECT_THAT(written(1),
                AllOf(HasSubstr("'row 1'"), HasSubstr("'row 300'"), Not(HasSubstr("row 150")),
                      HasSubstr("/**** ERROR: (11) database disk image is malformed *****/"),
                      EndsWith(std::string{"CREATE TABLE later(b);\n"} + kRollback)));

    EXPECT_EQ(sqlite_shell_restore("copy", "written"), 1);
    EXPECT_EQ(test::Database{"copy"}.snapshot(), "");
}

TEST_F(Dump, ReadsADamagedSchemaFromBothEnds) {
    std::string tables = "PRAGMA page_size=512; BEGIN;";
    for (int i = 0; i < 60; ++i) tables += "CREATE TABLE t" + std::to_string(i) + "(a);";
    sql(tables + "COMMIT");
    wipe_page_holding("CREATE TABLE t30(");
    EXPECT_THAT(written(1),
                AllOf(HasSubstr("/****** CORRUPTION ERROR *******/\n"
                                "/****** database disk image is malformed ******/\n"
                                "CREATE TABLE t59(a);\n"),
                      HasSubstr("/****** ERROR: database disk image is malformed ******/\n"),
                      HasSubstr("CREATE TABLE t0(a);\n"), EndsWith(kRollback)));
}

// Android gives each connection these collations, and an app's tables and indexes use them.
int reversed_order(void*, int size_a, const void* a, int size_b, const void* b) {
    return std::string_view{static_cast<const char*>(b), static_cast<size_t>(size_b)}.compare(
        {static_cast<const char*>(a), static_cast<size_t>(size_a)});
}

TEST_F(Dump, AnAppsDatabaseComesBackWithItsCollationsAndItsIds) {
    {
        test::Database app{"db"};
        for (const char* name : {"LOCALIZED", "UNICODE"}) {
            sqlite3_create_collation(app.get(), name, SQLITE_UTF8, nullptr, reversed_order);
        }
        app.run(R"(PRAGMA user_version=12; PRAGMA application_id=-1234567;
                   CREATE TABLE contacts(name TEXT COLLATE LOCALIZED UNIQUE, nick COLLATE UNICODE);
                   CREATE INDEX by_nick ON contacts(nick COLLATE UNICODE);
                   INSERT INTO contacts VALUES('b', 'Y'), ('a', 'x'), ('A', 'X'), ('é', 'z');)");
    }
    EXPECT_THAT(dump(),
                testing::StartsWith(kHead + std::string{"PRAGMA user_version=12;\n"
                                                        "PRAGMA application_id=-1234567;\n"}));
    ASSERT_EQ(sqlite_shell_restore("copy", "dump"), 0);
    test::Database copy{"copy"};
    EXPECT_EQ(copy.snapshot(), test::Database{"db"}.snapshot());
    EXPECT_EQ(copy.run("PRAGMA application_id"), "-1234567\n");
}

// Only the key's own index tells an INTEGER PRIMARY KEY DESC, which is no rowid, from the others.
TEST_F(Dump, KeepsTheRowidWhereAnIntegerKeyIsNotIt) {
    sql(R"(CREATE TABLE d(id INTEGER PRIMARY KEY DESC, v);
           CREATE TABLE a(id INTEGER, v, PRIMARY KEY(id DESC));
           CREATE TABLE u(id INTEGER PRIMARY KEY, v); CREATE UNIQUE INDEX u_id ON u(id);
           CREATE TABLE w(id INTEGER PRIMARY KEY, v) WITHOUT ROWID;
           INSERT INTO d VALUES(10, 'x'), (5, 'y'); DELETE FROM d WHERE id = 10;
           INSERT INTO d VALUES(20, 'z');
           INSERT INTO a VALUES(7, 'a'); INSERT INTO u VALUES(8, 'u'); INSERT INTO w VALUES(9, 'w');)");
    EXPECT_THAT(dump(),
                AllOf(HasSubstr("INSERT INTO \"d\"(rowid,\"id\",\"v\") VALUES(2,5,'y');\n"
                                "INSERT INTO \"d\"(rowid,\"id\",\"v\") VALUES(3,20,'z');\n"),
                      HasSubstr("INSERT INTO \"a\" VALUES(7,'a');\n"),
                      HasSubstr("INSERT INTO \"u\" VALUES(8,'u');\n"),
                      HasSubstr("INSERT INTO \"w\" VALUES(9,'w');\n")));
    expect_round_trip();
    EXPECT_EQ(sql("SELECT rowid, id FROM d"),
              test::Database{"copy"}.run("SELECT rowid, id FROM d"));
}

// A document that the app was handed, or a file in memory, is open on a descriptor: the dump must
// reach what it is open on, and no file can be made beside it.
TEST_F(Dump, WritesInPlaceWhatADescriptorIsOpenOn) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES('kept')");
    test::write_file("document", "the earlier backup");
    for (const int fd : {memfd_create("backup", 0), open("document", O_RDWR)}) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(sqlite_shell_dump("db", path.c_str()), 0) << path;
        std::string text(4096, '\0');
        text.resize(
            static_cast<size_t>(std::max(pread(fd, text.data(), text.size(), 0), ssize_t{0})));
        EXPECT_EQ(text,
                  whole("CREATE TABLE t(a);\nINSERT INTO \"t\"(rowid,\"a\") VALUES(1,'kept');\n"))
            << path;
        close(fd);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator{"."}, {}), 2);

    // A name as long as a name can be leaves no room for that of a new file beside it.
    const std::string longest_name(NAME_MAX, 'n');
    test::write_file(longest_name, "the earlier backup");
    EXPECT_EQ(sqlite_shell_dump("db", longest_name.c_str()), 0);
    EXPECT_EQ(test::read_file(longest_name), test::read_file("document"));
}

// What dumps that were killed left is removed; what may still be written is not.
TEST_F(Dump, RemovesTheNewFilesOfDumpsThatWereKilled) {
    sql("CREATE TABLE t(a)");
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string of_gone = std::to_string(gone);
    const std::vector<std::string> left = {"dump.partial-" + of_gone + "-0",
                                           "dump.partial-" + std::to_string(getpid()) + "-7"};
    const std::set<std::string> kept = {"db",
                                        "dump",
                                        "dump.partial-1-0",  // a process that runs
                                        "dump.partial-" + of_gone + "-x",
                                        "dump.partial-0" + of_gone + "-0",
                                        "other.partial-" + of_gone + "-0"};
    for (const std::string& name : left) test::write_file(name, "BEGIN;");
    for (const std::string& name : kept) {
        if (name != "db") test::write_file(name, "BEGIN;");
    }
    EXPECT_EQ(sqlite_shell_dump("db", "dump"), 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator{"."}) names.insert(entry.path().filename());
    EXPECT_EQ(names, kept);
}

// The longest statement that SQLite runs, lowered for a test.
constexpr int kLongestStatement = 1 << 20;

int limit_sql_length(sqlite3* db, int limit, int value) {
    if (limit == SQLITE_LIMIT_SQL_LENGTH && value < 0) sqlite3_limit(db, limit, kLongestStatement);
    return sqlite3_limit(db, limit, value);
}

// A row that no restore could run fails the dump, which then keeps the earlier backup.
TEST_F(Dump, FailsOnARowLongerThanAStatementThatSqliteRuns) {
    sql("CREATE TABLE notes(body); INSERT INTO notes VALUES(zeroblob(400000));"
        "CREATE TABLE \"photo's\"(data, name); INSERT INTO \"photo's\" VALUES(zeroblob(600000), 'a');"
        "CREATE TABLE later(a); INSERT INTO later VALUES(1);");
    sqlite_api.sqlite3_limit.address = limit_sql_length;
    testing::internal::CaptureStderr();
    const std::string text = written(1);
    const std::string errors = testing::internal::GetCapturedStderr();
    sqlite_api.sqlite3_limit.address = sqlite3_limit;
    EXPECT_THAT(errors, HasSubstr("Error: a row of table \"photo's\" is longer than the 1048576 "
                                  "bytes of a statement that SQLite runs\n"));
    EXPECT_LT(text.size(), 2u * kLongestStatement);
    EXPECT_THAT(
        text, AllOf(HasSubstr("INSERT INTO \"notes\""), Not(HasSubstr("INSERT INTO \"photo's\"")),
                    HasSubstr("/**** ERROR: (18) a row of table \"photo's\" is too long *****/\n"),
                    HasSubstr("INSERT INTO \"later\""), EndsWith(kRollback)));
}

}  // namespace
