/*
 * Starts named threads that register themselves before their body runs, with the registration kept
 * as a thread-local flag.
 */
#include "framework/base/thread.h"

#include <pthread.h>

#include <array>
#include <string_view>
#include <system_error>

namespace {

constinit thread_local bool registered = false;

}  // namespace

pj_status_t pj_thread_create(const char* name, std::function<void()> body, std::thread* thread) {
    std::array<char, 16> short_name{};  // as much as the kernel keeps
    // `copy` adds no terminator; the zeroed last element provides it. The lambda captures the
    // array by value, so the caller's string need not outlive this call.
    std::string_view(name).copy(short_name.data(), short_name.size() - 1);
    try {
        *thread = std::thread([short_name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), short_name.data());
            pj_thread_register();
            body();
        });
    } catch (const std::system_error& error) {
        return pj_status_from_os(error.code().value());
    }
    return PJ_SUCCESS;
}

bool pj_thread_is_registered() {
    return registered;
}

void pj_thread_register() {
    registered = true;
}
