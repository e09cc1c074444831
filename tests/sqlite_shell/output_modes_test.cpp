#include "sqlite_shell/output_modes.h"

#include "tests/sqlite_shell/shell_test.h"

namespace {

using OutputModes = ShellTest;

TEST_F(OutputModes, EachModeShowsHeaderAndRows) {
    const std::string query =
        "\n.headers on\n.nullvalue nil\nSELECT 1 a, 'x y' \"long<name\" UNION ALL SELECT NULL, 2.5;";
    expect_all({
        {".mode list" + query, prints("a|long<name\n1|x y\nnil|2.5\n")},
        {".mode tabs" + query, prints("a\tlong<name\n1\tx y\nnil\t2.5\n")},
        {".mode csv" + query, prints("a,long<name\n1,\"x y\"\nnil,2.5\n")},
        {".mode tcl" + query, prints("\"a\" \"long<name\"\n\"1\" \"x y\"\n\"nil\" \"2.5\"\n")},
        {".mode lines" + query,
         prints("        a = 1\nlong<name = x y\n\n        a = nil\nlong<name = 2.5\n")},
        {".mode column" + query, prints("a           long<name \n----------  ----------\n"
                                        "1           x y       \nnil         2.5       \n")},
        {".mode html" + query, prints("<TR><TH>a</TH>\n<TH>long&lt;name</TH>\n</TR>\n"
                                      "<TR><TD>1</TD>\n<TD>x y</TD>\n</TR>\n"
                                      "<TR><TD>nil</TD>\n<TD>2.5</TD>\n</TR>\n")},
        {".mode insert" + query,
         prints("INSERT INTO table VALUES(1,'x y');\nINSERT INTO table VALUES(NULL,2.5);\n")},
    });
}

TEST_F(OutputModes, SpecialCharactersAreEscaped) {
    expect_all({
        {".mode csv\nSELECT '', 'a,b', 'a\"b', '''', 'é', char(127), 'a;b';",
         prints("\"\",\"a,b\",\"a\"\"b\",\"'\",\"é\",\"\x7f\",a;b\n")},
        {".mode csv\n.separator ::\nSELECT 'a:b', 'a::b';", prints("a:b::\"a::b\"\n")},
        {".mode tcl\nSELECT '\\\"é' || char(9, 10, 13, 1, 127);",
         prints(R"("\\\"\303\251\t\n\r\001\177")"
                "\n")},
        {".mode html\nSELECT '<&>\"''';", prints("<TR><TD>&lt;&amp;&gt;&quot;&#39;</TD>\n</TR>\n")},
        {".mode insert \"it's\"\nSELECT '12', 12, 'a''b', X'00AB', X'';",
         prints("INSERT INTO 'it''s' VALUES('12',12,'a''b',X'00ab',X'');\n")},
        {"PRAGMA encoding='UTF-16';\n.mode insert _t1\nSELECT X'00D8FF';",
         prints("INSERT INTO _t1 VALUES(X'00d8ff');\n")},
        {".mode insert 1t\nSELECT 1;", prints("INSERT INTO '1t' VALUES(1);\n")},
    });
}

TEST_F(OutputModes, ColumnsKeepTheWidthsOfTheirFirstRow) {
    std::string many = "SELECT 1";
    std::string many_shown = "1         ";
    for (int i = 1; i < 100; ++i) {
        many += ",1";
        many_shown += "  1         ";
    }
    expect_all({
        {".mode column\nVALUES('twelve chars'), ('thirteen char');",
         prints("twelve chars\nthirteen cha\n")},
        {".mode column\n.h 1\n.width -4 2\nSELECT 1 a, 'xyz' bcd;",
         prints("   a  bc\n----  --\n   1  xy\n")},
        {".mode column\n.h 1\n.width 95\nSELECT 1 a;",
         prints("a" + std::string(94, ' ') + "\n" + std::string(93, '-') + "  \n1" +
                std::string(94, ' ') + "\n")},
        {".mode column\n" + many + ",'eleven char';", prints(many_shown + "  eleven cha\n")},
        {".mode line\n.explain\n.explain on\nSELECT 'widened' address;\n.explain off\nSELECT 1 a;",
         prints("addr\n----\nwidened\n    a = 1\n")},
    });
}

TEST_F(OutputModes, WithoutTypesInsertModeGoesByTheText) {
    const char* const values[] = {"12", "-1.5e+3", "1.", ".5", "1e", "+", "1x"};
    ShellDisplay display{.out = stdout, .layout = {ShellMode::kInsert}, .dest_table = "t"};
    testing::internal::CaptureStdout();
    shell_print_row(display, {values, values});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INSERT INTO t VALUES(12,-1.5e+3,'1.','.5','1e','+','1x');\n");
}

TEST_F(OutputModes, EchoStatisticsAndTimerSurroundTheRows) {
    EXPECT_EQ(run(".echo on\nSELECT 1;  SELECT 2;\n.echo off\nSELECT 3;"),
              prints("SELECT 1;\n1\nSELECT 2;\n2\n.echo off\n3\n"));
    EXPECT_THAT(
        run(".timer on\nSELECT 1;").out,
        testing::MatchesRegex("1\nCPU Time: user [0-9]+\\.[0-9]{6} sys [0-9]+\\.[0-9]{6}\n"));

    sql("CREATE TABLE t(a); INSERT INTO t VALUES(3), (2), (1)");
    EXPECT_THAT(run(".stats on\nSELECT a FROM t ORDER BY a;").out,
                testing::MatchesRegex("1\n2\n3\n"
                                      "Memory Used: {25}[0-9]+ \\(max [0-9]+\\) bytes\n"
                                      "([^\n]{37}[0-9][^\n]*\n){16}"
                                      "Fullscan Steps: {22}2\n"
                                      "Sort Operations: {21}1\n"
                                      "Autoindex Inserts: {19}0\n"));
}

}  // namespace
