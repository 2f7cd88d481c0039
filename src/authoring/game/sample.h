#pragma once
// The sample game's data folder, built from its sources (sample/):
// manifest.txt lists the objects, scripts/ holds the behaviors as class
// source text. The native interface declares the engine's registered natives
// that the scripts call, and the ones listed in natives-pending.txt. GUIDs
// come from the file keys, so two builds give the same bytes.
//
//   authoring::write_sample("sample", "sample-data");                        // the duel
//   authoring::write_sample("sample", "sample-data", {.team_size = 4});      // 8 robots
//   authoring::write_sample("sample", "sample-data", {.team_size = 32});     // 64, a larger arena
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "authoring/game/fighter_records.h"
#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"
#include "authoring/script/class_source.h"

namespace authoring {

struct SampleOptions {
    // Robots per faction, 1 to 32. Above 1 the roster's robots are
    // repeated, each copy a file of its own ("RobotC" is a second RobotA,
    // and so on; after "RobotZ" come "RobotA2", "RobotB2", ...). Above 13 a
    // side the robots' rows would reach the walls, so the arena grows to fit
    // them: its half-width is 1000 up to 13 a side, 75 more for each robot
    // a side beyond (2425 for 32, the 64-robot match).
    int team_size = 1;
};

// The places where a caller changes what write_sample stores, to make
// hostile variants of the sample data. The writer calls them in a fixed
// order, so a variant is the same bytes on every build; every default keeps
// the record as designed.
class SampleEdits {
public:
    using Object = ObjectsBuilder::Object;
    virtual ~SampleEdits() = default;

    // Records before they are written: each roster entry's pilot, the input
    // bank, and the executor property of each robot's stats child.
    virtual void edit_pilot(PilotRecord&) {}
    virtual void edit_input_bank(InputBankRecord&) {}
    virtual void edit_stats_executor(ExecutorRecord&) {}
    // A record's bytes before they are stored. `record` is "rate", "stats",
    // "need" or "physics" (of each robot), "floor" or "floor mesh" (the
    // floor box and the drawn floor's mesh header, of each arena), "input
    // bank", "team" (of each faction), "description" or "pilot" (of each
    // roster entry); `robot` counts the robots from 0 (0 for the others).
    virtual void edit_bytes(std::string_view /*record*/, std::size_t /*robot*/, Bytes& /*bytes*/) {}
    // The reference of each robot's physics property to its ground sphere;
    // `physics` is the property.
    virtual void edit_ground_sphere(Ref& /*sphere*/, Object /*physics*/) {}
    // An object once it and its children are placed: "stats" (each robot's
    // stats child, under the robot), "floor" (each arena's floor box, under
    // the arena) and "roster" (a root).
    virtual void placed(std::string_view /*object*/, SampleData& /*file*/, Object /*placed*/,
                        std::optional<Object> /*parent*/) {}
};

// Writes the data folder out (created when missing) from the sources in
// sample; returns the number of objects files written. Raises
// std::runtime_error on sources it cannot build. Each file is written to a
// temporary name and renamed into place.
std::size_t write_sample(const std::filesystem::path& sample, const std::filesystem::path& out,
                         const SampleOptions& options = {}, SampleEdits* edits = nullptr);

}  // namespace authoring
