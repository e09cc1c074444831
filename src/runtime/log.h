// The logging bridge: every log line of the library ends here.
//
// A line goes to the static method of com.talvoryn.util.Log that its level's letter names. When
// that class was not found at load, or the thread has no JNI environment, it goes to the Android
// log instead. Any thread may log at any time: the bridge takes no lock, allocates nothing and
// filters no level. A Java exception that is pending in the caller survives the call.
#pragma once

#include <jni.h>

#include <cstdarg>

/// The first step of loading and the last of unloading; no other thread of the library runs then.
void tl_log_register(JavaVM* vm);
void tl_log_unregister(JavaVM* vm);

/// The base library's default log writer. `text` is terminated.
void pj_log_write(int level, const char* text, int length);

// The cores of the forms below. A level is its letter as a text: "e", "w", "i", "d" or "v".
// A formatted message keeps its first 4095 bytes.
void tl_log_emit_cstring(JNIEnv* env, const char* text, const char* level);
void tl_log_emit_jstring(JNIEnv* env, jstring message, const char* level);
[[gnu::format(printf, 2, 0)]] void tl_log_vformat_env(JNIEnv* env, const char* format,
                                                      const char* level, va_list args);
// These attach the calling thread to the JVM, for as long as it lives.
void tl_log_cstring(const char* text, const char* level);
void tl_log_jstring(jstring message, const char* level);
[[gnu::format(printf, 1, 0)]] void tl_log_vformat(const char* format, const char* level,
                                                  va_list args);

// Each level has eight forms. For the error level:
//
//   tl_log_e(format, ...)       tl_log_e_env(env, format, ...)
//   tl_vlog_e(format, args)     tl_vlog_e_env(env, format, args)
//   tl_log_e_str(text)          tl_log_e_str_env(env, text)
//   tl_log_e_jstr(string)       tl_log_e_jstr_env(env, string)
#define TL_LOG_FORMS(L)                                                                          \
    [[gnu::format(printf, 1, 0)]] inline void tl_vlog_##L(const char* format, va_list args) {    \
        tl_log_vformat(format, #L, args);                                                        \
    }                                                                                            \
    [[gnu::format(printf, 2, 0)]] inline void tl_vlog_##L##_env(JNIEnv* env, const char* format, \
                                                                va_list args) {                  \
        tl_log_vformat_env(env, format, #L, args);                                               \
    }                                                                                            \
    [[gnu::format(printf, 1, 2)]] inline void tl_log_##L(const char* format, ...) {              \
        va_list args;                                                                            \
        va_start(args, format);                                                                  \
        tl_vlog_##L(format, args);                                                               \
        va_end(args);                                                                            \
    }                                                                                            \
    [[gnu::format(printf, 2, 3)]] inline void tl_log_##L##_env(JNIEnv* env, const char* format,  \
                                                               ...) {                            \
        va_list args;                                                                            \
        va_start(args, format);                                                                  \
        tl_vlog_##L##_env(env, format, args);                                                    \
        va_end(args);                                                                            \
    }                                                                                            \
    inline void tl_log_##L##_str(const char* text) {                                             \
        tl_log_cstring(text, #L);                                                                \
    }                                                                                            \
    inline void tl_log_##L##_str_env(JNIEnv* env, const char* text) {                            \
        tl_log_emit_cstring(env, text, #L);                                                      \
    }                                                                                            \
    inline void tl_log_##L##_jstr(jstring message) {                                             \
        tl_log_jstring(message, #L);                                                             \
    }                                                                                            \
    inline void tl_log_##L##_jstr_env(JNIEnv* env, jstring message) {                            \
        tl_log_emit_jstring(env, message, #L);                                                   \
    }

TL_LOG_FORMS(e)
TL_LOG_FORMS(w)
TL_LOG_FORMS(i)
TL_LOG_FORMS(d)
TL_LOG_FORMS(v)

#undef TL_LOG_FORMS
