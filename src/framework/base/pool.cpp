/*
 * Hands out memory by moving a start pointer through the newest heap block, and opens another
 * block when a request does not fit. Blocks and cleanup notes form linked lists, newest first. The
 * destructor runs the notes before it frees any block, because the notes and their objects lie in
 * those blocks.
 */
#include "framework/base/pool.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

constexpr size_t kLeastAlignment = alignof(std::max_align_t);

// ASan sees an overrun only at the end of a heap block, so there each allocation gets its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kShareBlocks = false;
#elif defined(__clang__)
constexpr bool kShareBlocks = !__has_feature(address_sanitizer);
#else
constexpr bool kShareBlocks = true;
#endif

}  // namespace

/// The head of a heap block; the memory to hand out follows it.
struct alignas(kLeastAlignment) pj_pool_t::Block {
    Block* older;
};

pj_pool_t::pj_pool_t(pj_pool_factory* factory, const char* name, size_t initial_size,
                     size_t increment)
    : factory_(factory), initial_size_(initial_size), increment_(increment) {
    // Only the first "%p" is replaced. The name is never itself a format, so other percent signs
    // in it are plain text.
    const size_t mark = std::string_view(name).find("%p");
    if (mark == std::string_view::npos) {
        std::snprintf(name_, sizeof name_, "%s", name);
    } else {
        std::snprintf(name_, sizeof name_, "%.*s%p%s", static_cast<int>(mark), name,
                      static_cast<void*>(this), name + mark + 2);
    }
    ++factory_->pools_in_use;
}

pj_pool_t::~pj_pool_t() {
    for (Cleanup* it = newest_cleanup_; it; it = it->older) it->destroy(it->object);
    while (newest_block_) ::operator delete(std::exchange(newest_block_, newest_block_->older));
    --factory_->pools_in_use;
}

void* pj_pool_t::take(size_t size, size_t alignment) {
    if (size > kMaxSize) return nullptr;
    alignment = std::max(alignment, kLeastAlignment);

    const std::scoped_lock lock(mutex_);
    void* start = unused_.data();
    size_t room = unused_.size();
    // `std::align` moves `start` and shrinks `room` by the padding, but only if the request fits.
    if (!start || !std::align(alignment, size, start, room)) {
        // A block's memory already has the least alignment, so this covers the worst padding. With
        // a least alignment of 16, 100 bytes aligned to 64 need 148.
        room = size + alignment - kLeastAlignment;
        if (kShareBlocks) room = std::max(room, newest_block_ ? increment_ : initial_size_);
        void* memory = ::operator new(sizeof(Block) + room, std::nothrow);
        if (!memory) return nullptr;

        newest_block_ = new (memory) Block{newest_block_};
        start = newest_block_ + 1;
        std::align(alignment, size, start, room);
    }
    // After a new block, this drops what was left of the former one, which stays unused until the
    // release.
    unused_ = {static_cast<std::byte*>(start) + size, room - size};
    return start;
}

void pj_pool_t::remember(Cleanup* cleanup) {
    const std::scoped_lock lock(mutex_);
    cleanup->older = std::exchange(newest_cleanup_, cleanup);
}

void* pj_pool_t::do_allocate(size_t size, size_t alignment) {
    void* memory = take(size, alignment);
    // A memory resource must report failure by throwing, as `std::pmr` containers do not check for
    // null.
    if (!memory) throw std::bad_alloc();
    return memory;
}

pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, size_t initial_size,
                          size_t increment) {
    return new (std::nothrow) pj_pool_t(factory, name, initial_size, increment);
}

void pj_pool_release(pj_pool_t* pool) {
    delete pool;
}
