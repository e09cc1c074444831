// Calling the methods of an object that the app has registered.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>

#include "runtime/jni_util.h"

/// Logs and clears the pending exception, and says whether there was one. No Java code waits above
/// a callback to catch it, and the next JNI call would abort.
bool report_exception(JNIEnv* env, const char* during);

/// The arguments of one Java call, which own their local references.
class Arguments {
public:
    explicit Arguments(JNIEnv* env) : env_(env) {}

    JNIEnv* env() const { return env_; }
    const jvalue* values() const { return values_.data(); }

    void add_int(jint value) { values_.at(count_++).i = value; }
    void add_boolean(bool value) { values_.at(count_++).z = value; }
    void add_null() { values_.at(count_++).l = nullptr; }

    /// An object that could not be made is passed as null.
    template <typename T>
    void add(LocalRef<T> object) {
        report_exception(env_, "argument conversion");
        values_.at(count_).l = object.get();
        owned_[count_++] = {env_, object.release()};
    }

private:
    static constexpr size_t kCapacity = 10;

    JNIEnv* env_;
    std::array<jvalue, kCapacity> values_{};
    std::array<LocalRef<>, kCapacity> owned_;
    size_t count_ = 0;
};

/// Holds the object for the length of one callback, however soon the app unregisters it. False
/// when it is gone already, or the thread cannot be attached.
class AppObject {
public:
    /// From a callback's user data.
    explicit AppObject(void* shared_ref);

    explicit operator bool() const { return static_cast<bool>(class_); }
    JNIEnv* env() const { return env_; }
    jobject get() const { return object_.get(); }

    /// Null when the object has no such method.
    jmethodID method(const char* name, const char* signature) const {
        return find_method(env_, class_.get(), name, signature);
    }

    /// Calls a void method. False when the object does not have it.
    bool notify(const char* name, const char* signature, const Arguments& arguments) const;

    /// Calls a method that returns an object. Null also when it throws.
    template <typename Result = jobject, typename Argument>
    LocalRef<Result> ask(jmethodID method, const char* name, Argument argument) const {
        jobject result = env_->CallObjectMethod(get(), method, argument);
        if (report_exception(env_, name)) return {};
        return {env_, static_cast<Result>(result)};
    }

private:
    JNIEnv* env_;
    LocalRef<> object_;
    LocalRef<jclass> class_;
};
