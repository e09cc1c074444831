// What the logging bridge and thread attachment share: each needs the other.
#pragma once

#include <jni.h>

inline constexpr char kAndroidLogTag[] = "TalvorynJni";

/// The JavaVM given to `tl_log_register`; null before that and after `tl_log_unregister`.
JavaVM* tl_log_registered_vm();
