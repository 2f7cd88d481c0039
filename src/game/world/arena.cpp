#include "game/world/arena.h"

#include "data/platform.h"

namespace game {

// Under an address-space limit, a sixteenth of what the limit leaves (see
// vm::Memory).
ObjectArena::ObjectArena(std::uint64_t wanted) {
    const std::uint64_t size = qb::reservable(wanted, 16);
    base = static_cast<std::uint8_t*>(qb::reserve_pages(size));
    if (!base) throw std::bad_alloc();
    next = committed_end = base;
    reserve_end = base + size;
}

ObjectArena::~ObjectArena() { qb::release_pages(base, std::uint64_t(reserve_end - base)); }

void* ObjectArena::take(std::uint64_t n) {
    const std::uint64_t left = std::uint64_t(reserve_end - next);
    if (n > left) throw std::bad_alloc();
    const std::uint64_t rounded = (n + 63) & ~std::uint64_t(63);
    if (rounded > left) throw std::bad_alloc();
    std::uint8_t* end = next + rounded;
    if (end > committed_end) {
        // Commit first: when the pages cannot be had, nothing has moved yet.
        const std::uint64_t shortfall = std::uint64_t(end - committed_end);
        std::uint64_t step = (shortfall + kCommitStep - 1) / kCommitStep * kCommitStep;
        const std::uint64_t uncommitted = std::uint64_t(reserve_end - committed_end);
        if (step > uncommitted) step = uncommitted;
        if (!qb::commit_pages(committed_end, step)) throw std::bad_alloc();
        committed_end += step;
    }
    void* result = next;
    next = end;
    return result;
}

}  // namespace game
