// Dump and restore: an SQLite database as SQL text, and back. Neither needs a JVM.
//
// Any thread may call them; calls that overlap wait for each other. Both throw nothing and return
// 0 for success, 1 for failure (with the reason on standard error) and -1 when the system's SQLite
// library cannot be loaded. No path loses data and returns 0.
//
// Behind them stands a small SQL shell:
//
//   sqlite_api, database       the library, bound at run time, and owners for its handles
//   shell_state                one shell on one database
//   dump, sql_literal          database to text
//   script_reader, sql_text    text to statements and commands
//   query_runner, output_modes statements and their rows
//   meta_commands              the lines that begin with a dot
#pragma once

/// Writes the database to a file, which it replaces only once the text is whole and on the disk. A
/// damaged database is a failure, and leaves the file as it was.
int sqlite_shell_dump(const char* db_path, const char* dump_path);

/// Runs a script on the database, creating that if need be. The script reads and writes that
/// database and nothing else: a command or statement that would reach another file (.read, .output,
/// ATTACH, VACUUM INTO and the like) is refused, and ends it as a failure. A transaction that it
/// leaves open is rolled back, and a failure; one that SQLite rolls back ends the script. A script
/// that runs nothing is a failure too. Each call starts with the settings of a new shell.
int sqlite_shell_restore(const char* db_path, const char* dump_path);
