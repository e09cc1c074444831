// The native methods of the test class Database.

#include "runtime/jni_util.h"
#include "tests/sqlite_shell/test_database.h"

extern "C" JNIEXPORT jstring Java_com_talvoryn_test_Database_run(JNIEnv* env, jobject, jstring path,
                                                                 jstring sql) {
    return with_java_exceptions(env, [&] {
        test::Database db{StringChars{env, path}.c_str()};
        return new_java_string(env, db.run(StringChars{env, sql}.c_str())).release();
    });
}

extern "C" JNIEXPORT jstring Java_com_talvoryn_test_Database_snapshot(JNIEnv* env, jobject,
                                                                      jstring path) {
    return with_java_exceptions(env, [&] {
        test::Database db{StringChars{env, path}.c_str()};
        return new_java_string(env, db.snapshot()).release();
    });
}
