#pragma once
// Description records as the world needs them: the header and links of a
// description object, the GUID key of settings keys, the recommended player
// counts of an environment, and the unlock records kept in the settings map.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/contents.h"
#include "data/scene.h"

namespace game {

class World;

struct DescriptionRecord {
    std::vector<qb::ObjectRef> casts;
    qb::ObjectRef image;
    qb::ObjectRef panel;
    qb::ObjectRef detail;
    bool available = true;
    float order = 0.0f;
    bool locked = false;  // locked until id 0 of its unlock record is present
    bool shown_when_locked = false;
    bool is_default = false;
};

// Never fails: what a malformed record lets be read is kept.
DescriptionRecord read_description(const qb::World& data, const qb::ObjectRef& description);

// Lower-cased, the fourth '-' dropped: 8-4-4-16 hexadecimal digits.
std::string guid_key(const std::string& text);
std::string guid_string(const qb::Guid& guid);
// The object's name, "_" and its GUID key; empty for the null reference.
std::string unique_name(const qb::ObjectRef& object);

// The text of a "Value\\String" object, trailing NULs dropped; empty when
// it cannot be read.
std::string read_string_value(const qb::ObjectRef& value);

// The picture of a pilot description: an "Image..." child of the pilot it
// refers to, else the first image of the pilot's second reference group;
// null when there is none.
qb::ObjectRef pilot_photo(const qb::World& data, const qb::ObjectRef& pilot_description);

// A list of GUIDs as a settings value: hexadecimal of 1, a u16 count and
// the GUIDs in stored order ("010000" for none). The reader also takes
// blank-separated GUID texts and never fails: what it cannot decode is left
// out.
std::string guid_pool_value(const std::vector<qb::Guid>& guids);
std::vector<qb::Guid> read_guid_pool_value(const std::string& text);

// Recommended minimum and maximum players of an environment; 0, 0 when absent.
std::pair<std::uint32_t, std::uint32_t> environment_players(const qb::ObjectRef& environment);

// Whether id (0: the description itself) counts as locked.
bool description_locked(const World& world, const qb::ObjectRef& description, std::uint32_t id);
// Removes id from the description's unlock record, or with unlock appends it.
void lock_description(World& world, const qb::ObjectRef& description, std::uint32_t id, bool unlock);
void unlock_description(World& world, const qb::ObjectRef& description, std::uint32_t id);
// Converts the old "DLock <guid>[ <id>]" keys into unlock records.
void migrate_lock_records(std::map<std::string, std::string>& settings);

}  // namespace game
