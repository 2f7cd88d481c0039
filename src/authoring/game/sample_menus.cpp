#include "authoring/game/sample_menus.h"

#include <optional>

#include "authoring/assets/asset_records.h"
#include "authoring/game/menu_records.h"
#include "authoring/game/sample_art.h"
#include "authoring/game/sample_choices.h"

namespace authoring {

Bytes sample_gui_file(std::uint32_t guid_base) {
    SampleData gui(guid_base);
    std::optional<Ref> panel_image;
    for (const GuiPage& page : standard_gui_pages()) {
        const SampleData::Object root = page.write(gui);
        // The main menu's and the in-game menus' column of buttons (0.08
        // apart from 0.3 down) stands on a panel: over the arena the in-game
        // menu's white texts would be lost.
        const std::string& name = page.name();
        if (name == "MainMenu" || name.starts_with("InGameMenu")) {
            if (!panel_image) panel_image = Ref::local(add_menu_panel_image(gui).index());
            const SampleData::Object panel = gui.actor("VE.Panel", root);
            add_menu_panel(gui, panel, *panel_image, 0.31f, 0.27f, 0.38f, 0.08f * float(page.area_count()) + 0.04f);
        }
    }
    add_menu_pictures(gui);
    std::vector<SampleData::Object> roots;
    for (const char* root : {"V.Environment", "V.Backdrop", "V.MainFrame", "V.MainDoors", "V.StandardSceneOverlay"})
        roots.push_back(gui.actor(root));
    add_menu_art(gui, roots[0], roots[1], roots[2]);
    return gui.bytes();
}

Bytes master_contents(const qb::Guid& session, bool locked, bool listed, bool recordable) {
    DescriptionHeader header;
    header.locked = locked;
    header.shown_when_locked = listed;
    // The session is found by scanning the contents, after the header.
    header.class_chunk = passive_scan_entry(session);
    if (recordable) {
        Bytes body{1};
        append(body, header.class_chunk);
        header.class_chunk = chunk(1, body);
    }
    return header.bytes();
}

Bytes master_links(const std::vector<Ref>& casts) {
    DescriptionLinks links;
    links.casts = casts;
    return links.bytes();
}

}  // namespace authoring
