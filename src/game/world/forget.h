// What a system keeps for an object goes when the object goes: the pieces
// with which a system lets go of what it kept, and destroys what it made,
// for objects destroyed since it last looked.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game {

inline bool is_gone(const GameObject* o) { return o && o->destroyed != 0; }

// Copies a system made of a source object for another, keyed by that object
// and the source.
using CopiesMade = std::map<std::pair<const GameObject*, const GameObject*>, GameObject*>;

// Moves the copies made for destroyed objects out of `copies` into `made`.
inline void take_copies_of_gone(CopiesMade& copies, std::vector<GameObject*>& made) {
    for (auto it = copies.begin(); it != copies.end();) {
        if (!is_gone(it->first.first)) {
            ++it;
            continue;
        }
        made.push_back(it->second);
        it = copies.erase(it);
    }
}

// Destroys what a system made for objects now gone. Returns the world's
// destroy serial after it, for the system to keep as seen: its own destroys
// need no second look.
inline std::uint64_t destroy_made(World& world, const std::vector<GameObject*>& made) {
    for (GameObject* o : made)
        if (o && !o->destroyed) world.destroy(o);
    return world.serial;
}

}  // namespace game
