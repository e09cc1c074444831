#pragma once

#include "framework/base/log.h"

/// Logs a line as call control.
#define CALL_LOG(level, ...) pj_log(level, "tl_call", __VA_ARGS__)
