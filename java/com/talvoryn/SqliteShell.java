package com.talvoryn;

/**
 * Writes an SQLite database out as SQL text, and reads such text back.
 *
 * <p>Both methods do all their work on the calling thread, so keep them off the main one. Calls
 * that overlap run one after the other. They throw nothing: the result says how it went, and
 * standard error says why. Load the library first, with {@link
 * com.talvoryn.util.TalvorynLibLoader#load}.
 */
public final class SqliteShell {
    private SqliteShell() {}

    /**
     * Writes the schema and the rows of a database, as they are at one moment, to a file.
     *
     * <p>The text carries {@code PRAGMA user_version} and the rowid of every row. It goes to a new
     * file beside {@code dumpPath}, which takes the old one's place only once it is whole and on
     * the disk: when the dump fails, an earlier backup stays as it was.
     *
     * @param dbPath the database, which is only read; a lock on it is waited for up to 5 seconds
     * @param dumpPath the file to create or replace; the database's own files are refused
     * @return 0 if the file holds a whole dump, 1 if not, -1 if SQLite cannot be loaded
     */
    public static native int dump(String dbPath, String dumpPath);

    /**
     * Runs a dump, or any other script, on a database. A dump that was cut off restores nothing,
     * and nor does one whose transaction SQLite rolled back. A statement that fails does not stop
     * those after it, so restore into a new database and keep it only if the result is 0. A file
     * that runs nothing is a failure.
     *
     * <p><b>Restore only files that you trust.</b> A script can run any SQL, and commands such as
     * {@code .output} and {@code .import} that write and read every file the app can.
     *
     * @param dbPath the database, which is created if it is missing
     * @param dumpPath the script
     * @return 0 if all of it ran and no transaction was left open, 1 if not, -1 if SQLite cannot be
     *     loaded
     */
    public static native int restore(String dbPath, String dumpPath);
}
