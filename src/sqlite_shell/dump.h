// The dump: a database as the SQL that rebuilds it, in one transaction.
//
//     PRAGMA foreign_keys=OFF;
//     BEGIN TRANSACTION;
//     CREATE TABLE t(a, b);                   each table, then its rows
//     INSERT INTO "t" VALUES(1,'x');
//     DELETE FROM sqlite_sequence;            the AUTOINCREMENT counters
//     INSERT INTO "sqlite_sequence" ...
//     CREATE INDEX ...;                       indexes, triggers and views, after all the rows
//     COMMIT;
//
// A query that fails leaves a comment, the dump goes on, and `kDumpRollbackLine` ends it.
#pragma once

#include <cstdio>
#include <string_view>

#include "sqlite_shell/sqlite_api.h"

inline constexpr std::string_view kDumpHeadLine = "PRAGMA foreign_keys=OFF;";
inline constexpr std::string_view kDumpRollbackLine = "ROLLBACK; -- due to errors";

/// How the statement begins that writes a virtual table straight into the schema.
inline constexpr char kDumpSchemaInsert[] =
    "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql)VALUES('table',";

/// Dumps the tables that are LIKE the pattern, or all for a null one. Returns a command's result:
/// done only when everything was read and written.
int shell_dump(sqlite3* db, const char* pattern, FILE* out);
