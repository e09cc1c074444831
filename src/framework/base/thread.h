// Named threads, and the note of which threads the library knows.
//
// The library's locks are `std::mutex` and `std::recursive_mutex`: neither can fail to be made.
#pragma once

#include <functional>
#include <thread>

#include "framework/base/status.h"

/// Starts `body` on a registered thread that bears the name. `thread` must not be joinable.
pj_status_t pj_thread_create(const char* name, std::function<void()> body, std::thread* thread);

/// Whether the calling thread was started by `pj_thread_create` or has registered itself.
bool pj_thread_is_registered();

/// Registers the calling thread. The note is the thread's own, and goes when the thread ends.
void pj_thread_register();
