// Tick hooks as scripts use them: a render hook that fails every frame
// leaves one line, and an object deleting itself mid-pulse.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/world/brain.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "script_natives_fixture.h"

namespace {

using script_natives_test::ScriptNatives;

// Main yields every frame, which keeps its brain alive while hooks run. Suicide still has a member
// write and a frame wait after DeleteThis, so the pulse has work left once its object is gone.
// OnRender calls Fail, which throws in the host, so each run of it can be seen as a script error.
constexpr const char* kHooked = R"(class Hooked Actor
behavior Hook
members
  int n;
end
state Main
  while (1) {
    exEndFrame();
  }
end
state Suicide
  DeleteThis();
  n = 1;
  exEndFrame();
end
function OnRender
  param float dt;
  Fail();
end
)";

// Adds Fail to the registry's own signatures, so that the interface built from this list declares
// the native that OnRender calls. The list is built on the first call and then shared.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> all = testkit::registry_signatures();
        all.push_back("CObject::Fail()");
        return all;
    }();
    return k;
}

testkit::WorldFiles hooked_files() {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b, keys());
    testkit::add_script_class(b, kHooked);
    return {{"Game", b.bytes()}};
}

struct HookRuns : ScriptNatives {
    HookRuns() : ScriptNatives(hooked_files()) {
        // The key must match the text added in keys(), because the script's call is declared under
        // that signature.
        game::insert_native(w, "CObject::Fail()", [](const game::NativeContext&) { throw std::runtime_error("boom"); });
    }
    // Only attaches the brain, with entry naming the state it begins in; nothing runs until the
    // test calls start_brain.
    game::Brain* attach(const std::string& name, const char* entry) {
        return w.attach_brain(w.create(name, "Actor"), w.data.find("Class", "Hooked"), entry);
    }
    // Compares the whole of the method's name, class prefix and parameter types included, and
    // returns 0 when nothing matches.
    std::uint32_t method(game::Brain* b, const std::string& suffix) {
        for (const vm::ScriptMethod& m : b->cls.methods)
            if (m.name() == suffix) return m.handle;
        return 0;
    }
};

// Five frames fail with the same text. The first adds the line, and the other four are only
// counted in hook_error_repeats, which is keyed by that line.
TEST_F(HookRuns, AHookFailingEveryFrameLeavesOneLine) {
    game::Brain* b = attach("H", "Main");
    ASSERT_NE(b, nullptr);
    w.start_brain(b);
    const std::uint32_t on_render = method(b, "Hook:OnRender(float)");
    ASSERT_NE(on_render, 0u);
    w.render_handlers.emplace_back(b, on_render);
    for (int i = 0; i < 5; ++i) game::render_tick(w, 16.0f);
    ASSERT_EQ(w.script_errors.size(), 1u);
    EXPECT_NE(w.script_errors[0].find("boom"), std::string::npos);
    EXPECT_EQ(w.hook_error_repeats.at(w.script_errors[0]), 4u);
    EXPECT_FALSE(b->stopped()) << "a failing hook never stops its brain";
}

TEST_F(HookRuns, DeletingTheRunningObjectMidPulse) {
    game::Brain* b = attach("S", "Suicide");
    ASSERT_NE(b, nullptr);
    // Copied before the start, because the script deletes the object during start_brain and
    // b->object must not be followed after that.
    const std::uint32_t handle = b->object->handle;
    w.start_brain(b);
    EXPECT_EQ(w.object(handle), nullptr);
    // The object is already gone before the first tick. These ticks and the housekeeping must get
    // through what the deletion left behind without failing.
    for (int i = 0; i < 3; ++i) w.tick(20);
    w.housekeeping();
}

TEST_F(HookRuns, SendToNowRunsTheTargetsRelaysAtOnce) {
    game::Brain* b = attach("H", "Main");
    w.start_brain(b);
    game::GameObject* target = w.create("Target", "Actor");
    // The failing OnRender serves as a probe: unlike in the render hook, a repeated failure here
    // adds another line, so the number of script errors counts the relay's runs.
    w.event_handlers[target].emplace_back(b, method(b, "Hook:OnRender(float)"));
    const std::uint32_t e = v.event("Ping");
    frame("CEvent::SendToNow(class CObject)").self(e).arg_u32(0, target->handle).call();
    ASSERT_EQ(w.script_errors.size(), 1u) << "the relay ran (and failed) inside the call";
    frame("CObject::ProcessEvent(class CEvent)").self(target->handle).arg_u32(0, e).call();
    EXPECT_EQ(w.script_errors.size(), 2u);
    frame("CObject::ProcessEvent(class CEvent)").self(target->handle).arg_u32(0, 0).call();
    EXPECT_EQ(w.script_errors.size(), 2u) << "event 0 is not sent";
}

TEST_F(HookRuns, NoisesFromAnInaudibleSceneAreDropped) {
    game::Brain* b = attach("H", "Main");
    auto session = std::make_shared<game::SessionState>();
    // Making the brain's own object the session root ties the calling script to this session and
    // its scene_watchers_active flag.
    session->root = b->object;
    session->scene_watchers_active = false;
    w.sessions.push_back(session);
    game::GameObject* noise = w.create("Bang", "Noise");
    // Built directly instead of through frame(), because the call has to carry the brain that
    // makes it.
    testkit::ScriptFrame f(w, "CScene::PlayNoiseAmbient(class CNoise,float)", b);
    f.arg_u32(0, noise->handle).arg_f32(1, 1.0f).call();
    EXPECT_TRUE(w.sound->requests.empty());
    session->scene_watchers_active = true;
    // The same frame is called again with only the flag changed, so the one request that now
    // appears is due to the flag alone.
    f.call();
    EXPECT_EQ(w.sound->requests.size(), 1u);
}

}  // namespace
