#include <cstdarg>
#include <vector>

#include "tests/sqlite_shell/shell_test.h"

namespace {

using Commands = ShellTest;
using testing::ElementsAre;
using testing::HasSubstr;

Outcome unknown(const std::string& word) {
    return fails("Error: unknown command or invalid arguments:  \"" + word +
                 "\". Enter \".help\" for help\n");
}

TEST_F(Commands, LinesAreCutIntoWords) {
    std::string fifty_words = ".print";
    for (int i = 1; i < 50; ++i) fifty_words += " w";
    expect_all({
        {".  print a   b\t'a   b'\"c d\" 'open  ", prints("a b a   b c d open  \n")},
        {R"(.print a\tb "\n\r\q" '\n' \1011\777\7 c\0d e\)",
         prints("a\tb \n\rq \\n A1\xff\a c e\n")},
        {fifty_words + " dropped", prints(fifty_words.substr(7) + "\n")},
        {".\n.  ", prints("")},
    });
}

TEST_F(Commands, TheFirstThatFitsNameAndArgumentsRuns) {
    expect_all({
        {".d", prints("PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCOMMIT;\n")},
        {"CREATE TABLE t(a);\n.s", prints("CREATE TABLE t(a);\n")},
        {".h on\nSELECT 1 a;", prints("a\n1\n")},
        {".t stdout\nSELECT 1;\n.t off\nSELECT 2;", prints("SELECT 1;\n1\n2\n")},
        {".e\n.print never", prints("")},
        {".bre\n.p a b\n.timeo 5\n.log stderr\n.log off", prints("")},
        {".ba", unknown("ba")},
        {".dump a b", unknown("dump")},
        {".dumps", unknown("dumps")},
        {".Quit", unknown("Quit")},
        {".''", unknown("")},
    });
    EXPECT_THAT(run(".h").errors, HasSubstr("\n.exit                  Exit this program\n"));
}

TEST_F(Commands, SettingsAreCheckedAndShown) {
    expect_all({
        {".show", prints("     echo: off\n  explain: off\n  headers: off\n     mode: list\n"
                         "nullvalue: \"\"\n   output: stdout\nseparator: \"|\"\n"
                         "    stats: off\n    width: \n")},
        {".explain\n.width 7 -2x 0\n.stats YES\n.nullvalue 12345678901234567890\n.separator \\t\n.sh",
         prints("     echo: off\n  explain: on\n  headers: on\n     mode: explain\n"
                "nullvalue: \"1234567890123456789\"\n   output: stdout\nseparator: \"\\t\"\n"
                "    stats: on\n    width: 7 -2 \n")},
        {".h 2\n.h maybe\nSELECT 1;",
         {0, "1\n", "ERROR: Not a boolean value: \"maybe\". Assuming \"no\".\n"}},
        {".mode LINE",
         fails("Error: mode should be one of: column csv html insert line list tabs tcl\n")},
        {".mode csv t", fails("Error: invalid arguments:  \"t\". Enter \".help\" for help\n")},
    });
    EXPECT_EQ(run(".version\n.vfsname\n.vfsname missing"),
              prints("SQLite " SQLITE_VERSION " " + std::string{sqlite3_sourceid()} + "\nunix\n"));
}

TEST_F(Commands, OutputGoesToAFileOrFallsBackToStandardOutput) {
    expect_all({
        {".output file\n.print a\n.output stderr\n.print b", {0, "", "b\n"}},
        {".output stderr\n.output '|touch x'\n.print a",
         {1, "a\n", "Error: cannot open pipe \"touch x\"\n"}},
        {".output off\n.print a", {1, "a\n", ""}},
        {".output no/file",
         fails("Error: cannot open \"no/file\"\nError: cannot write to \"no/file\"\n")},
        {".output /dev/full\n.print a\n.output stdout",
         fails("Error: cannot write all of the output\n")},
    });
    EXPECT_EQ(test::read_file("file"), "a\n");
}

TEST_F(Commands, ListWhatTheDatabasesHold) {
    sql("CREATE TABLE Chat(id INTEGER PRIMARY KEY AUTOINCREMENT, u UNIQUE); CREATE INDEX z ON Chat(id);"
        "CREATE VIEW a_view_with_a_long_name AS SELECT 1; CREATE TABLE b(x); CREATE INDEX y ON b(x)");
    const std::string more =
        "ATTACH ':memory:' AS \"o'\"\"\"; CREATE TABLE \"o'\"\"\".c(x); CREATE TEMP TABLE d(x);\n";
    const auto padded = [](std::string text, size_t width) {
        return text.append(width - text.size(), ' ');
    };
    expect_all(
        {
            {".mode csv\n.h on\n.indices\nSELECT 1 a, 2 b;", prints("y\nz\na,b\n1,2\n")},
            {".indices ch%", prints("sqlite_autoindex_Chat_1\nz\n")},
            {".schema B", prints("CREATE TABLE b(x);\nCREATE INDEX y ON b(x);\n")},
            {".schema \"' OR 1 --\"", prints("")},
            {".schema SQLITE_temp_master",
             prints("CREATE TEMP TABLE sqlite_temp_master (\n  type text,\n  name text,\n"
                    "  tbl_name text,\n  rootpage integer,\n  sql text\n);\n")},
            {more + ".tables", prints(padded("Chat", 25) + padded("b", 25) + padded("temp.d", 23) +
                                      "\na_view_with_a_long_name  " + padded("o'\".c", 23) + "\n")},
            {more + ".tables c%", prints("Chat   o'\".c\n")},
            {".tables none", prints("")},
        },
        "db");
    EXPECT_EQ(run(".da", ":memory:"),
              prints("seq  name             " + padded("file", 58) + "\n---  ---------------  " +
                     std::string(58, '-') + "\n0    main             " + padded("", 58) + "\n"));

    test::write_file("db", std::string(2000, 'x'));
    for (const char* command : {".tables", ".schema", ".indices"}) {
        EXPECT_EQ(run(command), fails("Error: file is not a database\n")) << command;
    }
}

TEST_F(Commands, BackupAndRestoreCopyWholeDatabases) {
    sql("CREATE TABLE t(a); INSERT INTO t VALUES(zeroblob(1000000))");
    expect_all(
        {
            {".backup --key k copy\nDROP TABLE t;\n.restore copy\nSELECT length(a) FROM t;",
             prints("1000000\n")},
            {"ATTACH '' AS o;\n.restore o copy\nUPDATE o.t SET a = 5;\n.backup o five", prints("")},
            {".restore missing", fails("Error: cannot open \"missing\"\n")},
            {".restore o copy", fails("Error: unknown database o\n")},
            {".backup o copy", fails("Error: unknown database o\n")},
            {".backup no/file", fails("Error: cannot open \"no/file\"\n")},
            {".backup", fails("missing FILENAME argument on .backup\n")},
            {".backup a b c", fails("too many arguments to .backup\n")},
            {".backup a -key", fails("unknown option: -key\n")},
        },
        "db");

    test::Database five{"five"};
    EXPECT_EQ(five.run("BEGIN EXCLUSIVE; SELECT a FROM t"), "5\n");
    EXPECT_EQ(run(".restore five"), fails("Error: source database is busy\n"));
    EXPECT_EQ(run(".backup five"), fails("Error: database is locked\n"));
    EXPECT_EQ(sql("SELECT length(a) FROM t"), "1000000\n");
}

TEST_F(Commands, ImportTakesAllOfAFileOrNothing) {
    test::write_file("good", "1::\"a::\"\"b\"\"\"\r\n\"two\r\nlines\"::\n3::x\"y\"");
    test::write_file("short", "\"a\nb\"::1\n2\n");
    test::write_file("twice", "1::a\n1::b\n");
    const std::string start = "CREATE TABLE t(a UNIQUE, b);\n.separator ::\n";
    const std::string count = "\nSELECT count(*) FROM t;";
    const std::string too_few = "Error: short line 3: expected 2 columns of data but found 1\n";
    expect_all({
        {start + ".import good main.t\n.mode insert t\nSELECT * FROM t;",
         prints("INSERT INTO t VALUES('1','a::\"b\"');\nINSERT INTO t VALUES('two\r\nlines','');\n"
                "INSERT INTO t VALUES('3','x\"y\"');\n")},
        {start + ".import short t" + count, {1, "0\n", too_few}},
        {start + ".import twice t" + count, {1, "0\n", "Error: UNIQUE constraint failed: t.a\n"}},
        {start + "BEGIN;\n.import good t\n.import short t" + count + "ROLLBACK;" + count,
         {1, "3\n0\n", too_few}},
        {start +
             "PRAGMA foreign_keys=ON;"
             "CREATE TABLE c(a REFERENCES t(a) DEFERRABLE INITIALLY DEFERRED, b);\n.import good c",
         fails("Error: FOREIGN KEY constraint failed\n")},
        {start + ".import missing t", fails("Error: cannot open \"missing\"\n")},
        {start + ".import . t", fails("Error: cannot read \".\"\n")},
        {".import good t", fails("Error: no such table: t\n")},
        {".separator ''\n.import good t", fails("Error: non-null separator required for import\n")},
    });
}

TEST_F(Commands, TestControlGetsOnlyWhatTheLoadedVersionUnderstands) {
    static std::vector<int> calls;
    static int version;
    calls.clear();
    sqlite_api.sqlite3_libversion_number.address = [] { return version; };
    struct Spy {
        static int control(int operation, ...) {
            va_list args;
            va_start(args, operation);
            calls.push_back(operation);
            if (operation >= 14) va_arg(args, void*);
            const int value = operation >= 12 && operation <= 15 ? va_arg(args, int) : 0;
            va_end(args);
            return value;
        }
    };
    sqlite_api.sqlite3_test_control.address = Spy::control;
    const auto says = [](const std::string& errors) { return Outcome{0, "", errors}; };

    version = 3'007'017;
    expect_all({
        {".testctrl prng_s", prints("0 (0x00000000)\n")},
        {".testctrl 13 010", prints("10 (0x0000000a)\n")},
        {".testctrl reserve 0x10", prints("16 (0x00000010)\n")},
        {".explain\nBEGIN;", prints("")},
        {".testctrl prng",
         says("ambiguous option name: \"prng\"\nError: invalid testctrl option: prng\n")},
        {".testctrl pend 1", says("Error: CLI support for testctrl pend not implemented\n")},
        {".testctrl 19", says("Error: CLI support for testctrl 19 not implemented\n")},
        {".testctrl 5 1", says("Error: testctrl 5 takes no options\n")},
        {".testctrl opt", says("Error: testctrl opt takes a single int option\n")},
    });
    version = 3'046'000;
    expect_all({
        {".explain\nBEGIN;", prints("")},
        {".testctrl reserve 1", says("Error: CLI support for testctrl reserve not implemented\n")},
    });
    EXPECT_THAT(calls, ElementsAre(5, 13, 14, 19));
}

TEST_F(Commands, AFunctionThatTheLibraryLacksFailsOnlyItsCommand) {
    sqlite_api.sqlite3_sourceid.address = nullptr;
    EXPECT_EQ(run(".version\nSELECT 1;"),
              (Outcome{1, "1\n", "Error: libsqlite.so lacks sqlite3_sourceid\n"}));
}

}  // namespace
