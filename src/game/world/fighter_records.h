#pragma once
// A pilot's character: four ratings, three paint colours, a difficulty and
// the AI stats, each of which varies slowly with time.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "data/objects_file.h"
#include "game/world/game_object.h"

namespace game {

struct VariedStat {
    std::uint32_t level = 0;      // index into the level table, 0 to 8
    std::uint32_t variation = 0;  // index into the variation table, 0 to 5
    std::uint32_t shape = 0;      // 0 to 3: a sine of rising frequency; else linear
    float base = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;
    float speed = 0.0f;

    float value(float t) const;
    // t moves on by the phase first.
    float advance(float& t) const;
};

struct Pilot {
    std::string name;
    std::array<float, 4> ratings{50.0f, 50.0f, 50.0f, 50.0f};
    std::array<std::array<float, 3>, 3> colors{{{0.75f, 0.78f, 0.82f}, {0.1f, 0.35f, 0.85f}, {1.0f, 0.8f, 0.15f}}};
    std::map<std::uint32_t, VariedStat> stats;
    float skill = 0.43f;
    int difficulty = 2;
    float difficulty_offset = 0.0f;
    std::uint32_t sex = 0;

    // 1 for a stat the pilot does not have.
    float stat(std::uint32_t id, float t) const;
    float stat_advance(std::uint32_t id, float& t) const;
    int effective_difficulty() const;
    // Derives the skill and the four perception stats from the difficulty.
    void apply_difficulty();
};

// None when the record is malformed or a rating lies outside 0 to 200.
std::optional<Pilot> read_pilot(const qb::ObjectsFile& file, const qb::ObjectInfo& info, int difficulty);

// Where a fighter is looked at: its first "Pelvis", breadth first.
Vec3 focal_point(const GameObject& actor);


}  // namespace game
