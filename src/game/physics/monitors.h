#pragma once
// Momentum monitors: properties that sample their actor's world placement so
// that the motion of anything, script-driven or animated, can be asked for;
// and the two rotation helpers the momentum at a point needs.
#include <cstdint>

#include "assets/scene.h"
#include "game/world/game_object.h"

namespace game {

// The record of one "Physics\MomentumMonitor" property.
struct MomentumMonitor {
    bool loaded = false;
    bool enabled = false;
    std::int32_t rate = 0;  // sampling period in ms; 0 or less measures on demand
    bool sampled = false;
    qb::Transform previous;
    qb::Transform current;
    std::uint32_t last_ms = 0;
    Vec3 last_position{};
    Vec3 velocity{};
};

// The rotation vector (axis times radians) of the turn from a's rotation to b's.
Vec3 turn_between(const qb::Transform& a, const qb::Transform& b);
// A turn of |v| radians about v, right-handed; no translation.
qb::Transform rotation_of(const Vec3& v);

}  // namespace game
