// The native methods of VideoFrameConverter.

#include "runtime/crash_guard.h"
#include "runtime/jni_util.h"
#include "runtime/log.h"
#include "video_converter/converter.h"
#include "video_converter/converter_table.h"
#include "video_converter/signal_log.h"

namespace {

// Never destroyed: the app's threads may still be converting while the process exits.
ConverterTable& handles() {
    static ConverterTable& table = *new ConverterTable;
    return table;
}

const char* java_class_of(ConverterError::Kind kind) {
    switch (kind) {
        case ConverterError::kBadArgument: return "java/lang/IllegalArgumentException";
        case ConverterError::kBadState: return "java/lang/IllegalStateException";
        case ConverterError::kNoMemory: return "java/lang/OutOfMemoryError";
        case ConverterError::kLibraryFailure: break;
    }
    return "java/lang/RuntimeException";
}

void run_converter_method(JNIEnv* env, const auto& work) {
    guarded(env, [&] {
        try {
            work();
        } catch (const ConverterError& error) {
            throw_java(env, java_class_of(error.kind()), "%s", error.what());
        }
    });
}

std::span<uint8_t> direct_bytes(JNIEnv* env, jobject buffer, const char* which) {
    const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
    if (capacity == 0) return {};
    void* address = capacity > 0 ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (address) return {static_cast<uint8_t*>(address), static_cast<size_t>(capacity)};
    throw ConverterError(ConverterError::kBadArgument, "the %s buffer is %s", which,
                         buffer ? "not direct" : "null");
}

// JNI hands out the address of a read-only buffer too, and its memory may be mapped read-only.
bool is_read_only(JNIEnv* env, jobject buffer) {
    // Buffer is a class of the boot loader, which is never unloaded: its method id stays valid.
    static const auto method = [env]() -> jmethodID {
        const LocalRef<jclass> buffer_class(env, env->FindClass("java/nio/Buffer"));
        return buffer_class ? env->GetMethodID(buffer_class.get(), "isReadOnly", "()Z") : nullptr;
    }();
    if (!method)
        throw ConverterError(ConverterError::kLibraryFailure, "Buffer.isReadOnly is missing");
    const bool read_only = env->CallBooleanMethod(buffer, method) == JNI_TRUE;
    if (env->ExceptionCheck())
        throw ConverterError(ConverterError::kLibraryFailure, "Buffer.isReadOnly failed");
    return read_only;
}

std::span<uint8_t> writable_direct_bytes(JNIEnv* env, jobject buffer, const char* which) {
    const std::span<uint8_t> bytes = direct_bytes(env, buffer, which);
    if (is_read_only(env, buffer)) {
        throw ConverterError(ConverterError::kBadArgument, "the %s buffer is read-only", which);
    }
    return bytes;
}

// A path that no file can have is refused, rather than registered to write nowhere. Without a
// path there is nothing to write to.
std::optional<std::string> signal_log_path(JNIEnv* env, jstring path) {
    if (!path) return "";
    std::optional<std::string> file = file_path_from_java(env, path);
    if (!file && !env->ExceptionCheck()) {
        throw ConverterError(ConverterError::kBadArgument,
                             "the log file path holds the character U+0000");
    }
    return file;
}

jint VideoFrameConverterCreate() {
    return handles().add();
}

void VideoFrameConverterRelease(ConverterTurn& turn, jint handle) {
    turn.release(handles(), handle);
}

void VideoFrameConverterConfigure(ConverterTurn& turn, jint handle,
                                  const ConverterSettings& settings) {
    turn.take(handles(), handle).configure(settings);
}

void VideoFrameConverterConvert(JNIEnv* env, ConverterTurn& turn, jint handle, jobject source,
                                jobject target) {
    VideoFrameConverter& converter = turn.take(handles(), handle);
    converter.check_configured();
    if (converter.skips_frames()) return;
    const std::span<const uint8_t> source_bytes = direct_bytes(env, source, "source");
    converter.convertFrame(source_bytes, writable_direct_bytes(env, target, "target"));
}

}  // namespace

extern "C" JNIEXPORT void Java_com_talvoryn_VideoFrameConverter_setLogFilePath(JNIEnv* env, jobject,
                                                                               jstring path) {
    bool path_taken = false;
    run_converter_method(env, [&] {
        const std::optional<std::string> file = signal_log_path(env, path);
        if (!file) return;
        // A path cut to fit would name another file, which the next fault would overwrite.
        if (!SetSignalLogPath(*file)) {
            throw ConverterError(ConverterError::kBadArgument,
                                 "the log file path takes %zu bytes, more than %zu", file->size(),
                                 kMaxSignalLogPathBytes);
        }
        path_taken = true;
    });
    if (!path_taken) return;
    if (path) {
        tl_log_i("Registering video frame converter signal handlers");
        RegisterSignalLog();
    } else {
        tl_log_i("Unregistering video frame converter signal handlers");
        UnregisterSignalLog();
    }
}

extern "C" JNIEXPORT jint Java_com_talvoryn_VideoFrameConverter_create(JNIEnv* env, jobject) {
    return guarded(env, VideoFrameConverterCreate);
}

extern "C" JNIEXPORT void Java_com_talvoryn_VideoFrameConverter_release(JNIEnv* env, jobject,
                                                                        jint handle) {
    ConverterTurn turn;
    run_converter_method(env, [&] { VideoFrameConverterRelease(turn, handle); });
}

extern "C" JNIEXPORT void Java_com_talvoryn_VideoFrameConverter_configure(
    JNIEnv* env, jobject, jint handle, jint source_format, jint source_width, jint source_height,
    jint crop_left, jint crop_top, jint crop_right, jint crop_bottom, jint target_format,
    jint target_width, jint target_height) {
    const ConverterSettings settings{.source = {source_format, {source_width, source_height}},
                                     .crop = {crop_left, crop_top, crop_right, crop_bottom},
                                     .target = {target_format, {target_width, target_height}}};
    ConverterTurn turn;
    run_converter_method(env, [&] { VideoFrameConverterConfigure(turn, handle, settings); });
}

extern "C" JNIEXPORT void Java_com_talvoryn_VideoFrameConverter_convertFrame(JNIEnv* env, jobject,
                                                                             jint handle,
                                                                             jobject source,
                                                                             jobject target) {
    ConverterTurn turn;
    run_converter_method(env,
                         [&] { VideoFrameConverterConvert(env, turn, handle, source, target); });
}
