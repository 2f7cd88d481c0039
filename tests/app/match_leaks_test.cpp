// Repeated matches leave nothing behind: what the systems made for a match's
// fighters (attack-trailer meshes, ground-collision forces, copies of unique
// properties) goes with them, and no per-object table keeps the dead. The
// object records stay by design (a record is never freed before the world
// ends); their handle blocks go back to script memory once nothing names
// them, so the script memory's high-water mark hardly moves, and what is in
// use once the blocks due have gone back stays nearly flat: the events and
// values the engine hands the scripts, the attack records of dead fighters
// and the links of fighters gone all go back.
// Headless: the sample duel launched, fought (strikes light the attack
// trailers), ended and launched again, as the menus and the soaks do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "duels.h"
#include "game/session/session_life.h"
#include "game/particles/particle_system.h"
#include "game/physics/combat_state.h"
#include "game/physics/simple_physics.h"
#include "vm/script.h"

namespace {

// What a match may leave in the world.
struct Size {
    std::size_t live = 0;        // objects not destroyed
    std::size_t parentless = 0;  // of them, those outside every tree
    std::uint32_t script_top = 0;
    std::uint64_t in_use = 0;  // script memory, after a reclaim of all that is due
    std::size_t records = 0;  // every object made, destroyed ones included
    std::map<std::string, int> roots;           // the parentless ones by name
    std::map<std::string, std::size_t> tables;  // the per-object tables of the world and its systems
    friend bool operator==(const Size& a, const Size& b) {
        return a.live == b.live && a.parentless == b.parentless && a.tables == b.tables;
    }
};

Size size_of(const game::World& w) {
    Size s;
    for (const game::GameObject& o : w.objects) {
        if (o.destroyed) continue;
        ++s.live;
        if (o.parent) continue;
        ++s.parentless;
        ++s.roots[o.name];
    }
    s.script_top = w.memory.top();
    s.in_use = w.memory.in_use();
    s.records = w.objects.size();
    auto& t = s.tables;
    t["object values"] = w.object_values.size();
    t["named floats"] = w.named_floats.size();
    t["event handlers"] = w.event_handlers.size();
    t["scene clocks"] = w.scene_clocks.size();
    t["tracked"] = w.tracked_objects.size();
    t["activated"] = w.activated.size();
    t["local ui"] = w.local_ui.size();
    t["incident recorders"] = w.incident_recorders.size();
    t["primitives"] = w.primitives.size();
    t["sessions"] = w.sessions.size();
    t["particle instances"] = w.particles->instances.size();
    t["particle controls"] = w.particles->controls.size();
    t["light states"] = w.particles->light_states.size();
    t["trailer sets"] = w.particles->trailer_sets.size();
    t["trails"] = w.particles->trails.size();
    t["physics states"] = w.simple_physics->states.size();
    t["monitors"] = w.simple_physics->monitors.size();
    t["monitor copies"] = w.simple_physics->monitor_copies.size();
    t["physics actors"] = w.simple_physics->property_actors.size();
    t["physics lists"] = w.simple_physics->physics_lists.size();
    t["creature properties"] = w.simple_physics->creature_properties.size();
    if (w.combat) {
        t["combat keys"] = w.combat->keys.size();
        t["hit lists"] = w.combat->hit_lists.size();
        t["danger timers"] = w.combat->danger_timers.size();
    }
    return s;
}

std::string text(const Size& s) {
    std::string t = std::to_string(s.live) + " live, " + std::to_string(s.parentless) + " parentless, script top " +
                    std::to_string(s.script_top) + ":";
    for (const auto& [name, n] : s.roots) t += " " + name + (n > 1 ? " x" + std::to_string(n) : "");
    t += "\n  tables:";
    for (const auto& [name, n] : s.tables) t += " " + name + " " + std::to_string(n) + ",";
    return t;
}

TEST(MatchLeaks, TheSecondMatchAndTheLastLeaveTheWorldTheSameSize) {
    Duels d;
    std::vector<Size> after;
    int trailers = 0;  // fighters whose attack trailers were lit
    for (int match = 1; match <= 6; ++match) {
        d.launch();
        testing::internal::CaptureStdout();
        for (int step = 0; step < 400; ++step) {
            d.world.tick(20);
            trailers = std::max(trailers, int(d.world.particles->trailer_sets.size()));
        }
        testing::internal::GetCapturedStdout();
        game::destroy_all_sessions(d.world);
        d.steps(3);
        // Past a destroyed handle's quarantine, and one pass.
        d.steps(64);
        d.world.reclaim_blocks();
        after.push_back(size_of(d.world));
    }
    EXPECT_EQ(trailers, 2) << "both robots strike";
    const Size& second = after[1];
    const Size& last = after.back();
    EXPECT_EQ(second, last) << "after the second match: " << text(second) << "\nafter the last: " << text(last);
    // A match keeps what its scripts made and nothing gives back: the
    // instances of the events they raise, two collision testers' ids and the
    // blocks those name; room for that, and no more.
    const std::size_t matches = after.size() - 2;
    EXPECT_LE(last.script_top - second.script_top, matches * 5 * 1024);
    // Each match's two collision testers stay (no script gives one back):
    // a few dozen bytes a match, where one block left behind is 256.
    EXPECT_LE(last.in_use - second.in_use, matches * 128)
        << "script memory in use: " << second.in_use << " after the second match, " << last.in_use << " after the last";
}

}  // namespace
