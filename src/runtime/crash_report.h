// What the calling thread's crash guard caught, as text and as a Java error. Call these after the
// jump back, or a failed arm, and before the disarm.
#pragma once

#include <jni.h>

#include <cstdint>

/// One line: the signal, its cause in words, and where it struck. Without a context, the text of
/// `errno`. Valid until the disarm.
const char* crash_guard_message();

/// 0 or less when there is no backtrace.
int crash_guard_frame_count();

/// `pc` counts from the start of the module and `offset` from the symbol; the names may be null.
using FrameVisitor = void (*)(void* user, const char* module, uintptr_t pc, const char* symbol,
                              uintptr_t offset);

/// Visits the recorded frames, innermost first.
void crash_guard_for_each_frame(FrameVisitor visitor, void* user);

/// Throws a java.lang.Error with the message. Its cause has the native frames as its stack trace,
/// so that the app's crash reporting shows them as it shows Java's.
void crash_guard_throw_java_error(JNIEnv* env);
