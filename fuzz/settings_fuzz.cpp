// The settings as the program reads them: a settings file's text read into
// the settings map, the lock records migrated, the menus' settings applied
// (volumes, renderer options, AI difficulty) with the key binding of every
// action, and the game view's renderer options, all from the same map.
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/render_options.h"
#include "app/settings.h"
#include "game/world/descriptions.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "game_input.h"
#include "ui/app_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The folder holds no data: the settings need none.
    game::World world(fuzz::scratch_folder(), {.script_memory = 0x100000u, .arena = 0x4000000ull});
    app::read_registry_text(world.settings, text);
    game::migrate_lock_records(world.settings);
    game::ui::AppManager apps(world);
    apps.apply_settings();
    for (std::size_t action = 0; action < game::Input::kCount; ++action) (void)apps.binding(action);
    (void)render::RenderOptions::from_settings(world.settings);
    return 0;
}
