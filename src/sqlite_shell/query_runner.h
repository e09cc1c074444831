// Runs SQL and shows what it returns.
#pragma once

#include "sqlite_shell/shell_state.h"

/// Runs the statements of a text up to the first that fails, and returns SQLite's result code. The
/// error message is the database's, until its next use.
int shell_execute_sql(SqliteShellState& state, const char* sql);
