// The Android log. On a phone this is the platform's own; elsewhere each line goes to standard
// error as "<priority letter>/<tag>: <text>". Any thread may call it.
#pragma once

#ifdef __ANDROID__
#include <android/log.h>
#else

#include <cstdarg>

enum {
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

int __android_log_write(int priority, const char* tag, const char* text);

[[gnu::format(printf, 3, 4)]] int __android_log_print(int priority, const char* tag,
                                                      const char* format, ...);

[[gnu::format(printf, 3, 0)]] int __android_log_vprint(int priority, const char* tag,
                                                       const char* format, va_list args);

#endif
