#pragma once
// A recording of a session in memory: what the session was, and one
// timeline of states (in network form) per recorded state manager, named by
// the manager's identity. While a session is recorded its record is
// attached to the world's replay bookkeeping, whose managers move their aged
// states into it; a record read back is played from here.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/contents.h"

namespace game {

// One recorded manager's timeline.
struct StateRecord {
    std::string name;  // the identity: bytes, zeros included, compared whole
    // (time in the manager's units, state bytes), ascending, one per time.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> states;
    std::uint64_t play_cursor = 0;
    bool rebased = false;  // shifted by the shared-clock start once
};

struct SessionRecord {
    std::string name;
    qb::Guid master_description;
    std::vector<qb::Guid> modifiers;
    qb::Guid session_description;
    std::uint32_t end_time = 0;  // ms of the session's scene clock
    std::uint32_t shared_clock_start = 0;  // set by playback, never stored
    std::int64_t date = 0;  // seconds since 1970, UTC
    std::uint32_t reserved = 1;
    float length = 0.0f;  // seconds
    std::string player_name;
    std::string server_name;
    bool being_recorded = false;
    bool network_format = false;  // set by playback, never stored
    // Owned one by one: the bookkeeping's links refer to a timeline by address.
    std::vector<std::unique_ptr<StateRecord>> timelines;
    std::string path;
    std::string file_name;
    qb::Guid file_guid;
    qb::Guid object_guid;

    // The first timeline whose name is exactly the identity, or null.
    StateRecord* find(std::string_view identity) const;
    StateRecord& add_timeline(std::string identity);
};

}  // namespace game
