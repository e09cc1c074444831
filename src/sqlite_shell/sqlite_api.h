// The system's SQLite library, bound at run time. Nothing links it: <sqlite3.h> gives only the
// types and constants, and every call goes through `sqlite_api`.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// clang-format off
#define SQLITE_API_FUNCTIONS(X) \
    X(sqlite3_backup_init) X(sqlite3_backup_step) X(sqlite3_backup_finish)                     \
    X(sqlite3_backup_remaining) X(sqlite3_backup_pagecount) X(sqlite3_bind_blob)               \
    X(sqlite3_bind_double) X(sqlite3_bind_int) X(sqlite3_bind_int64)                           \
    X(sqlite3_bind_null) X(sqlite3_bind_text) X(sqlite3_bind_text16)                           \
    X(sqlite3_bind_value) X(sqlite3_bind_zeroblob) X(sqlite3_busy_handler)                     \
    X(sqlite3_busy_timeout) X(sqlite3_close) X(sqlite3_close_v2)                               \
    X(sqlite3_column_blob) X(sqlite3_column_bytes) X(sqlite3_column_bytes16)                   \
    X(sqlite3_column_count) X(sqlite3_column_double) X(sqlite3_column_int)                     \
    X(sqlite3_column_int64) X(sqlite3_column_name) X(sqlite3_column_name16)                    \
    X(sqlite3_column_text) X(sqlite3_column_text16) X(sqlite3_column_type)                     \
    X(sqlite3_column_value) X(sqlite3_complete) X(sqlite3_complete16)                          \
    X(sqlite3_config) X(sqlite3_create_collation) X(sqlite3_create_function)                   \
    X(sqlite3_db_config)                                                                       \
    X(sqlite3_db_status) X(sqlite3_get_autocommit)                                             \
    X(sqlite3_errcode) X(sqlite3_errmsg) X(sqlite3_exec)                                       \
    X(sqlite3_file_control) X(sqlite3_finalize) X(sqlite3_free)                                \
    X(sqlite3_free_table) X(sqlite3_initialize) X(sqlite3_interrupt)                           \
    X(sqlite3_libversion) X(sqlite3_libversion_number) X(sqlite3_limit) X(sqlite3_malloc)      \
    X(sqlite3_mprintf) X(sqlite3_open) X(sqlite3_open_v2)                                      \
    X(sqlite3_prepare) X(sqlite3_prepare_v2) X(sqlite3_prepare16)                              \
    X(sqlite3_prepare16_v2) X(sqlite3_realloc) X(sqlite3_reset)                                \
    X(sqlite3_result_text) X(sqlite3_sleep) X(sqlite3_snprintf)                                \
    X(sqlite3_set_authorizer) X(sqlite3_sourceid) X(sqlite3_sql) X(sqlite3_status)             \
    X(sqlite3_step) X(sqlite3_stmt_status) X(sqlite3_stricmp)                                  \
    X(sqlite3_test_control) X(sqlite3_trace) X(sqlite3_vfs_find)                               \
    X(sqlite3_vfs_register) X(sqlite3_vfs_unregister)
// clang-format on

/// An entry of the table, called like the function itself. Phones carry many versions and builds of
/// SQLite, so any entry may be empty: calling one throws, which fails just the command that needed
/// it.
template <typename Function>
struct SqliteFunction {
    const char* name;
    Function* address = nullptr;

    operator Function*() const {
        if (!address) throw std::runtime_error{std::string{"libsqlite.so lacks "} + name};
        return address;
    }
};

struct SqliteApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a member's name
#define SQLITE_API_ENTRY(function) SqliteFunction<decltype(::function)> function{#function};
    SQLITE_API_FUNCTIONS(SQLITE_API_ENTRY)
#undef SQLITE_API_ENTRY
};

extern SqliteApi sqlite_api;

/// Loads "libsqlite.so", for good, and fills the table: 0, or -1 when there is no usable library.
int sqlite_shell_bind_library();
