#include "authoring/game/sample_menus.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(gui_fuzz) {
    // The sample game's GUI file: its fixed objects, the pages' trees with
    // their visuals and display areas, the transition doors.
    return {authoring::sample_gui_file(0x40000)};
}
