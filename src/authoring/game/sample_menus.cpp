/*
 * Builds the sample's GUI objects file and the contents and links of session masters. The GUI part
 * puts everything into one SampleData: the optional button script and its executor first, then the
 * pages, whose main-menu visuals refer to that executor, then the pictures, the root actors and
 * the art placed on them. The master part shares nothing with it: it fills description records and
 * returns their bytes.
 */
#include "authoring/game/sample_menus.h"

#include <optional>

#include "authoring/assets/asset_records.h"
#include "authoring/game/menu_records.h"
#include "authoring/game/sample_art.h"
#include "authoring/game/sample_choices.h"
#include "authoring/script/class_source.h"
#include "authoring/script/native_interface.h"

namespace authoring {

Bytes sample_gui_file(std::uint32_t guid_base, std::string_view button_script,
                      const std::vector<std::string>& button_natives) {
    SampleData gui(guid_base);
    std::optional<Ref> panel_image;
    std::optional<Ref> button_exec;
    if (!button_script.empty()) {
        add_native_interface(gui.builder(), button_natives);
        const auto cls = add_script_class(gui.builder(), button_script);
        ExecutorRecord exec;
        exec.entry = "Entry";
        button_exec = Ref::local(add_executor_property(gui.builder(), "Menu Button Exec", cls, exec).index());
    }
    // Dereferences button_exec, so it may run only when a script was given; the page loop passes
    // it under that condition.
    const GuiPage::VisualHook glowing = [&](SampleData::Object visual, float left, float top, float width,
                                            float height) {
        visual.links(property_links({*button_exec}));
        add_menu_highlight(gui, visual, left, top, width, height);
    };
    for (const GuiPage& page : standard_gui_pages()) {
        const bool main_menu = page.name() == "MainMenu";
        const SampleData::Object root =
            page.write(gui, main_menu && button_exec ? glowing : GuiPage::VisualHook{});
        // The main menu's and the in-game menus' column of buttons (0.08
        // apart from 0.3 down) stands on a panel: over the arena the in-game
        // menu's white texts would be lost.
        // The pages that also open over the arena from the in-game menu
        // (options, help, the quit question) stand on panels of their own.
        const std::string& name = page.name();
        const auto panel = [&](float left, float top, float width, float height) {
            // The image is made for the first panel and its reference kept, so all panels share
            // one image object.
            if (!panel_image) panel_image = Ref::local(add_menu_panel_image(gui).index());
            const SampleData::Object visual = gui.actor("VE.Panel", root);
            add_menu_panel(gui, visual, *panel_image, left, top, width, height);
            return visual;
        };
        if (name == "MainMenu" || name.starts_with("InGameMenu")) {
            // The height follows the page: three areas give 0.08 * 3 + 0.04 = 0.28, so the panel
            // runs from 0.27 to 0.55, from 0.03 above the first button to 0.01 past the third's
            // step.
            panel(0.31f, 0.27f, 0.38f, 0.08f * float(page.area_count()) + 0.04f);
        } else if (name == "Quit") {
            add_menu_caption(gui, panel(0.25f, 0.38f, 0.5f, 0.27f), "Do you really want to quit?", 0.27f, 0.41f, 0.46f,
                             0.07f);
        } else if (name == "Options") {
            panel(0.02f, 0.08f, 0.96f, 0.84f);
        } else if (name == "ChooserListBack") {
            panel(0.03f, 0.12f, 0.94f, 0.8f);
        }
    }
    add_menu_pictures(gui);
    std::vector<SampleData::Object> roots;
    for (const char* root : {"V.Environment", "V.Backdrop", "V.MainFrame", "V.MainDoors", "V.StandardSceneOverlay"})
        roots.push_back(gui.actor(root));
    // These indices follow the order of the names above: environment, backdrop, main frame. A new
    // root belongs after them.
    add_menu_art(gui, roots[0], roots[1], roots[2]);
    return gui.bytes();
}

Bytes master_contents(const qb::Guid& session, bool locked, bool listed, bool recordable) {
    DescriptionHeader header;
    header.locked = locked;
    header.shown_when_locked = listed;
    // The session is found by scanning the contents, after the header.
    header.class_chunk = passive_scan_entry(session);
    // The scan entry is wrapped, not replaced: the byte 1 and then the entry become the body of
    // the chunk that takes its place.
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
