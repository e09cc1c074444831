// Named memory pools. What is taken from a pool lives until the pool is released, which destroys
// its objects, newest first, and hands all its memory back to the heap.
//
// The threads that share a pool may all take from it; only its release must have it alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

/// Makes pools and counts those alive. It needs no setting up, so it can be `constinit`.
struct pj_pool_factory {
    std::atomic<size_t> pools_in_use{0};
};

/// Also a memory resource, for `std::pmr` containers that do not outlive it.
class pj_pool_t final : public std::pmr::memory_resource {
public:
    pj_pool_t(const pj_pool_t&) = delete;
    pj_pool_t& operator=(const pj_pool_t&) = delete;

    const char* name() const { return name_; }
    pj_pool_factory* factory() const { return factory_; }

    /// A new object, zeroed when there are no arguments; null when memory is out.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        constexpr bool kNeedsCleanup = !std::is_trivially_destructible_v<T>;
        void* memory = take(sizeof(T), alignof(T));
        void* note = kNeedsCleanup ? take(sizeof(Cleanup), alignof(Cleanup)) : memory;
        if (!memory || !note) return nullptr;

        T* object = new (memory) T(std::forward<Args>(args)...);
        if constexpr (kNeedsCleanup) {
            remember(new (note) Cleanup{object, [](void* it) { static_cast<T*>(it)->~T(); }});
        }
        return object;
    }

    /// `count` zeroed elements, aligned for any type; empty when memory is out.
    template <typename T>
    requires std::is_trivially_destructible_v<T> std::span<T> make_array(size_t count) {
        if (count > kMaxSize / sizeof(T)) return {};
        auto* first = static_cast<T*>(take(count * sizeof(T), alignof(T)));
        if (!first) return {};
        std::uninitialized_value_construct_n(first, count);
        return {first, count};
    }

private:
    friend pj_pool_t* pj_pool_create(pj_pool_factory*, const char*, size_t, size_t);
    friend void pj_pool_release(pj_pool_t*);

    static constexpr size_t kMaxSize = PTRDIFF_MAX / 2;

    struct Block;
    struct Cleanup {
        void* object;
        void (*destroy)(void*);
        Cleanup* older;
    };

    pj_pool_t(pj_pool_factory* factory, const char* name, size_t initial_size, size_t increment);
    ~pj_pool_t() override;

    void* take(size_t size, size_t alignment);
    void remember(Cleanup* cleanup);

    void* do_allocate(size_t size, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }

    pj_pool_factory* const factory_;
    char name_[32];
    const size_t initial_size_;
    const size_t increment_;

    std::mutex mutex_;  ///< guards the rest
    Block* newest_block_ = nullptr;
    std::span<std::byte> unused_;
    Cleanup* newest_cleanup_ = nullptr;
};

/// A "%p" in the name becomes the pool's address, as in "strm%p". Null when memory is out.
pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, size_t initial_size,
                          size_t increment);

/// Takes null too. An object may release the pool it lives in, as the last thing it does.
void pj_pool_release(pj_pool_t* pool);

struct PoolReleaser {
    void operator()(pj_pool_t* pool) const { pj_pool_release(pool); }
};
using PoolPtr = std::unique_ptr<pj_pool_t, PoolReleaser>;
