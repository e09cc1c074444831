#include "runtime/jni_util.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

template <typename Id>
Id find_member(JNIEnv* env, Id (JNIEnv::*look_up)(jclass, const char*, const char*), jclass owner,
               const char* name, const char* signature) {
    if (!owner) return nullptr;
    Id id = (env->*look_up)(owner, name, signature);
    return clear_exception(env) ? nullptr : id;
}

// Takes one character off the front of a text that is not empty. Modified UTF-8 differs from the
// standard in spelling NUL with two bytes and in encoding surrogates, so both are let through.
char32_t take_character(std::string_view& text) {
    const auto take_byte = [&] {
        const auto byte = static_cast<uint8_t>(text.front());
        text.remove_prefix(1);
        return byte;
    };
    const uint8_t lead = take_byte();
    if (lead < 0x80) return lead;
    if (lead < 0xC0 || lead >= 0xF8) return kReplacementCharacter;

    const int continuations = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t character = lead & (0x3F >> continuations);
    for (int i = 0; i < continuations; ++i) {
        if (text.empty() || (text.front() & 0xC0) != 0x80) return kReplacementCharacter;
        character = character << 6 | (take_byte() & 0x3F);
    }

    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    const bool modified_nul = continuations == 1 && character == 0;
    const bool overlong = character < kSmallest[continuations] && !modified_nul;
    return overlong || character > 0x10FFFF ? kReplacementCharacter : character;
}

// `units` has room for one unit per byte, which is the most a text can need.
jsize to_utf16(std::string_view text, jchar* units) {
    jsize count = 0;
    while (!text.empty()) {
        const char32_t character = take_character(text);
        if (character < 0x10000) {
            units[count++] = static_cast<jchar>(character);
        } else {
            units[count++] = static_cast<jchar>(0xD800 + ((character - 0x10000) >> 10));
            units[count++] = static_cast<jchar>(0xDC00 + (character & 0x3FF));
        }
    }
    return count;
}

}  // namespace

bool clear_exception(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

LocalRef<jclass> find_class(JNIEnv* env, const char* name) {
    LocalRef found(env, env->FindClass(name));
    clear_exception(env);
    return found;
}

jmethodID find_method(JNIEnv* env, jclass owner, const char* name, const char* signature) {
    return find_member(env, &JNIEnv::GetMethodID, owner, name, signature);
}

jmethodID find_static_method(JNIEnv* env, jclass owner, const char* name, const char* signature) {
    return find_member(env, &JNIEnv::GetStaticMethodID, owner, name, signature);
}

jfieldID find_field(JNIEnv* env, jclass owner, const char* name, const char* signature) {
    return find_member(env, &JNIEnv::GetFieldID, owner, name, signature);
}

jfieldID find_static_field(JNIEnv* env, jclass owner, const char* name, const char* signature) {
    return find_member(env, &JNIEnv::GetStaticFieldID, owner, name, signature);
}

LocalRef<jstring> new_java_string(JNIEnv* env, std::string_view text) {
    // Any log line fits on the stack.
    std::array<jchar, 4096> on_stack;
    std::unique_ptr<jchar[]> on_heap;
    if (text.size() > on_stack.size()) {
        on_heap.reset(new (std::nothrow) jchar[text.size()]);
        if (!on_heap) {
            env->ThrowNew(find_class(env, "java/lang/OutOfMemoryError").get(), "string too long");
            return {};
        }
    }
    jchar* units = on_heap ? on_heap.get() : on_stack.data();
    const jsize count = to_utf16(text, units);
    return {env, env->NewString(units, count)};
}

std::optional<std::string> file_path_from_java(JNIEnv* env, jstring path) {
    const StringChars chars{env, path};
    if (!chars) return std::nullopt;

    std::string result;
    for (std::string_view rest = chars.view(); !rest.empty();) {
        const std::string_view from = rest;
        const char32_t first = take_character(rest);
        if (first == 0) return std::nullopt;

        std::string_view after_pair = rest;
        const char32_t second = rest.empty() ? 0 : take_character(after_pair);
        if (first >> 10 != 0xD800 >> 10 || second >> 10 != 0xDC00 >> 10) {
            result += from.substr(0, from.size() - rest.size());
            continue;
        }
        rest = after_pair;
        const char32_t character = 0x10000 + ((first & 0x3FF) << 10 | (second & 0x3FF));
        result += static_cast<char>(0xF0 | character >> 18);
        for (const int shift : {12, 6, 0}) {
            result += static_cast<char>(0x80 | (character >> shift & 0x3F));
        }
    }
    return result;
}

void throw_java(JNIEnv* env, const char* class_name, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    // From here on, a step that fails leaves its own exception pending.
    env->ExceptionClear();
    const LocalRef thrown_class(env, env->FindClass(class_name));
    if (!thrown_class) return;
    const auto message = new_java_string(env, text);
    if (!message) return;
    const StringChars valid_text(env, message.get());
    if (valid_text) env->ThrowNew(thrown_class.get(), valid_text.c_str());
}

void rethrow_as_java(JNIEnv* env) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw_java(env, "java/lang/OutOfMemoryError", "out of native memory");
    } catch (const std::exception& error) {
        throw_java(env, "java/lang/RuntimeException", "%s", error.what());
    } catch (...) {
        throw_java(env, "java/lang/RuntimeException", "unknown native exception");
    }
}
