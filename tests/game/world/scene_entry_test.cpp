/*
 * Takes a small scene file through its life in a world: it is loaded, copied, entered, ticked and
 * destroyed. Entering a branch registers its root with the current session, replaces its passive
 * references by their targets and starts its brains, whose script then runs from the temporal sets
 * on each due tick. The script reports through a native that writes to the fixture's notes, so the
 * tests read progress from there. Other tests cover prepared branches, event relays and
 * audibility, and the last one drives the same file through a separate tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/world/session_records.h"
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
#include "game/world/world.h"
#include "testkit/command.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::NativeContext;
using testkit::Ref;

// Main counts its own pulses, because exEndFrame gives control back until the next one. Relay is
// exported so that an event handler can call it from outside by its method handle.
constexpr const char* kWalker = R"(class Walker Actor
behavior Walk
members
  int n;
end
state Main
  while (1) {
    n++;
    Note(n);
    exEndFrame();
  }
end
function Relay exported
  param int e;
  Note(e);
end
)";

// These are the natives the script compiler may accept. Declaring Note here does not make it
// callable; the fixture registers an implementation separately.
const std::vector<std::string>& natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        k.push_back("CObject::Note(int)");
        return k;
    }();
    return keys;
}

// File "W": Walker (an actor whose property runs Walker.Main every 20 ms)
// with a child Leg, a passive reference Ref to Prop, and the script.
testkit::SampleData walker_file(std::uint32_t rate = 20) {
    testkit::SampleData d;
    auto walker = d.actor("Walker");
    d.actor("Leg", walker);
    // Prop stands outside the walker's tree, so it can only appear under an entered walker through
    // the reference.
    auto prop = d.actor("Prop");
    d.actor("PropPart", prop);
    testkit::ReferenceRecord r;
    r.target = prop.guid();
    d.object("Ref", "Actor\\PassiveReference", walker).contents(r.bytes());
    testkit::add_registry_interface(d.builder(), natives());
    auto cls = testkit::add_script_class(d.builder(), kWalker);
    testkit::ExecutorRecord desc;
    desc.entry = "Main";
    desc.rate = rate;
    auto exec = testkit::add_executor_property(d.builder(), "Exec", cls, desc);
    // The executor property belongs to the walker only through this link; it is what gives the
    // walker its brain.
    walker.links(testkit::property_links({Ref::local(exec.index())}));
    return d;
}

// The folder must hold its file before the world is built from it, and is declared first so that
// it outlives the world.
class SceneEntry : public ::testing::Test {
protected:
    SceneEntry() {
        folder.add("W", walker_file());
        world_ = testkit::make_world(folder);
        // Each note carries the owner's name and the number, such as "Walker 1", so tests can
        // check who ran as well as how often.
        game::insert_native(w(), "CObject::Note(int)", [this](const NativeContext& c) {
            notes.push_back((c.owner() ? c.owner()->name : "?") + " " + std::to_string(c.arg<int>(0)));
        });
    }
    game::World& w() { return *world_; }
    // Each test enters a fresh copy, so the instance that belongs to the file is left as it was
    // loaded.
    GameObject* walker_copy() { return w().copy_tree(*w().instantiate_file("W"), true); }

    testkit::GameFolder folder;
    std::unique_ptr<game::World> world_;
    std::vector<std::string> notes;
};

TEST_F(SceneEntry, ABranchEntersWithItsBrainsStartedAndItsReferencesPlaced) {
    GameObject* root = walker_copy();
    w().enter_scene(root);
    EXPECT_EQ(w().scene_roots, std::vector<GameObject*>{root});
    EXPECT_EQ(w().scene_sessions.at(root), nullptr);
    ASSERT_EQ(w().brains.size(), 1u);
    EXPECT_EQ(root->brain, w().brains[0].get());
    // The two start pulses: the first enters the state, the second runs it
    // to its end of frame.
    EXPECT_EQ(notes, (std::vector<std::string>{"Walker 1"}));
    // Still two children, as in the file: Leg and, in the place of Ref, the Prop copy with its own
    // part.
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[1]->name, "Prop");  // the reference, placed
    EXPECT_EQ(root->children[1]->children[0]->name, "PropPart");

    // Every 20 ms tick pulses it once more.
    notes.clear();
    // The executor's rate is 20 ms, so each of these ticks makes one pulse due.
    for (int i = 0; i < 3; ++i) w().tick(20);
    EXPECT_EQ(notes, (std::vector<std::string>{"Walker 2", "Walker 3", "Walker 4"}));
}

TEST_F(SceneEntry, EnteringTwiceDuplicatesNothing) {
    GameObject* root = walker_copy();
    auto session = std::make_shared<game::SessionState>();
    session->root = w().create_child(nullptr, "Session", "Session");
    w().enter_scene(root);
    // The second entry happens under a session, so a changed owner would show up in
    // scene_sessions.
    w().current_session = session;
    w().enter_scene(root);
    EXPECT_EQ(w().scene_roots, std::vector<GameObject*>{root});
    EXPECT_EQ(w().scene_sessions.at(root), nullptr);  // the first entry wins
    EXPECT_EQ(w().brains.size(), 1u);
    // A brain scheduled twice would be pulsed twice per tick, so the jobs are counted over all
    // sets.
    std::size_t jobs = 0;
    for (const auto& set : w().temporal_sets) jobs += set.jobs.size();
    EXPECT_EQ(jobs, 1u);
    // The single note shows that the start pulses were not repeated either.
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(SceneEntry, ARootReferenceIsNotResolved) {
    const qb::ObjectsFile* f = w().data.file("W");
    GameObject* ref = nullptr;
    // global_object takes a file and an index, so the reference is first looked up by name.
    for (std::uint32_t i = 0; i < f->objects.size(); ++i)
        if (f->objects[i].name == "Ref") ref = w().global_object({f, i});
    ASSERT_TRUE(ref);
    GameObject* copy = w().copy_tree(*ref, true);
    w().enter_scene(copy);
    // Below a root a reference gives way to its target. At the root it stays as it is, and the
    // branch root the caller holds remains valid.
    EXPECT_EQ(copy->destroyed, 0u);
    EXPECT_EQ(w().scene_roots, std::vector<GameObject*>{copy});
}

TEST_F(SceneEntry, PreparedBranchesDoNotBecomeRoots) {
    GameObject* root = walker_copy();
    w().enter_scene(root);
    GameObject* added = w().create_child(root, "Added", "Actor");
    added->set_listed(true);
    // A branch below an entered root already belongs to that scene, so it adds no root. The
    // parentless one prepared next does become a root.
    w().prepare_branch(added);
    EXPECT_EQ(w().scene_roots, std::vector<GameObject*>{root});
    GameObject* loose = w().create_child(nullptr, "Loose", "Actor");
    w().prepare_branch(loose);
    EXPECT_EQ(w().scene_roots.back(), loose);
}

TEST_F(SceneEntry, EventsReachEveryRelayInOrder) {
    GameObject* root = walker_copy();
    w().enter_scene(root);
    game::Brain* brain = root->brain;
    // Method handles are not 0 for a real method, so 0 can stand for not found.
    unsigned relay = 0;
    for (const vm::ScriptMethod& m : brain->cls.methods)
        if (m.name() == "Walk:Relay(int)") relay = m.handle;
    ASSERT_NE(relay, 0u);
    notes.clear();
    w().send_event(root, 7);  // no relays yet
    EXPECT_TRUE(notes.empty());
    // The same relay is listed twice on purpose: handlers are not merged, and each entry gets its
    // own call.
    w().event_handlers[root] = {{brain, relay}, {brain, relay}};
    const std::uint32_t event = game::new_event(w(), "Ping");
    w().send_event(root, event);
    EXPECT_EQ(notes, (std::vector<std::string>{"Walker " + std::to_string(event), "Walker " + std::to_string(event)}));
    // An event is an address in script memory whose first word names its interned text.
    EXPECT_EQ(w().read_string(*reinterpret_cast<const std::uint32_t*>(w().memory.ptr(event, 4))), "Ping");
    // Event 0 and a null object are both ignored, even with handlers registered.
    w().send_event(root, 0);
    w().send_event(nullptr, event);
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(SceneEntry, AudibilityComesFromTheSession) {
    auto session = std::make_shared<game::SessionState>();
    session->root = w().create_child(nullptr, "Session", "Session");
    session->scene_watchers_active = false;  // a scene is heard once its watchers are active
    w().sessions.push_back(session);
    GameObject* inside = w().create_child(session->root, "In", "Actor");
    GameObject* arena = w().create_child(nullptr, "Arena", "Actor");
    GameObject* prop = w().create_child(arena, "Prop", "Actor");
    // The arena hangs outside the session's tree, so its prop is silenced through this entry,
    // while the other object is silenced through its parent.
    w().scene_sessions[arena] = session->root;
    GameObject* menu = w().create_child(nullptr, "Menu", "UIManager");
    menu->gui = true;
    EXPECT_FALSE(game::scene_audible(w(), inside));
    EXPECT_FALSE(game::scene_audible(w(), prop));
    // Whatever belongs to no session is heard: the GUI, a null object and a loose actor.
    EXPECT_TRUE(game::scene_audible(w(), menu));
    EXPECT_TRUE(game::scene_audible(w(), nullptr));
    EXPECT_TRUE(game::scene_audible(w(), w().create_child(nullptr, "Loose", "Actor")));
}

TEST_F(SceneEntry, ADestroyedObjectsBrainGivesItsStackBackAtTheNextTick) {
    GameObject* root = walker_copy();
    w().enter_scene(root);
    game::Brain* brain = root->brain;
    // Both values are read now because releasing the stack sets its size to 0.
    const std::uint32_t stack = brain->executor->stack;
    const std::uint32_t size = brain->executor->stack_size;
    ASSERT_NE(stack, 0u);
    w().clean_later(root);
    w().tick(20);  // destroyed at the first housekeeping, released at the next tick
    // After the first tick the brain is stopped but its stack is still there; the second tick
    // gives it back and must not pulse the script again.
    EXPECT_TRUE(brain->instance.stop);
    notes.clear();
    w().tick(20);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(w().dead_brains.empty());
    EXPECT_EQ(brain->executor->stack_size, 0u);
    // Getting the same address for the same size shows that the block really went back to script
    // memory.
    EXPECT_EQ(w().memory.alloc(size, 8), stack);
    std::size_t jobs = 0;
    for (const auto& set : w().temporal_sets) jobs += set.jobs.size();
    EXPECT_EQ(jobs, 1u);  // the world's own input job
}

TEST(WorldProbeTicks, ARateTwentyBrainPulsesOncePerFrame) {
    // The tool is a separate program, found through the build directory the test runner passes in.
    // Without it the test is skipped, not failed.
    const char* dir = std::getenv("TARNEK_TEST_BINARY_DIR");
    if (!dir) GTEST_SKIP() << "run under ctest";
    testkit::GameFolder folder;
    // The tool reads the file from disk in its own process, so the fixture's world is of no use
    // here.
    folder.add("W", walker_file());
    const std::string tool = std::string(dir) + "/tools/world_probe";
    const auto out = testkit::capture("TARNEK_ADDONS= " + testkit::shell_quote(tool) + " " +
                                      testkit::shell_quote(folder.path().string()) + " --enter W --ticks 5 --dump");
    ASSERT_TRUE(out);
    // Note is declared to the compiler but not registered: each call counts,
    // one from the start pulses and one per tick.
    EXPECT_NE(out->find("missing CObject::Note(int): 6\n"), std::string::npos) << *out;
}

}  // namespace
