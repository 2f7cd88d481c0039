#pragma once
// The sample game's menus: the GUI objects file ("QRVTKGUI") with the
// menus' pages and the fixed GUI objects, and the records that put session
// masters into the single-player chooser.
#include <string>
#include <string_view>
#include <vector>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// The GUI objects file: the standard pages ("F." trees with their "VE."
// visuals over display areas) and the roots "V.Environment", "V.Backdrop",
// "V.MainFrame", "V.MainDoors" and "V.StandardSceneOverlay". With a button
// script (the class source of the main menu's buttons, with the registry
// keys of the natives it calls), each main-menu button carries a glow and
// runs that script, which lights the glow while the mouse is over the
// button.
Bytes sample_gui_file(std::uint32_t guid_base, std::string_view button_script = {},
                      const std::vector<std::string>& button_natives = {});

// A session master's contents: its description header (locked, and listed
// while locked, as asked), then the passive reference to its session. A
// recordable master's reference follows the recordable flag inside a chunk
// of tag 1, where the reference scan finds it all the same.
Bytes master_contents(const qb::Guid& session, bool locked, bool listed, bool recordable = false);
// Its links: the casts it is a member of.
Bytes master_links(const std::vector<Ref>& casts);

}  // namespace authoring
