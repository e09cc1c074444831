#include "tests/support/allocation_counter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local size_t thread_count = 0;
std::atomic<size_t> process_count = 0;

void* try_allocate(size_t size, std::align_val_t alignment = {}) noexcept {
    ++thread_count;
    process_count.fetch_add(1, std::memory_order_relaxed);
    void* memory = nullptr;
    const size_t boundary = std::max(static_cast<size_t>(alignment), alignof(std::max_align_t));
    return posix_memalign(&memory, boundary, std::max<size_t>(size, 1)) == 0 ? memory : nullptr;
}

void* allocate(size_t size, std::align_val_t alignment = {}) {
    if (void* memory = try_allocate(size, alignment)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// Every form is replaced, since a sanitizer would otherwise pair its own with ours. The weak
// ones give way to a program that fences its arrays.
// clang-format off
void* operator new(size_t size) { return allocate(size); }
[[gnu::weak]] void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, std::align_val_t to) { return allocate(size, to); }
void* operator new[](size_t size, std::align_val_t to) { return allocate(size, to); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
[[gnu::weak]] void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return try_allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::weak]] void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
[[gnu::weak]] void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
// clang-format on

namespace test {

AllocationCounter::AllocationCounter()
    : thread_start_(thread_count), process_start_(process_count) {}

size_t AllocationCounter::on_this_thread() const {
    return thread_count - thread_start_;
}

size_t AllocationCounter::on_all_threads() const {
    return process_count - process_start_;
}

}  // namespace test
