// The script group: registered seventh, after the session group, so its
// event bodies replace the core group's of the same texts.
#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/world.h"

namespace game {

void register_script_natives(World& world) {
    register_script_descriptions(world);
    register_script_events(world);
    register_script_event_fields(world);
    register_script_sends(world);
    register_script_guids(world);
    register_script_arrays(world);
    register_script_values(world);
    register_script_texts(world);
    register_script_utilities(world);
    register_script_noises(world);
    register_script_incidents_and_hooks(world);
    register_script_rules_displays(world);
    register_script_primitives(world);
    register_script_impulse_robot(world);
}

}  // namespace game
