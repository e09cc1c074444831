/*
 * Gives a build off the phone its log on standard error, its libraries under their Android names
 * and a host address from the environment. Formatted log calls end in the plain write.
 */
#include <gnu/lib-names.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/android_log.h"
#include "platform/host_address.h"
#include "platform/system_library.h"

int __android_log_write(int priority, const char* tag, const char* text) {
    constexpr std::string_view kLetters = "??VDIWEF";
    // A negative priority wraps to a huge index, so it gets '?' just as 8 and above do; 6 gives
    // 'E'.
    const auto index = static_cast<size_t>(priority);
    const char letter = index < kLetters.size() ? kLetters[index] : '?';
    return std::fprintf(stderr, "%c/%s: %s\n", letter, tag, text);
}

int __android_log_print(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = __android_log_vprint(priority, tag, format, args);
    va_end(args);
    return result;
}

int __android_log_vprint(int priority, const char* tag, const char* format, va_list args) {
    // Longer text is cut to 4095 characters and a NUL.
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    return __android_log_write(priority, tag, text);
}

namespace platform {
namespace {

// glibc keeps the unversioned names of its own libraries for linker scripts.
const char* file_name_of(const char* name) {
    // Such a script is text, which `dlopen` cannot load. The string_view makes this compare
    // characters, not pointers.
    if (name == std::string_view("libc.so")) return LIBC_SO;
    if (name == std::string_view("libdl.so")) return LIBDL_SO;
    return name;
}

}  // namespace

SystemLibrary::SystemLibrary(const char* name) : handle_(dlopen(file_name_of(name), RTLD_LAZY)) {}

const char* host_address_override() {
    // A variable that is set but empty gives an empty string, not null.
    return std::getenv("TALVORYN_HOST_ADDRESS");
}

}  // namespace platform
