#pragma once
// Objects files of game data: SampleData keeps each object's children and
// writes their lists, and the link forms and descriptions that name other
// objects (reference lists, properties, passive references).
//
//   authoring::SampleData d;
//   auto r = d.actor("R");                         // a root actor, flags 6
//   auto a = d.object("A", "Folder", r);
//   d.actor("B", a);                               // child actors: flags 0xE
//   d.fighter("Bot", authoring::FighterRecord{});
//   authoring::Bytes file = d.bytes();
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

struct CreatureRecord;
struct FighterRecord;
struct PilotRecord;

// Links bytes of reference lists: one chunk per list, groups ended by a 0.
using RefGroups = std::vector<std::vector<Ref>>;
Bytes reference_lists_links(const std::vector<RefGroups>& lists);
// The links of an actor whose properties (its second list's first group)
// are these references.
Bytes property_links(const std::vector<Ref>& properties);
// The 34 bytes that the passive-reference scan takes for a GUID.
Bytes passive_scan_entry(const qb::Guid& target);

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

}  // namespace authoring
