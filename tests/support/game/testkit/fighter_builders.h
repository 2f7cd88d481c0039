#pragma once
// Game data for fighter and creature tests: need, faction, image map and
// fighter model records, besides src/authoring's input banks, affectors and
// dangers, and a fighter wired into a running world.
//
//   testkit::InputBankRecord bank;
//   bank.entries.push_back({"Punch", {{.buttons = 1, .mask = 1}}});
//   game::InputBank read = game::read_input_bank(bank.bytes());
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "authoring/game/fighter_records.h"
#include "authoring/game/physics_records.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

using authoring::AffectorRecord;
using authoring::DangerRecord;
using authoring::InputBankRecord;

// A "Value\FLOAT\ImageMap" object's contents: a leading chunk, the scale
// chunk and the axes chunk. Its links name the picture (fourth list).
struct ImageMapRecord {
    float scale = 1.0f;
    std::uint32_t axes = 0;
    Bytes bytes() const;
};

// A need property's contents: leading chunks, then the weights chunk of
// the given id holding the stored floats (weights 0, 2, 3, 4, 1 in order).
struct NeedRecord {
    std::size_t leading_chunks = 2;
    std::uint8_t weights_id = 1;
    std::vector<float> stored{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    Bytes bytes() const;
};

// A faction's contents: a leading chunk, then the last chunk (of `version`)
// with a presence flag and the photo reference.
struct FactionRecord {
    std::uint8_t version = 1;
    std::uint8_t present = 1;
    std::optional<Ref> photo;
    Bytes bytes() const;
};

// A "FighterModel" object: its links name the objects a creature
// instantiates (second list, first group) and collects (second list,
// second group); its children are "Image" objects of the given names.
struct FighterModelRecord {
    std::vector<std::string> images;
    std::vector<Ref> instantiate;
    std::vector<Ref> collect;
};
ObjectsBuilder::Object add_fighter_model(SampleData& d, std::string_view name, const FighterModelRecord& record,
                                         std::optional<ObjectsBuilder::Object> parent = {});
// The creature's fighter image filter.
ObjectsBuilder::Object add_fighter_filter(SampleData& d, std::string_view name, ObjectsBuilder::Object creature);

// A fighter's default stats record: the values a fighter has without data,
// as stored (slot 1 is 0.6 x s0, and so on).
FighterStatsRecord default_stats_record();

// A world tuned for fighter tests: a flat floor at y = 0.
void flat_floor(game::World& world, float height = 0.0f);

}  // namespace testkit
