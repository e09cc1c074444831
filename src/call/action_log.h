// The action log: the last 128 user actions, records and events, each with the time of day. Any
// thread may write to it.
#pragma once

namespace tl_call {

void action_log_clear();

/// Null adds nothing. A line is cut to fit its 80 bytes.
void action_log_add(const char* text);
[[gnu::format(printf, 1, 2)]] void action_log_printf(const char* format, ...);

/// "snd" or "rcv", and the name of the record's type.
void action_log_record(const char* direction, int type);

}  // namespace tl_call
