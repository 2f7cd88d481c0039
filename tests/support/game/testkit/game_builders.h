#pragma once
// Game data for world tests: the records the world reads from objects
// (src/authoring's creature, fighter stats, pilot and description writers,
// and more), and a data folder that holds the files.
//
//   testkit::SampleData d;
//   auto r = d.actor("R");                         // a root actor, flags 6
//   auto a = d.object("A", "Folder", r);
//   d.actor("B", a);                               // child actors: flags 0xE
//   d.fighter("Bot", testkit::FighterRecord{.rate = 20});
//   testkit::GameFolder folder;
//   folder.add("T", d);
//   game::World world(folder.path(), testkit::small_world());
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/game/fighter_records.h"
#include "authoring/game/game_data.h"
#include "authoring/game/menu_records.h"
#include "game/world/world.h"
#include "testkit/asset_builders.h"
#include "testkit/objects_builder.h"
#include "testkit/temp_dir.h"

namespace testkit {

using authoring::CreatureRecord;
using authoring::DescriptionHeader;
using authoring::DescriptionLinks;
using authoring::FighterRecord;
using authoring::FighterStatsRecord;
using authoring::passive_scan_entry;
using authoring::PilotRecord;
using authoring::PilotStatRecord;
using authoring::property_links;
using authoring::reference_lists_links;
using authoring::RefGroups;
using authoring::ResourceDescription;
using authoring::SampleData;

// Limits small enough for tests that build many worlds.
game::WorldLimits small_world();

// A reference object's record: the last chunk of its contents.
struct ReferenceRecord {
    std::uint8_t version = 7;
    std::uint8_t present = 1;
    std::uint8_t tag = 32;
    qb::Guid target;
    std::uint32_t placement = 0;
    bool add = false;
    bool deactivate = false;
    bool rename = false;
    std::uint32_t mode = 2;
    Bytes bytes() const;
};

// A "PassiveObjectReference" record: the last chunk of its contents.
struct ObjectReferenceRecord {
    std::uint8_t version = 1;
    Bytes skipped;
    std::uint8_t present = 1;
    std::uint8_t tag = 32;
    qb::Guid target;
    bool create = true;
    bool under_parent = true;
    Bytes bytes() const;
};

// An environment description's class chunk: tag 1, minimum and maximum.
Bytes environment_chunk(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t tag = 1);

// A data folder of objects files, with no core module beside it.
class GameFolder {
public:
    GameFolder();
    const std::filesystem::path& path() const { return folder_; }
    void add(const std::string& key, const SampleData& data);
    void add(const std::string& key, const Bytes& file);

private:
    TempDir root_;
    std::filesystem::path folder_;
};

// A fresh world over the folder with the add-on list unset.
std::unique_ptr<game::World> make_world(const GameFolder& folder, game::WorldLimits limits = small_world());

}  // namespace testkit
