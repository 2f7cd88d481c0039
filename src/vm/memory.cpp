#include "vm/memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "data/platform.h"

namespace vm {

namespace {

constexpr std::uint32_t kFirstAddress = 16;
constexpr std::uint64_t kCommitStep = 0x100000;

}  // namespace

// Under an address-space limit the script space is a sixteenth of what the
// limit leaves (the object arena takes as much of the rest, and a window
// run's GL driver may need most of it: llvmpipe with two rasteriser threads
// some 700 MB): a smaller space, which a run exhausts sooner, where the
// whole one could never be had. A match takes a few MB.
Memory::Memory(std::uint32_t size) : size_(std::uint32_t(qb::reservable(size, 16))) {
    base_ = static_cast<std::uint8_t*>(qb::reserve_pages(size_));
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
    std::uint32_t addr = take_free_block(len, align);
    if (!addr) addr = bump(len, align);
    in_use_ += len;
    return addr;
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
    in_use_ -= std::min<std::uint64_t>(in_use_, len);
    // The block may come back as data: writes to it are no longer code writes.
    if (!code_.empty()) {
        forget_code(addr, len);
        reset_code_span();
    }
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Memory::free_blocks() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    out.reserve(free_addresses_.size());
    for (const auto& [len, addrs] : free_lists_)
        for (std::uint32_t a : addrs) out.emplace_back(a, len);
    std::sort(out.begin(), out.end());
    return out;
}

void Memory::add_code(std::uint32_t addr, std::uint32_t len) {
    if (len == 0) return;
    if (addr == 0 || std::uint64_t(addr) + len > top_) bad_address(addr);
    // Kept disjoint, so that the precise test needs to look at one range.
    forget_code(addr, len);
    code_.emplace(addr, addr + len);
    reset_code_span();
}

void Memory::forget_code(std::uint32_t addr, std::uint32_t len) {
    const std::uint32_t end = addr + len;
    auto it = code_.lower_bound(addr);
    if (it != code_.begin() && std::prev(it)->second > addr) --it;
    while (it != code_.end() && it->first < end) {
        const auto [start, stop] = *it;
        it = code_.erase(it);
        if (start < addr) code_.emplace(start, addr);
        if (stop > end) {
            code_.emplace(end, stop);
            break;
        }
    }
}

void Memory::reset_code_span() {
    forget_gaps();
    if (code_.empty()) {
        code_low_ = code_high_ = 0;
        return;
    }
    code_low_ = code_.begin()->first;
    code_high_ = code_.rbegin()->second;
}

// Only inside the span of all code: data blocks lying between two methods'
// code are written often and must not count.
void Memory::note_write(std::uint32_t addr, std::uint32_t len) {
    if (len == 0) return;
    const std::uint64_t end = std::uint64_t(addr) + len;
    for (const Gap& g : gaps_)
        if (addr >= g.low && end <= g.high) return;
    // The ranges are disjoint, so their ends rise with their starts: the last
    // range starting before the write ends is the only one that can reach it.
    const auto it = code_.lower_bound(std::uint32_t(end));
    const std::uint64_t high = it == code_.end() ? std::uint64_t(1) << 32 : it->first;
    if (it == code_.begin()) {
        keep_gap(0, high);
        return;
    }
    const std::uint32_t low = std::prev(it)->second;
    if (low <= addr) {
        keep_gap(low, high);
        return;
    }
    ++code_writes_;
    recent_writes_[code_writes_ % kKeptWrites] = {addr, len};
}

void Memory::keep_gap(std::uint64_t low, std::uint64_t high) {
    gaps_[next_gap_] = {low, high};
    next_gap_ = (next_gap_ + 1) % kKeptGaps;
}

bool Memory::code_written_since(std::uint64_t since, std::uint32_t addr, std::uint32_t len) const {
    if (since > code_writes_) return true;
    if (code_writes_ - since > kKeptWrites) return true;
    for (std::uint64_t k = since + 1; k <= code_writes_; ++k) {
        const CodeWrite& w = recent_writes_[k % kKeptWrites];
        if (std::uint64_t(w.addr) < std::uint64_t(addr) + len && std::uint64_t(addr) < std::uint64_t(w.addr) + w.len)
            return true;
    }
    return false;
}

}  // namespace vm
