#pragma once
// Pilots: a name, ratings, paint colours, a difficulty and AI stats that
// drift slowly with time, so that a computer fighter never plays the same
// way twice. Fighter stats themselves are read in world.h.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "data/objects_file.h"
#include "game/world/game_object.h"

namespace game {

class World;

struct VariedStat {
    std::uint32_t level = 0;
    std::uint32_t variation = 0;
    std::uint32_t shape = 0;  // 0..3 sines of rising frequency, else linear
    float base = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;
    float speed = 0.0f;

    float value(float t) const;
    float advance(float& t) const;
};

struct Pilot {
    std::string name;
    std::array<float, 4> ratings{50, 50, 50, 50};
    std::array<std::array<float, 3>, 3> colors{{{0.75f, 0.78f, 0.82f}, {0.1f, 0.35f, 0.85f}, {1.0f, 0.8f, 0.15f}}};
    std::map<std::uint32_t, VariedStat> stats;
    float skill = 0.43f;
    int difficulty = 2;
    float difficulty_offset = 0.0f;
    std::uint32_t sex = 0;

    float stat(std::uint32_t id, float t) const;
    float stat_advance(std::uint32_t id, float& t) const;
    int effective_difficulty() const;
    void apply_difficulty();
};

// A pilot description's record with its stats derived; none when malformed.
std::optional<Pilot> read_pilot(const qb::ObjectsFile& file, const qb::ObjectInfo& info, int difficulty);
std::optional<Pilot> read_pilot(qb::Bytes contents, int difficulty);

// Where a fighter is looked at: its first "Pelvis", breadth first, else
// the actor's own position.
Vec3 focal_point(const GameObject& actor);

}  // namespace game
