// The signal log: a file that names the last fatal signal, for the app to find on its next start.
//
// The record is one line, "time=<seconds since 1970> signal=<number>". After writing it the handler
// lets the signal do what it would have done without the log. Any thread may call these functions.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr size_t kMaxSignalLogPathBytes = 4095;

/// While the path is empty nothing is written. A longer path than `kMaxSignalLogPathBytes`, or one
/// that holds a zero byte, would name another file: it is refused with false, and the path before
/// stays.
[[nodiscard]] bool SetSignalLogPath(std::string_view path);

/// Each does nothing when it has been done already.
void RegisterSignalLog();
void UnregisterSignalLog();
