#pragma once
// Handle -> object, the lookup behind nearly every native call (the receiver,
// object arguments, the position write-back). Open addressing with linear
// probing over a power-of-two table: one multiply and, almost always, one
// cache line, where a node-based map pays a division and a pointer chase.
// Handle 0 names nothing and marks an empty cell.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace game {

struct GameObject;

class HandleIndex {
public:
    GameObject* get(std::uint32_t handle) const {
        if (handle == 0 || count_ == 0) return nullptr;
        for (std::size_t i = home(handle);; i = (i + 1) & mask_) {
            const Cell& c = cells_[i];
            if (c.handle == handle) return c.object;
            if (c.handle == 0) return nullptr;
        }
    }
    bool contains(std::uint32_t handle) const { return get(handle) != nullptr; }
    std::size_t size() const { return count_; }

    // Handle 0 and a null object are not stored.
    void set(std::uint32_t handle, GameObject* object) {
        if (handle == 0 || !object) return;
        if ((count_ + 1) * 4 > cells_.size() * 3) grow();
        if (place(handle, object)) ++count_;
    }

    void erase(std::uint32_t handle) {
        if (handle == 0 || count_ == 0) return;
        std::size_t i = home(handle);
        while (cells_[i].handle != handle) {
            if (cells_[i].handle == 0) return;
            i = (i + 1) & mask_;
        }
        // Backward shift: later cells of the run move up into the hole when
        // their home allows it, so no probe ever stops early.
        for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            if (cells_[j].handle == 0) break;
            const std::size_t h = home(cells_[j].handle);
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                cells_[i] = cells_[j];
                i = j;
            }
        }
        cells_[i] = Cell{};
        --count_;
    }

private:
    struct Cell {
        std::uint32_t handle = 0;
        GameObject* object = nullptr;
    };

    // Handles are 8-aligned block addresses: Fibonacci hashing spreads them.
    std::size_t home(std::uint32_t handle) const {
        return std::size_t((std::uint64_t(handle) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // True when the handle was new.
    bool place(std::uint32_t handle, GameObject* object) {
        for (std::size_t i = home(handle);; i = (i + 1) & mask_) {
            Cell& c = cells_[i];
            if (c.handle == handle) {
                c.object = object;
                return false;
            }
            if (c.handle == 0) {
                c = Cell{handle, object};
                return true;
            }
        }
    }

    void grow() {
        std::vector<Cell> old;
        old.swap(cells_);
        const std::size_t n = old.empty() ? 64 : old.size() * 2;
        cells_.assign(n, Cell{});
        mask_ = n - 1;
        shift_ = 64;
        for (std::size_t k = n; k > 1; k >>= 1) --shift_;
        for (const Cell& c : old)
            if (c.handle != 0) place(c.handle, c.object);
    }

    std::vector<Cell> cells_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t count_ = 0;
};

}  // namespace game
