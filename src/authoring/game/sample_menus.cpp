#include "authoring/game/sample_menus.h"

#include "authoring/assets/asset_records.h"
#include "authoring/game/menu_records.h"

namespace authoring {

Bytes sample_gui_file(std::uint32_t guid_base) {
    SampleData gui(guid_base);
    for (const GuiPage& page : standard_gui_pages()) page.write(gui);
    for (const char* root : {"V.Environment", "V.Backdrop", "V.MainFrame", "V.MainDoors", "V.StandardSceneOverlay"})
        gui.actor(root);
    return gui.bytes();
}

Bytes master_contents(const qb::Guid& session, bool locked, bool listed) {
    DescriptionHeader header;
    header.locked = locked;
    header.shown_when_locked = listed;
    // The session is found by scanning the contents, after the header.
    header.class_chunk = passive_scan_entry(session);
    return header.bytes();
}

Bytes master_links(const std::vector<Ref>& casts) {
    DescriptionLinks links;
    links.casts = casts;
    return links.bytes();
}

}  // namespace authoring
