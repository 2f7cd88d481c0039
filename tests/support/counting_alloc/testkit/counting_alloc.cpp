/*
 * Replaces the global allocation operators with ones that keep two process-wide totals. Each
 * operator new goes through counted(), which raises the allocation count and lets taken() add the
 * block's size; each operator delete goes through given_back(), which subtracts that size and
 * frees the block. The throwing forms differ from the nothrow ones only in passing the result
 * through or_throw().
 */
#include "testkit/counting_alloc.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Both totals are constant-initialized, so allocations made by other static initializers are
// already counted. Relaxed order is enough because no other data is published through them.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::int64_t> g_bytes{0};

void* taken(void* p) noexcept {
    if (p) g_bytes.fetch_add(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void given_back(void* p) noexcept {
    if (!p) return;
    // The size has to be read before free(), after which the block may no longer be inspected.
    g_bytes.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void* counted(std::size_t size) noexcept {
    // Counted before malloc is tried, so a request that fails still raises the count, though not
    // the bytes.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which or_throw() would take for a failure.
    return taken(std::malloc(size ? size : 1));
}

// aligned_alloc wants a size that is a multiple of the alignment.
void* counted(std::size_t size, std::align_val_t align) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    // Rounds up to whole multiples: size 20 with alignment 16 gives 2 * 16 = 32, and size 0 takes
    // one full unit.
    return taken(std::aligned_alloc(a, (size ? (size + a - 1) / a : 1) * a));
}

void* or_throw(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace testkit {

std::uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

std::int64_t bytes_in_use() { return g_bytes.load(std::memory_order_relaxed); }

}  // namespace testkit

// Every form is replaced, so that nothing is freed by an operator (the
// sanitizer's or the library's) that did not allocate it.
void* operator new(std::size_t size) { return or_throw(counted(size)); }
void* operator new[](std::size_t size) { return or_throw(counted(size)); }
void* operator new(std::size_t size, std::align_val_t align) { return or_throw(counted(size, align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return or_throw(counted(size, align)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted(size, align);
}

void operator delete(void* p) noexcept { given_back(p); }
void operator delete[](void* p) noexcept { given_back(p); }
void operator delete(void* p, std::size_t) noexcept { given_back(p); }
void operator delete[](void* p, std::size_t) noexcept { given_back(p); }
// Memory from aligned_alloc is released by plain free(), so the alignment can be ignored here.
void operator delete(void* p, std::align_val_t) noexcept { given_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { given_back(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { given_back(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { given_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { given_back(p); }
