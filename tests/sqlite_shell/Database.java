package com.talvoryn.test;

/** Builds and inspects databases through SQLite itself. See test_database.h. */
final class Database {
    static {
        System.loadLibrary("sqlite_probe");
    }

    private Database() {}

    static native String run(String path, String sql);

    static native String snapshot(String path);
}
