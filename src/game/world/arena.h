#pragma once
// The storage of the game objects: one reservation of address space,
// committed in 64 MiB steps, handed out front to back and never given back
// before the arena ends. Objects placed here never move.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace game {

class ObjectArena {
public:
    static constexpr std::uint64_t kWorldSize = 0x400000000ull;  // 16 GiB
    static constexpr std::uint64_t kCommitStep = 0x4000000ull;   // 64 MiB

    // Reserves size bytes, or less under an address-space limit
    // (qb::reservable). Throws std::bad_alloc when the address space cannot
    // be reserved.
    explicit ObjectArena(std::uint64_t size = kWorldSize);
    ~ObjectArena();
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;

    // n bytes rounded up to a multiple of 64. Commits what the new end needs
    // before anything moves, so a failed take leaves the arena as it was.
    void* take(std::uint64_t n);

    std::uint8_t* base = nullptr;
    std::uint8_t* next = nullptr;
    std::uint8_t* committed_end = nullptr;
    std::uint8_t* reserve_end = nullptr;
};

// The object store's allocator: element storage comes from the arena, freeing
// it is a no-op (the arena gives everything back at once when it ends). The
// container's own index of blocks (an array of pointers) is ordinary heap
// memory, since it is reallocated as it grows.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(ObjectArena& arena) : arena_(&arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {}

    T* allocate(std::size_t n) {
        if constexpr (std::is_pointer_v<T>) {
            return std::allocator<T>().allocate(n);
        } else {
            if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
            return static_cast<T*>(arena_->take(std::uint64_t(n) * sizeof(T)));
        }
    }
    void deallocate(T* p, std::size_t n) {
        if constexpr (std::is_pointer_v<T>) std::allocator<T>().deallocate(p, n);
    }

    ObjectArena* arena() const { return arena_; }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const { return arena_ == other.arena(); }

private:
    ObjectArena* arena_;
};

}  // namespace game
