// Owners for what JNI hands out, and the few JNI idioms that every module needs.
//
// An owner that holds a JNIEnv belongs to the thread that made it. Every destructor here is safe
// with a Java exception pending.
#pragma once

#include <jni.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/jni_env.h"

/// Owns a local reference, which may be null.
template <typename T = jobject>
class LocalRef {
public:
    LocalRef() = default;
    LocalRef(JNIEnv* env, T object) : env_(env), object_(object) {}
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), object_(other.release()) {}
    LocalRef& operator=(LocalRef&& other) noexcept {
        std::swap(env_, other.env_);
        std::swap(object_, other.object_);
        return *this;
    }
    ~LocalRef() {
        if (object_) env_->DeleteLocalRef(object_);
    }

    explicit operator bool() const { return object_ != nullptr; }
    T get() const { return object_; }
    /// Gives the reference up, to return it to Java.
    T release() { return std::exchange(object_, nullptr); }

private:
    JNIEnv* env_ = nullptr;
    T object_ = nullptr;
};

/// Owns a global reference, which may be null. Any thread may use or destroy it.
template <typename T = jobject>
class GlobalRef {
public:
    constexpr GlobalRef() = default;
    GlobalRef(JNIEnv* env, T object)
        : object_(object ? static_cast<T>(env->NewGlobalRef(object)) : nullptr) {}
    GlobalRef(GlobalRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GlobalRef& operator=(GlobalRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GlobalRef() { reset(); }

    explicit operator bool() const { return object_ != nullptr; }
    T get() const { return object_; }

    void reset() {
        if (!object_) return;
        if (JNIEnv* env = EnsureCurrentThreadAttached()) env->DeleteGlobalRef(object_);
        object_ = nullptr;
    }

private:
    T object_ = nullptr;
};

/// A frame that takes every local reference made during its life with it. False, with an
/// OutOfMemoryError pending, when it could not be pushed.
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity)
        : env_(env->PushLocalFrame(capacity) == JNI_OK ? env : nullptr) {}
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    ~LocalFrame() {
        if (env_) env_->PopLocalFrame(nullptr);
    }

    explicit operator bool() const { return env_ != nullptr; }

private:
    JNIEnv* env_;
};

/// The modified-UTF-8 characters of a Java string. False for a null string, and with an
/// OutOfMemoryError pending when they could not be had.
class StringChars {
public:
    StringChars(JNIEnv* env, jstring string)
        : env_(env),
          string_(string),
          chars_(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;
    ~StringChars() {
        if (chars_) env_->ReleaseStringUTFChars(string_, chars_);
    }

    explicit operator bool() const { return chars_ != nullptr; }
    const char* c_str() const { return chars_; }
    std::string_view view() const { return chars_ ? chars_ : ""; }

private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_;
};

template <typename Element>
struct JavaArrayTraits;
template <>
struct JavaArrayTraits<jbyte> {
    using Array = jbyteArray;
    static constexpr auto get = &JNIEnv::GetByteArrayElements;
    static constexpr auto release = &JNIEnv::ReleaseByteArrayElements;
};
template <>
struct JavaArrayTraits<jshort> {
    using Array = jshortArray;
    static constexpr auto get = &JNIEnv::GetShortArrayElements;
    static constexpr auto release = &JNIEnv::ReleaseShortArrayElements;
};
template <>
struct JavaArrayTraits<jint> {
    using Array = jintArray;
    static constexpr auto get = &JNIEnv::GetIntArrayElements;
    static constexpr auto release = &JNIEnv::ReleaseIntArrayElements;
};

/// The elements of a primitive array: `ArrayElements<jshort>` writes changes back when it ends,
/// `ArrayElements<const jshort>` only reads. False for a null array, and with an OutOfMemoryError
/// pending when they could not be had.
template <typename Element>
class ArrayElements {
    using Stored = std::remove_const_t<Element>;
    using Traits = JavaArrayTraits<Stored>;

public:
    ArrayElements(JNIEnv* env, typename Traits::Array array) : env_(env), array_(array) {
        if (!array) return;
        const auto length = static_cast<size_t>(env->GetArrayLength(array));
        elements_ = (env->*Traits::get)(array, nullptr);
        size_ = elements_ ? length : 0;
    }
    ArrayElements(const ArrayElements&) = delete;
    ArrayElements& operator=(const ArrayElements&) = delete;
    ~ArrayElements() {
        const jint mode = std::is_const_v<Element> ? JNI_ABORT : 0;
        if (elements_) (env_->*Traits::release)(array_, elements_, mode);
    }

    explicit operator bool() const { return elements_ != nullptr; }
    std::span<Element> span() const { return {elements_, size_}; }

private:
    JNIEnv* env_;
    typename Traits::Array array_;
    Stored* elements_ = nullptr;
    size_t size_ = 0;
};

/// Clears the pending Java exception, and says whether there was one.
bool clear_exception(JNIEnv* env);

// Look-ups that answer null, with no exception pending, when the thing is missing or the class
// given is null.
LocalRef<jclass> find_class(JNIEnv* env, const char* name);
jmethodID find_method(JNIEnv* env, jclass owner, const char* name, const char* signature);
jmethodID find_static_method(JNIEnv* env, jclass owner, const char* name, const char* signature);
jfieldID find_field(JNIEnv* env, jclass owner, const char* name, const char* signature);
jfieldID find_static_field(JNIEnv* env, jclass owner, const char* name, const char* signature);

/// The one way from native text to a Java string. It takes standard and modified UTF-8 alike and
/// puts U+FFFD in place of anything else: a peer's bytes, or a character that was cut in two,
/// would make Android abort in `NewStringUTF`. Null, with an exception pending, without memory.
LocalRef<jstring> new_java_string(JNIEnv* env, std::string_view text);

/// A Java string as the file system spells it: in standard UTF-8, where a character such as an
/// emoji takes four bytes and not six. Nothing for a null string, for one that holds a NUL, and,
/// with an OutOfMemoryError pending, when the characters could not be had.
std::optional<std::string> file_path_from_java(JNIEnv* env, jstring path);

/// Throws a new exception of the class (as "java/io/IOException") in place of any pending one.
[[gnu::format(printf, 3, 4)]] void throw_java(JNIEnv* env, const char* class_name,
                                              const char* format, ...);

/// Turns the C++ exception being handled into a pending Java one. Call it in a catch block.
void rethrow_as_java(JNIEnv* env);

/// Runs the work of a native method. A C++ exception becomes a Java one, and the result zero.
template <typename Work>
auto with_java_exceptions(JNIEnv* env, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        rethrow_as_java(env);
        return decltype(work())();
    }
}
