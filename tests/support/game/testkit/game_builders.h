#pragma once
// Game data for world tests: the records the world reads from objects
// (actors, creature rates, fighter stats, pilots) over ObjectsBuilder, and a
// data folder that holds the files.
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

#include "game/world/world.h"
#include "testkit/asset_builders.h"
#include "testkit/objects_builder.h"
#include "testkit/temp_dir.h"

namespace testkit {

// Limits small enough for tests that build many worlds.
game::WorldLimits small_world();

// A creature's data: the actor chunk, then the rate chunk (version 2 to 4,
// the rate its first u32; with an interest, a second u32 0 and the float).
struct CreatureRecord {
    Actor actor = Actor{}.flags(0xE);
    std::uint8_t rate_version = 2;
    std::uint32_t rate = 20;
    std::optional<float> interest = std::nullopt;
    Bytes bytes() const;  // the object's contents
};

// The stored fighter stats: 30 base floats, the flag word and the extension
// float, then 24 extension floats; a fighter's last chunk.
struct FighterStatsRecord {
    std::uint8_t version = 2;
    std::array<float, 30> base{};
    std::optional<std::uint16_t> flags = std::uint16_t(0);
    float extension = 0.0f;
    std::optional<std::array<float, 24>> more;
    std::size_t body_bytes() const;
    Bytes bytes() const;  // the chunk
};

struct FighterRecord {
    CreatureRecord creature;
    FighterStatsRecord stats;
};

// One AI stat of a stored pilot: level, variation, shape.
struct PilotStatRecord {
    std::uint32_t level = 4;
    std::uint32_t variation = 1;
    std::uint32_t shape = 0;
};

// A pilot description's data: one chunk of version 4.
struct PilotRecord {
    std::uint8_t version = 4;
    std::array<std::array<float, 3>, 3> colors{{{0.75f, 0.78f, 0.82f}, {0.1f, 0.35f, 0.85f}, {1.0f, 0.8f, 0.15f}}};
    std::array<float, 4> ratings{50, 50, 50, 50};
    std::array<PilotStatRecord, 31> stats{};  // in stored order
    std::optional<std::uint32_t> sex = 0;
    Bytes bytes() const;
};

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

// Links bytes of reference lists: one chunk per list, groups ended by a 0.
using RefGroups = std::vector<std::vector<Ref>>;
Bytes reference_lists_links(const std::vector<RefGroups>& lists);
// The links of an actor whose properties (its second list's first group)
// are these references.
Bytes property_links(const std::vector<Ref>& properties);
// The 34 bytes that the passive-reference scan takes for a GUID.
Bytes passive_scan_entry(const qb::Guid& target);

// A description's contents: the header chunk, then a class chunk.
struct DescriptionHeader {
    std::uint8_t version = 3;
    std::string text;
    Bytes extra;  // the bytes the extra flag announces; none: flag 0
    std::optional<bool> available = true;  // none: the chunk ends before it
    std::optional<float> order = 0.0f;     // none: the chunk ends before the flags
    bool locked = false;
    bool shown_when_locked = false;
    bool is_default = false;
    Bytes class_chunk;  // the second chunk, whole
    Bytes bytes() const;
};

// An environment description's class chunk: tag 1, minimum and maximum.
Bytes environment_chunk(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t tag = 1);

// The data of a resource description: the passive references in the
// first chunk, then the version-6 chunk with its additions and replacements.
struct ResourceDescription {
    std::vector<qb::Guid> refs;
    std::vector<Ref> additions;
    std::vector<Ref> replacements;
    Bytes bytes() const;
};

// An objects file of game data. Children are listed under their parent in
// the order they are added.
class SampleData {
public:
    using Object = ObjectsBuilder::Object;

    explicit SampleData(std::uint32_t guid_base = 0x10000) : builder_(guid_base) {}

    // Any object, under a parent or as a root.
    Object object(std::string_view name, std::string_view class_path, std::optional<Object> parent = {});
    // An actor; a child actor needs flags 0xE (value 8 makes it listed).
    Object actor(std::string_view name, std::optional<Object> parent = {}, std::string_view class_path = "Actor",
                 std::optional<std::uint32_t> flags = {});
    Object creature(std::string_view name, const CreatureRecord& record, std::optional<Object> parent = {},
                    std::string_view class_path = "Actor\\Creature");
    Object fighter(std::string_view name, const FighterRecord& record, std::optional<Object> parent = {});
    Object pilot(std::string_view name, const PilotRecord& record, std::optional<Object> parent = {});

    ObjectsBuilder& builder() { return builder_; }
    // Adds a child link; add() and its kin do this for their parent.
    void link(Object parent, Object child);
    // The file with every child list written.
    Bytes bytes() const;

private:
    ObjectsBuilder builder_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> children_;
};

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
