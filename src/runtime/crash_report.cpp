#include "runtime/crash_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/program_counter.h"
#include "platform/system_library.h"
#include "runtime/crash_guard.h"
#include "runtime/jni_util.h"
#include "runtime/signal_description.h"

namespace {

// The heap may be what the crash broke, so all text here is built in memory that is already there.
class TextBuilder {
public:
    explicit TextBuilder(std::span<char> memory) : text_(memory.data()), rest_(memory) {
        rest_[0] = '\0';
    }

    [[gnu::format(printf, 2, 3)]] void append(const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(rest_.data(), rest_.size(), format, args);
        va_end(args);
        if (length > 0) rest_ = rest_.subspan(std::min<size_t>(length, rest_.size() - 1));
    }

    const char* c_str() const { return text_; }

private:
    const char* text_;
    std::span<char> rest_;
};

using NameBuffer = std::array<char, 1024>;

void* as_pointer(uintptr_t address) {
    return reinterpret_cast<void*>(address);  // NOLINT(performance-no-int-to-ptr)
}

// strerror_r returns the text with one C library, and a status with another.
[[maybe_unused]] const char* text_of(const char* returned, const char*) {
    return returned;
}
[[maybe_unused]] const char* text_of(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}

const char* error_text(int error, std::span<char> buffer, const char* otherwise) {
    const char* text = text_of(strerror_r(error, buffer.data(), buffer.size()), buffer.data());
    return text ? text : otherwise;
}

bool is_shared_object(std::string_view path) {
    return path.ends_with(".so") || path.find(".so.") != std::string_view::npos;
}

void crash_guard_format_location(TextBuilder& out, const char* module, uintptr_t address,
                                 const char* symbol, uintptr_t offset) {
    if (!module) {
        out.append("[at %p]", as_pointer(address));
    } else if (symbol) {
        out.append("[at %s:%p (%s+0x%x)]", module, as_pointer(address), symbol,
                   static_cast<unsigned>(offset));
    } else {
        out.append("[at %s:%p]", module, as_pointer(address));
    }
}

void append_location(TextBuilder& out, uintptr_t pc) {
    const platform::SystemLibrary loader("libdl.so");
    auto* find_address = loader.find<int(const void*, Dl_info*)>("dladdr");
    Dl_info found{};
    if (!find_address || !find_address(as_pointer(pc), &found) || !found.dli_fname) {
        return crash_guard_format_location(out, nullptr, pc, nullptr, 0);
    }
    const auto base = reinterpret_cast<uintptr_t>(found.dli_fbase);
    crash_guard_format_location(out, found.dli_fname,
                                is_shared_object(found.dli_fname) ? pc - base : pc, found.dli_sname,
                                pc - reinterpret_cast<uintptr_t>(found.dli_saddr));
}

const char* setup_failure_message() {
    static char buffer[256];
    const int error = errno;
    const char* text = error_text(error, buffer, "unknown error during crash handler setup");
    errno = error;
    return text;
}

void crash_guard_visit_symbol(FrameVisitor visitor, void* user,
                              const platform::BacktraceSymbol& symbol) {
    visitor(user, symbol.module_name, symbol.relative_pc,
            symbol.demangled_name ? symbol.demangled_name : symbol.symbol_name,
            symbol.relative_pc - symbol.relative_symbol_address);
}

void crash_guard_symbolize(std::span<const platform::BacktraceFrame> frames, FrameVisitor visitor,
                           void* user) {
    const platform::SystemLibrary library(platform::kBacktraceLibrary);
    auto* get_symbols = library.find<platform::GetSymbols>("get_backtrace_symbols");
    auto* free_symbols = library.find<platform::FreeSymbols>("free_backtrace_symbols");
    if (!get_symbols || !free_symbols) return;

    std::array<platform::BacktraceSymbol, CrashGuardContext::kMaxFrames> symbols{};
    get_symbols(frames.data(), frames.size(), symbols.data());
    for (const auto& symbol : std::span(symbols).first(frames.size())) {
        crash_guard_visit_symbol(visitor, user, symbol);
    }
    free_symbols(symbols.data(), frames.size());
}

// /system/lib/libc.so becomes system.lib.libc_so.
const char* format_class_name(NameBuffer& buffer, const char* module) {
    if (!module) return "<unknown>";
    std::snprintf(buffer.data(), buffer.size(), "%s", module[0] == '/' ? module + 1 : module);
    for (char& c : std::span(buffer.data(), std::strlen(buffer.data()))) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) c = c == '/' ? '.' : '_';
    }
    return buffer.data();
}

const char* format_address(NameBuffer& buffer, uintptr_t address) {
    std::snprintf(buffer.data(), buffer.size(), "%p", as_pointer(address));
    return buffer.data();
}

const char* crash_guard_format_symbol(NameBuffer& buffer, const char* symbol, uintptr_t offset) {
    if (!symbol) return "<unknown>";
    TextBuilder text(buffer);
    text.append("%s:%p", symbol, as_pointer(offset));
    return text.c_str();
}

