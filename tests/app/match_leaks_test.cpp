// Repeated matches leave nothing behind: a match that ends gives back the
// objects, script memory and per-object records that it made, so the second
// match and the tenth leave the world the same size. Headless: the sample
// duel launched, fought (strikes light the attack trailers), ended and
// launched again, as the menus and the screenshot soak do.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "app/game_view.h"
#include "app/launch.h"
#include "game/particles/particle_system.h"
#include "game/physics/combat_state.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_life.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"

namespace {

struct Duels {
    testkit::TempDir dir;
    std::filesystem::path data = [this] {
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
        return dir.path() / "data";
    }();
    game::World world{data, {}, {.addons = {}, .all_ai = true, .seed = 1}};
    game::ui::AppManager apps{world};
    app::RenderSwitches switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    app::Launcher launcher{world, apps, port};

    Duels() { view.wire_session(); }

    void launch() {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(launcher.launch(*app::find_master(world.data, "Sample Duel"), true));
        testing::internal::GetCapturedStdout();
    }
    void steps(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) world.tick(20);
        testing::internal::GetCapturedStdout();
    }
    // A match: launched, fought for `length` steps, ended.
    void match(int length) {
        launch();
        steps(length);
        game::destroy_all_sessions(world);
        steps(3);
    }
};

// What a match may leave in the world.
struct Size {
    std::size_t live = 0;        // objects not destroyed
    std::size_t parentless = 0;  // of them, those outside every tree
    std::uint32_t script_top = 0;
    std::map<std::string, int> roots;           // the parentless ones by name
    std::map<std::string, std::size_t> tables;  // the per-object tables of the world and its systems
    friend bool operator==(const Size& a, const Size& b) {
        return a.live == b.live && a.parentless == b.parentless && a.script_top == b.script_top &&
               a.tables == b.tables;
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

TEST(MatchLeaks, TheSecondMatchAndTheSixthLeaveTheWorldTheSameSize) {
    Duels d;
    std::vector<Size> after;
    for (int match = 1; match <= 6; ++match) {
        d.match(400);
        after.push_back(size_of(d.world));
        std::printf("after match %d: %s\n  heap %zu B, arena %zu B, %zu records, %zu brains, %zu copies\n", match, text(after.back()).c_str(),
                    std::size_t(mallinfo2().uordblks), std::size_t(d.world.arena.next - d.world.arena.base),
                    d.world.objects.size(), d.world.brains.size(), d.world.copies.size());
    }
    EXPECT_EQ(after[1], after.back()) << text(after[1]) << "\n" << text(after.back());
}

}  // namespace
