// Scripts: SQL statements, and commands on lines that begin with a dot.
#pragma once

#include "sqlite_shell/shell_state.h"

/// Runs a script to its end, to a `.quit`, or with `.bail on` to its first error. It has failed
/// when a statement or command did, when it ends inside a statement or cannot be read to its end,
/// and when it is a dump that was written with errors.
int shell_process_stream(SqliteShellState& state, FILE* in);

/// Runs the script in a file.
int shell_read_script(SqliteShellState& state, const char* path);