struct StackTrace {
    JNIEnv* env;
    jclass element_class;
    jmethodID constructor;
    jobjectArray elements;
    jsize length;
    jsize next = 0;
};

void crash_guard_add_stack_trace_element(void* user, const char* module, uintptr_t pc,
                                         const char* symbol, uintptr_t offset) {
    constexpr jint kNativeMethodLine = -2;
    auto& trace = *static_cast<StackTrace*>(user);
    JNIEnv* env = trace.env;
    if (trace.next >= trace.length) return;

    NameBuffer buffer;
    const auto string_of = [env](const char* text) {
        return env->ExceptionCheck() ? LocalRef<jstring>() : new_java_string(env, text);
    };
    const auto class_name = string_of(format_class_name(buffer, module));
    const auto method_name = string_of(format_address(buffer, pc));
    const auto file_name = string_of(crash_guard_format_symbol(buffer, symbol, offset));
    if (clear_exception(env)) return;

    const LocalRef element(
        env, env->NewObject(trace.element_class, trace.constructor, class_name.get(),
                            method_name.get(), file_name.get(), symbol ? 0 : kNativeMethodLine));
    if (!clear_exception(env))
        env->SetObjectArrayElement(trace.elements, trace.next++, element.get());
}

// A cause whose frames cannot all be made keeps its Java stack trace.
void set_native_stack_trace(JNIEnv* env, jclass error_class, jobject cause, jsize frame_count) {
    const auto element_class = find_class(env, "java/lang/StackTraceElement");
    jmethodID constructor =
        find_method(env, element_class.get(), "<init>",
                    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V");
    jmethodID set_stack_trace =
        find_method(env, error_class, "setStackTrace", "([Ljava/lang/StackTraceElement;)V");
    if (!constructor || !set_stack_trace) return;

    const LocalRef elements(env, env->NewObjectArray(frame_count, element_class.get(), nullptr));
    if (clear_exception(env)) return;
    StackTrace trace{env, element_class.get(), constructor, elements.get(), frame_count};
    crash_guard_for_each_frame(crash_guard_add_stack_trace_element, &trace);
    env->CallVoidMethod(cause, set_stack_trace, elements.get());
    clear_exception(env);
}

LocalRef<> new_error(JNIEnv* env, const char* text) {
    const auto error_class = find_class(env, "java/lang/Error");
    jmethodID plain = find_method(env, error_class.get(), "<init>", "(Ljava/lang/String;)V");
    jmethodID with_cause =
        find_method(env, error_class.get(), "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V");
    const auto message = new_java_string(env, text);
    if (!plain || !with_cause || !message) return {};

    LocalRef error(env, env->NewObject(error_class.get(), plain, message.get()));
    const int frame_count = crash_guard_frame_count();
    if (!error || frame_count <= 0) return error;

    set_native_stack_trace(env, error_class.get(), error.get(), frame_count);
    return {env, env->NewObject(error_class.get(), with_cause, message.get(), error.get())};
}

}  // namespace

const char* crash_guard_message() {
    const CrashGuardContext* context = crash_guard_context();
    if (!context) return setup_failure_message();

    const siginfo_t& info = context->info;
    TextBuilder out(context->stack);
    out.append("signal %d", info.si_signo);
    out.append(" (%s)", describe_signal(info.si_signo, info.si_code));
    if (info.si_signo == SIGILL || info.si_signo == SIGSEGV) {
        out.append(" at address %p", info.si_addr);
    }
    if (info.si_errno != 0) {
        char buffer[256];
        out.append(": %s", error_text(info.si_errno, buffer, "unknown error"));
    }
    if (info.si_signo == SIGCHLD && info.si_pid != 0) {
        out.append(" (sent by pid %d)", info.si_pid);
    }
    if (const uintptr_t pc = platform::program_counter(context->user_context)) {
        out.append(" ");
        append_location(out, pc);
    }
    return out.c_str();
}

int crash_guard_frame_count() {
    const CrashGuardContext* context = crash_guard_context();
    return context ? context->frame_count : 0;
}

void crash_guard_for_each_frame(FrameVisitor visitor, void* user) {
    const CrashGuardContext* context = crash_guard_context();
    if (!context || context->frame_count <= 0) return;
    const size_t count = std::min<size_t>(context->frame_count, context->frames.size());
    crash_guard_symbolize(std::span(context->frames).first(count), visitor, user);
}

void crash_guard_throw_java_error(JNIEnv* env) {
    // First, while errno is still the failed arm's.
    const char* text = crash_guard_message();

    // The abandoned work may have left an exception pending.
    env->ExceptionClear();
    if (const auto error = new_error(env, text)) {
        env->Throw(static_cast<jthrowable>(error.get()));
    } else {
        throw_java(env, "java/lang/Error", "%s", text);
    }
}
