#pragma once

/// In words, what a signal with that `si_code` means.
const char* describe_signal(int signal, int code);
