#pragma once

#include <cstddef>

namespace test {

/// Counts the calls of `operator new`, in all its forms, from its construction on. What a C library
/// takes with `malloc` is not counted.
class AllocationCounter {
public:
    AllocationCounter();

    size_t on_this_thread() const;
    size_t on_all_threads() const;

private:
    size_t thread_start_;
    size_t process_start_;
};

}  // namespace test
