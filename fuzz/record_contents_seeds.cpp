// Recordings as the engine writes them: a record with modifiers and two
// timelines (one named with zero bytes), an empty one, and the same records
// as whole recording files.
#include "game/record/recording_file.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(record_contents_fuzz) {
    game::SessionRecord full;
    full.name = "Duel";
    full.modifiers = {game::record_guid(false), game::record_guid(false)};
    full.date = 1074902460;
    full.length = 60.0f;
    full.player_name = "Pilot";
    full.server_name = "Server";
    full.add_timeline(std::string("Robot\0A", 7)).states = {{0, {1, 2, 3}}, {40, {}}};
    full.add_timeline("Session").states = {{20, {9}}};
    full.file_name = "Session Recording";
    const game::SessionRecord empty;
    return {game::record_contents(full), game::record_contents(empty), game::recording_file_bytes(full),
            game::recording_file_bytes(empty)};
}
