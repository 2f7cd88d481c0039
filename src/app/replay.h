#pragma once
// Playing a recording from the command line and from the recording list,
// and the life of the replay transport's controls.
#include <memory>
#include <string>

namespace game {
class World;
struct SessionRecord;
namespace ui {
class AppManager;
}
}  // namespace game

namespace app {

// The recording of that name: a file of the recordings folder (with or
// without its extension), else a path; null when none loads, with what
// could not be read in `error` when given.
std::shared_ptr<game::SessionRecord> read_recording(const std::string& name, std::string* error = nullptr);
// Loads the recording and starts playing it: false when it does not load
// or cannot be played, with the reason in `error` when given.
bool replay_recording(game::World& world, const std::string& name, std::string* error = nullptr);
// Once a frame: a controls object that is gone is forgotten, and its page
// leaves the screen with it.
void vcr_controls_life(game::World& world, game::ui::AppManager& apps);

}  // namespace app
