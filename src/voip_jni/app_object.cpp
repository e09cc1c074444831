/*
 * Calls Java methods on an object the app registered, and turns what they throw into log lines.
 * The constructor attaches the thread, takes a reference from the `SharedRef`, then finds the
 * class; if an earlier step fails, the class stays empty, and that is what the bool conversion
 * tests.
 */
#include "voip_jni/app_object.h"

#include "runtime/log.h"
#include "voip_jni/refs.h"

namespace {

LocalRef<jstring> describe(JNIEnv* env, jthrowable thrown) {
    const LocalRef type(env, env->GetObjectClass(thrown));
    jmethodID to_string = find_method(env, type.get(), "toString", "()Ljava/lang/String;");
    if (!to_string) return {};
    jobject text = env->CallObjectMethod(thrown, to_string);
    if (clear_exception(env)) return {};
    return {env, static_cast<jstring>(text)};
}

}  // namespace

bool report_exception(JNIEnv* env, const char* during) {
    if (!env->ExceptionCheck()) return false;
    const LocalRef thrown(env, env->ExceptionOccurred());
    // Must come before `describe`, whose JNI calls are not allowed while an exception is pending.
    env->ExceptionClear();

    const auto description = describe(env, thrown.get());
    const StringChars text(env, description.get());
    tl_log_e_env(env, "exception in %s: %s", during, text ? text.c_str() : "(no description)");
    clear_exception(env);
    return true;
}

AppObject::AppObject(void* shared_ref) : env_(EnsureCurrentThreadAttached()) {
    if (!env_) return;
    object_ = static_cast<const SharedRef*>(shared_ref)->get(env_);
    if (object_) class_ = {env_, env_->GetObjectClass(object_.get())};
}

bool AppObject::notify(const char* name, const char* signature, const Arguments& arguments) const {
    jmethodID id = method(name, signature);
    if (!id) return false;
    env_->CallVoidMethodA(get(), id, arguments.values());
    // A method that throws still counts as called, so the result stays true.
    report_exception(env_, name);
    return true;
}
