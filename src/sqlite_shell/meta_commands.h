// The shell's own commands: lines such as ".mode csv". Any script can hold them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sqlite_shell/shell_state.h"

/// Runs a line that begins with a dot, and returns the command's result.
int shell_run_meta_command(std::string_view line, SqliteShellState& state);

/// Runs one command with its output on `out`. A request to quit counts as done.
int sqlite_shell_run_command(SqliteShellState& state, std::string_view command, FILE* out);

/// Writes every statement that runs from now on to the stream; a null one ends that.
void shell_trace_to(SqliteShellState& state, ShellStream stream);

/// The words after the command's name. There are as many as its row in the table allows.
using ShellArguments = std::span<const std::string>;
using ShellCommand = int(SqliteShellState& state, ShellArguments args);

/// The number that a text begins with, or 0.
int shell_parse_int(const std::string& text, int base = 10);

// The commands that have a file of their own, or share one.
ShellCommand shell_command_backup, shell_command_import, shell_command_restore;
ShellCommand shell_command_databases, shell_command_indices, shell_command_schema,
    shell_command_tables;
ShellCommand shell_command_help;
ShellCommand shell_command_testctrl;
