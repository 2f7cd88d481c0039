#pragma once
// The script address space: one reserved region whose blocks are named by
// 32-bit script addresses (byte offsets from its start; 0 means none).
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm {

class MemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Memory {
public:
    // What the world reserves: 3.75 GiB of address space.
    static constexpr std::uint32_t kWorldSize = 0xF0000000;

    // Reserves size bytes, or less under an address-space limit
    // (qb::reservable); size() says how many.
    explicit Memory(std::uint32_t size);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // A zero-filled block of len bytes at a multiple of align (a power of two).
    std::uint32_t alloc(std::uint32_t len, std::uint32_t align);
    // A zero-filled block of max(len, 1) bytes aligned to 8 holding a copy of src.
    std::uint32_t alloc_copy(const void* src, std::uint32_t len);
    // Gives a block back for reuse by a later request of exactly len bytes.
    void release(std::uint32_t addr, std::uint32_t len);

    // How host code reads script data: len bytes at addr, all below top().
    const std::uint8_t* read(std::uint32_t addr, std::uint32_t len) const {
        if (addr == 0 || std::uint64_t(addr) + len > top_) [[unlikely]]
            bad_address(addr);
        return base_ + addr;
    }
    // How host code writes script data (the same test as read()). A write
    // that may reach method code is noted, so that whatever was derived from
    // that code can be known stale; most writes fall outside the span of all
    // code and pay two compares.
    std::uint8_t* ptr(std::uint32_t addr, std::uint32_t len) {
        if (addr == 0 || std::uint64_t(addr) + len > top_) [[unlikely]]
            bad_address(addr);
        if (std::uint64_t(addr) + len > code_low_ && addr < code_high_) [[unlikely]]
            note_write(addr, len);
        return base_ + addr;
    }
    [[noreturn]] static void bad_address(std::uint32_t addr);

    // Marks len bytes at addr as a method's code (len 0 marks nothing).
    void add_code(std::uint32_t addr, std::uint32_t len);
    // How many writes through ptr() have touched method code so far.
    std::uint64_t code_writes() const { return code_writes_; }
    // Whether a write counted after the first `since` may have touched
    // [addr, addr + len): the latest writes are kept, older ones answer yes.
    bool code_written_since(std::uint64_t since, std::uint32_t addr, std::uint32_t len) const;

    std::uint8_t* base() const { return base_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t committed() const { return committed_; }
    // One past the end of the highest block handed out so far; never falls.
    std::uint32_t top() const { return top_; }
    // Bytes of the blocks handed out and not given back.
    std::uint64_t in_use() const { return in_use_; }
    // The blocks waiting in the free lists, as (address, length), by address.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free_blocks() const;

private:
    std::uint32_t take_free_block(std::uint32_t len, std::uint32_t align);
    std::uint32_t bump(std::uint32_t len, std::uint32_t align);
    void note_write(std::uint32_t addr, std::uint32_t len);
    void forget_code(std::uint32_t addr, std::uint32_t len);
    void reset_code_span();
    void forget_gaps() { gaps_ = {}; }
    void keep_gap(std::uint64_t low, std::uint64_t high);

    std::uint8_t* base_ = nullptr;
    std::uint32_t size_;
    std::uint32_t committed_ = 0;
    std::map<std::uint32_t, std::vector<std::uint32_t>> free_lists_;
    // Addresses currently in a free list: a second release of the same block
    // is ignored, so no block is ever handed out twice.
    std::unordered_set<std::uint32_t> free_addresses_;
    std::uint32_t top_ = 16;
    std::uint64_t in_use_ = 0;
    // Method code ranges, start -> end, disjoint; and the span from the
    // lowest start to the highest end (empty when there is none).
    std::map<std::uint32_t, std::uint32_t> code_;
    std::uint32_t code_low_ = 0;
    std::uint32_t code_high_ = 0;
    // Stretches between code ranges that writes fell into lately, each
    // [low, high) holding no byte of code: a native's frame in a stack block
    // that lies between two classes' code is written on every call, and one
    // look here answers for it. Forgotten whenever the ranges change.
    struct Gap {
        std::uint64_t low = 0, high = 0;
    };
    static constexpr std::size_t kKeptGaps = 4;
    std::array<Gap, kKeptGaps> gaps_{};
    std::size_t next_gap_ = 0;
    std::uint64_t code_writes_ = 0;
    // The latest code writes, write k at k % kKeptWrites.
    struct CodeWrite {
        std::uint32_t addr = 0, len = 0;
    };
    static constexpr std::uint64_t kKeptWrites = 64;
    std::array<CodeWrite, kKeptWrites> recent_writes_{};
};

}  // namespace vm
