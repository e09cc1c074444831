// The native methods of SqliteShell. They throw no Java exception, and need no crash guard.

#include "runtime/jni_util.h"
#include "sqlite_shell/shell_state.h"
#include "sqlite_shell/sqlite_shell.h"

namespace {

std::optional<std::string> path_of(JNIEnv* env, jstring string) {
    std::optional<std::string> path = file_path_from_java(env, string);
    clear_exception(env);
    return path;
}

jint with_paths(int (*job)(const char*, const char*), JNIEnv* env, jstring db_path,
                jstring dump_path) {
    return shell_catching([&] {
        const auto db = path_of(env, db_path);
        const auto dump = path_of(env, dump_path);
        return job(db ? db->c_str() : nullptr, dump ? dump->c_str() : nullptr);
    });
}

}  // namespace

extern "C" JNIEXPORT jint Java_com_talvoryn_SqliteShell_dump(JNIEnv* env, jobject, jstring db_path,
                                                             jstring dump_path) {
    return with_paths(sqlite_shell_dump, env, db_path, dump_path);
}

extern "C" JNIEXPORT jint Java_com_talvoryn_SqliteShell_restore(JNIEnv* env, jobject,
                                                                jstring db_path,
                                                                jstring dump_path) {
    return with_paths(sqlite_shell_restore, env, db_path, dump_path);
}
