// The menus over a fuzzed GUI objects file ("QRVTKGUI"), as the front end
// runs them: the fixed GUI objects made (AppManager::construct), the main
// menu begun and switched in (its tree, visuals, display areas and
// controls), then clicked through to the options page and its sections,
// every page painted each step; and every control layout of the file read
// and laid out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/world/control_layouts.h"
#include "game/world/world.h"
#include "game_input.h"
#include "ui/app_manager.h"
#include "ui/layouts.h"
#include "ui/pages/pages.h"

namespace {

void paint(game::ui::AppManager& apps) {
    std::vector<game::ui::DrawItem> items;
    if (const auto page = apps.current; page && page->active) {
        if (page->gui) page->gui->paint(items);
        page->draw(apps, items);
        if (page->gui) page->gui->paint_over(items);
    }
}

// Where the sample's main menu has its Options button, and the options
// page its Video and Audio sections.
struct Click {
    int frame;
    float x, y;
};
constexpr Click kClicks[] = {{8, 0.5f, 0.65f}, {16, 0.16f, 0.26f}, {22, 0.16f, 0.33f}, {28, 0.5f, 0.9f}};

void run(game::World& world) {
    game::ui::AppManager apps(world, game::ui::make_page_factory());
    for (const char* name : {"V.Environment", "V.Backdrop", "V.MainFrame", "V.MainDoors", "V.StandardSceneOverlay"})
        if (game::GameObject* o = apps.construct(name)) {
            game::ui::mark_gui(o);
            world.enter_scene(o);
        }
    apps.window_width = 1024;
    apps.window_height = 768;
    apps.set_next(apps.main_menu(), false);
    for (int frame = 0; frame < 32; ++frame) {
        for (const Click& c : kClicks)
            if (c.frame == frame) {
                apps.mouse_move(c.x, c.y);
                apps.mouse_button(true, 1);
                apps.mouse_button(false, 1);
            }
        apps.update();
        world.tick_gui(0, 20);
        world.tick(20);
        paint(apps);
    }
    const qb::ObjectsFile& file = *world.data.file("QRVTKGUI");
    std::vector<game::ui::DrawItem> items;
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
        if (file.objects[i].class_path != "ControlCreator") continue;
        const game::ControlLayout layout = game::read_control_creator(world.data, {&file, i});
        items.clear();
        (void)game::ui::flow(apps, layout, 0.1f, 0.1f, 0.8f, 0.9f, items);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_game_world(data, size, "QRVTKGUI", run);
    return 0;
}
