#pragma once
// The danger field: affectors of group 0x1000 with a danger property spread
// their level over their shape; the world sums them at a point.
#include "game/physics/natives_affector.h"
#include "game/world/game_object.h"

namespace game {

class World;

constexpr std::uint32_t kDangerGroup = 0x1000;

// The first danger property among the children of a source, or null.
GameObject* danger_property(const GameObject& source);
// One source's intensity (0 to 1, or the image map's scale) at a point.
float danger_intensity(World& world, GameObject& source, const Vec3& point);

// The danger natives, in the order they are bound.
std::span<const NativeEntry> danger_natives();
void register_danger_natives(World& world);

}  // namespace game
