// The signal log: a file that names the last fatal signal, for the app to find on its next start.
//
// The record is one line, "time=<seconds since 1970> signal=<number>". After writing it the handler
// lets the signal do what it would have done without the log. Any thread may call these functions.
#pragma once

#include <string_view>

/// Keeps the first 4095 bytes. While the path is empty nothing is written.
void SetSignalLogPath(std::string_view path);

/// Each does nothing when it has been done already.
void RegisterSignalLog();
void UnregisterSignalLog();
