#include "sqlite_shell/sqlite_api.h"

#include "platform/android_log.h"
#include "platform/system_library.h"

constinit SqliteApi sqlite_api;

namespace {

template <typename Function>
void bind(SqliteFunction<Function>& entry, const platform::SystemLibrary& library) {
    entry.address = library.find<Function>(entry.name);
}

// Destructors and callbacks call these, and neither may throw.
bool has_essentials() {
    return sqlite_api.sqlite3_close.address && sqlite_api.sqlite3_finalize.address &&
           sqlite_api.sqlite3_free.address && sqlite_api.sqlite3_result_text.address;
}

}  // namespace

int sqlite_shell_bind_library() {
    constexpr char kTag[] = "SQLITE_SHELL";

    platform::SystemLibrary sqlite_library_handle{"libsqlite.so"};
#define SQLITE_API_BIND(function) bind(sqlite_api.function, sqlite_library_handle);
    SQLITE_API_FUNCTIONS(SQLITE_API_BIND)
#undef SQLITE_API_BIND
    sqlite_library_handle.keep_loaded();

    if (!has_essentials()) {
        __android_log_write(ANDROID_LOG_DEBUG, kTag, "Unable to load libsqlite.so");
        return -1;
    }
    __android_log_write(ANDROID_LOG_DEBUG, kTag, "Loaded libsqlite.so");
    return 0;
}
