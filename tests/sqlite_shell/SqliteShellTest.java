// The formatter would take the text blocks apart.
// clang-format off
package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.SqliteShell;
import com.talvoryn.util.TalvorynLibLoader;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class SqliteShellTest {
    private static final String HISTORY = """
        CREATE TABLE messages(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT, sent REAL);
        CREATE VIRTUAL TABLE search USING fts4(body);
        CREATE VIRTUAL TABLE "it's new" USING fts5(body);
        CREATE TRIGGER index_it AFTER INSERT ON messages BEGIN
            INSERT INTO search(docid, body) VALUES(new.id, new.body); -- twice
            INSERT INTO "it's new"(rowid, body) VALUES(new.id, new.body);
        END;
        INSERT INTO messages(body, sent) VALUES
            ('meet at the bridge', 1), ('one\r\ntwo\r', 0.1), ('a;\ngo\n/\n.quit\n-- b /* c', NULL),
            ('x''); DROP TABLE messages; --', 1e15), ('ROLLBACK; -- due to errors\n', -2.5),
            ('deleted', 0);
        DELETE FROM messages WHERE body = 'deleted';
        CREATE INDEX by_time ON messages(sent DESC) WHERE sent > 0;
        CREATE VIEW recent AS SELECT body -- no times
            FROM messages JOIN search USING (body);

        CREATE TABLE "odd ""name"" -- it's;\r\n.quit"("select", [a b], `c"d`,
            go
        );
        INSERT INTO "odd ""name"" -- it's;\r\n.quit" VALUES(1, '1', 1.0, X'31');
        CREATE TABLE keyed(k TEXT PRIMARY KEY, v, twice AS (v * 2)) WITHOUT ROWID;
        INSERT INTO keyed VALUES('b', 2), ('a', 1);
        CREATE TABLE empty(\r\n  x -- typed on another system\r\n);

        PRAGMA user_version=7;
        CREATE TABLE attachments(message_rowid, name);
        INSERT INTO attachments SELECT id, 'photo of ' || id FROM messages WHERE id % 2;
        DELETE FROM attachments WHERE name = 'photo of 1';
        CREATE INDEX unread ON attachments(name) WHERE name != '--';
        CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);
        INSERT INTO boxes VALUES(4, -0.5, 1e10);

        CREATE TABLE extremes(v);
        INSERT INTO extremes VALUES
            (NULL), (0), (9223372036854775807), (-9223372036854775808),
            (1e999), (-1e999), (1.7976931348623157e308), (2.2250738585072014e-308), (5e-324),
            (9007199254740992.0), (1.0 / 3),
            (''), (char(0)), ('a' || char(0) || '\\0\\b\\''' || char(0, 13, 10)),
            (char(0xe9, 0x1f600, 0x10ffff)), (CAST(X'ff80c0' AS TEXT)),
            (CAST(zeroblob(5000) AS TEXT)), (hex(randomblob(50000))),
            (X''), (X'00ff0a0d27'), (randomblob(50000)), (-0.0);
        ANALYZE;
        """;

    @TempDir Path folder;
    private String db;
    private String sql;
    private String copy;

    @BeforeEach
    void nameTheFiles() {
        TalvorynLibLoader.load();
        db = folder + "/history.db";
        sql = folder + "/dump.sql";
        copy = folder + "/copy.db";
    }

    @Test
    void aHistorySurvivesDumpAndRestore() throws IOException {
        Database.run(db, HISTORY);
        assertEquals(0, SqliteShell.dump(db, sql));
        assertEquals(0, SqliteShell.restore(copy, sql));

        assertEquals(Database.snapshot(db), Database.snapshot(copy));
        String again = folder + "/again.sql";
        assertEquals(0, SqliteShell.dump(copy, again));
        assertArrayEquals(Files.readAllBytes(Path.of(sql)), Files.readAllBytes(Path.of(again)));
        assertEquals("ok\n7\n1\n7\n1\n7\n", Database.run(copy, """
            PRAGMA integrity_check;
            INSERT INTO messages(body) VALUES('under the bridge') RETURNING id;
            SELECT docid FROM search WHERE search MATCH 'bridge';
            SELECT rowid FROM "it's new"('bridge');
            """));
    }

    @Test
    void eachStepIsLogged() {
        Database.run(db, "CREATE TABLE t(a)");
        try (CapturedLog log = new CapturedLog()) {
            SqliteShell.dump(db, sql);
            SqliteShell.restore(db, sql);
            assertEquals("""
                d SqliteShell.dump -> path_to_db: %1$s
                d SqliteShell.dump -> dump_path: %2$s
                d SqliteShell.dump -> creating sqlite shell
                d SqliteShell.dump -> starting dump
                d SqliteShell.dump -> result: 0
                d SqliteShell.dump -> completed dump
                d SqliteShell.restore -> path_to_db: %1$s
                d SqliteShell.restore -> dump_path: %2$s
                d SqliteShell.restore -> creating sqlite shell
                d SqliteShell.restore -> reading the dump: .read %2$s
                d SqliteShell.restore -> result: 1""".formatted(db, sql), log.toString());
        }
    }

    // Standard error goes nowhere on a phone: the app's log says what a backup tried.
    @Test
    void aRefusalIsLogged() throws IOException {
        Files.writeString(Path.of(sql), "CREATE TABLE t(a);\nVACUUM INTO '" + db + "';\n");
        try (CapturedLog log = new CapturedLog()) {
            assertEquals(1, SqliteShell.restore(copy, sql));
            assertTrue(log.toString().endsWith(
                               "\nw SqliteShell.restore -> a restore opens no other database, as "
                               + "ATTACH or VACUUM INTO \"" + db + "\" would\n"
                               + "d SqliteShell.restore -> result: 1"),
                       log.toString());
        }
        assertFalse(Files.exists(Path.of(db)));
    }

    @Test
    void whatIsNoPathFails() {
        Database.run(db, "CREATE TABLE t(a)");
        for (String bad : new String[] {null, sql + "\0.bak"}) {
            assertEquals(1, SqliteShell.dump(bad, sql));
            assertEquals(1, SqliteShell.dump(db, bad));
            assertEquals(1, SqliteShell.restore(bad, sql));
            assertEquals(1, SqliteShell.restore(copy, bad));
        }
        assertEquals(List.of("history.db"), List.of(folder.toFile().list()));
    }

    @Test
    void aPathIsSpelledAsTheFileSystemSpellsIt() throws Exception {
        Database.run(db, "CREATE TABLE t(a)");
        assertEquals(0, SqliteShell.dump(db, folder + "/é😀.sql"));
        // By a command, because how Java spells a name depends on the locale.
        String rename = "mv \"$0\"/\"$(printf '\\303\\251\\360\\237\\230\\200.sql')\" \"$1\"";
        Child.run("/bin/sh", "-c", rename, folder.toString(), sql).successfulOutput();
    }

    @Test
    void overlappingCallsDoNotMix() {
        List<CompletableFuture<Void>> calls =
                IntStream.range(0, 3)
                        .mapToObj(n -> CompletableFuture.runAsync(
                                          () -> listTable("t" + n), job -> new Thread(job).start()))
                        .toList();
        calls.forEach(CompletableFuture::join);
    }

    // The pattern of .indices is one for the whole process: another call must never see it.
    private void listTable(String table) {
        try {
            String db = folder + "/" + table + ".db";
            Database.run(db, "CREATE TABLE " + table + "(a); CREATE TABLE seen(pattern)");
            Path script = folder.resolve(table + ".sql");
            Files.writeString(script, (".indices " + table + "\nINSERT INTO seen SELECT shellstatic();\n")
                                              .repeat(300));
            assertEquals(0, SqliteShell.restore(db, script.toString()));
            assertEquals("300|0\n", Database.run(db, "SELECT count(*), count(pattern) FROM seen"));
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    // The failure of a statement is reported once, by the line that names it; a dump of a table
    // without rowid, whose probe for one fails, reports nothing. SQLite's log still reports what
    // the shell does not: here, that the file is no database.
    @Test
    void restoreWorksAsTheFirstUseOfSqlite() throws Exception {
        Files.writeString(Path.of(sql), "CREATE TABLE t(a);\nnonsense;\n");
        Database.run(db, "CREATE TABLE pairs(a, b, PRIMARY KEY(a, b)) WITHOUT ROWID");
        String output = Child.runJvm(List.of(), Restore.class, "file:" + copy + "?mode=rwc", sql,
                                     db, folder + "/pairs.sql")
                                .successfulOutput();
        assertTrue(output.contains("D/SQLITE_SHELL: Loaded libsqlite.so\n"), output);
        String report = output.substring(output.indexOf("D/SQLITE_SHELL")).lines()
                                .filter(line -> !line.startsWith("d ") && !line.startsWith("D/"))
                                .map(line -> line + "\n")
                                .collect(Collectors.joining());
        assertTrue(report.startsWith("""
            Error: near line 2: near "nonsense": syntax error
            restore gave 1
            dump gave 0
            (26)\s"""), report);
        assertTrue(report.endsWith("Error: the dump is incomplete\ndump gave 1\n"), report);
        assertFalse(report.contains("(1) "), report);
        assertEquals("t\n", Database.run(copy, "SELECT name FROM sqlite_master"));
    }

    static final class Restore {
        public static void main(String[] arguments) {
            TalvorynLibLoader.load();
            System.out.println("restore gave " + SqliteShell.restore(arguments[0], arguments[1]));
            System.out.println("dump gave " + SqliteShell.dump(arguments[2], arguments[3]));
            System.out.println("dump gave " + SqliteShell.dump(arguments[1], arguments[3]));
        }
    }
}
