#include "vm/memory.h"

#include <cstring>
#include <string>

#include "data/platform.h"

namespace vm {

namespace {

constexpr std::uint32_t kFirstAddress = 16;
constexpr std::uint64_t kCommitStep = 0x100000;

}  // namespace

Memory::Memory(std::uint32_t size) : size_(size) {
    base_ = static_cast<std::uint8_t*>(qb::reserve_pages(size));
    if (!base_) throw MemoryError("vm: cannot reserve script address space");
}

Memory::~Memory() { qb::release_pages(base_, size_); }

void Memory::bad_address(std::uint32_t addr) {
    throw MemoryError("vm: bad address " + std::to_string(addr));
}

std::uint32_t Memory::take_free_block(std::uint32_t len, std::uint32_t align) {
    auto it = free_lists_.find(len);
    if (it == free_lists_.end() || it->second.empty()) return 0;
    // Only the newest block of this size is tried; sizes are never split.
    const std::uint32_t addr = it->second.back();
    if (addr % align != 0) return 0;
    it->second.pop_back();
    free_addresses_.erase(addr);
    std::memset(base_ + addr, 0, len);
    return addr;
}

std::uint32_t Memory::bump(std::uint32_t len, std::uint32_t align) {
    const std::uint64_t start = (std::uint64_t(top_) + align - 1) / align * align;
    const std::uint64_t end = start + len;
    if (end > size_) throw MemoryError("vm: script address space exhausted");
    if (end > committed_) {
        std::uint64_t limit = (end + kCommitStep - 1) / kCommitStep * kCommitStep;
        if (limit > size_) limit = size_;
        if (!qb::commit_pages(base_ + committed_, limit - committed_))
            throw MemoryError("vm: cannot commit script memory");
        committed_ = std::uint32_t(limit);
    }
    // Nothing reaches past the top, so the pages there still read as the
    // zeros they were committed with; filling them would only touch every
    // page of blocks (script stacks) that are mostly never used.
    top_ = std::uint32_t(end);
    return std::uint32_t(start);
}

std::uint32_t Memory::alloc(std::uint32_t len, std::uint32_t align) {
    if (align == 0) align = 1;
    if (std::uint32_t addr = take_free_block(len, align)) return addr;
    return bump(len, align);
}

std::uint32_t Memory::alloc_copy(const void* src, std::uint32_t len) {
    const std::uint32_t n = len ? len : 1;
    const std::uint32_t addr = alloc(n, 8);
    if (len) std::memcpy(base_ + addr, src, len);
    return addr;
}

void Memory::release(std::uint32_t addr, std::uint32_t len) {
    if (addr == 0 || len == 0) return;
    // A block that was never handed out (below the first address or past the
    // high-water mark) would later be handed out over uncommitted pages.
    if (addr < kFirstAddress || std::uint64_t(addr) + len > top_) return;
    if (!free_addresses_.insert(addr).second) return;
    free_lists_[len].push_back(addr);
}

}  // namespace vm
