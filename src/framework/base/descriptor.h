#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/base/status.h"

/// The status of the system call that has just failed.
inline pj_status_t pj_get_os_error() {
    return pj_status_from_os(errno);
}

/// Owns a file descriptor. It is false when it was made from the result of a failed call.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};
