/*
 * Finds a recording by name, loads it and hands it to playback, and clears the world's replay
 * state once the controls object has gone.
 */
#include "app/replay.h"

#include <filesystem>
#include <system_error>

#include "game/record/playback.h"
#include "game/record/recordings.h"
#include "game/record/session_record.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace app {

std::shared_ptr<game::SessionRecord> read_recording(const std::string& name, std::string* error) {
    if (name.empty()) {
        if (error) *error = "no recording named";
        return nullptr;
    }
    const std::filesystem::path folder = game::recordings_dir();
    std::error_code ec;
    // The bare name is tried before the one with the extension, and the first file found decides:
    // if it fails to load, that failure is returned without trying further.
    for (const std::filesystem::path& path : {folder / name, folder / (name + ".QBObjects")})
        if (std::filesystem::is_regular_file(path, ec)) return game::load_recording(path.string(), error);
    return game::load_recording(name, error);
}

bool replay_recording(game::World& world, const std::string& name, std::string* error) {
    const std::shared_ptr<game::SessionRecord> record = read_recording(name, error);
    return record && game::start_replay(world, record, error);
}

void vcr_controls_life(game::World& world, game::ui::AppManager& apps) {
    if (world.vcr_controls == 0 || world.object(std::uint32_t(world.vcr_controls))) return;
    // Clearing the id makes the first test return on later frames, so the page is dealt with once
    // per lost object.
    world.vcr_controls = 0;
    world.vcr_active = false;
    const std::shared_ptr<game::ui::UIManager> page = apps.vcr_controls();
    if (!page || (apps.current != page && apps.next != page)) return;
    if (!apps.stack.empty())
        apps.set_last();
    else
        apps.set_next(nullptr, false);
}

}  // namespace app
