// The world's ports and systems: the defaults a single-player game without
// window, sound or menus has, and the test fakes that replace them.
#include <gtest/gtest.h>

#include "game/physics/forces.h"
#include "game/session/session_life.h"
#include "game/world/impulses.h"
#include "game/world/ports.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/fake_ports.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// The members are built in declaration order, so folder_ exists before make_world is handed it and
// outlives the world on the way down. Moving world_ above folder_ would pass make_world an object
// not yet constructed.
class Services : public ::testing::Test {
protected:
    Services() : world_(testkit::make_world(folder_)), w(*world_) {}
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

// The robot hands out the same object on each call while that object's destroyed flag is clear.
// Once the flag is set, the next call answers with a different object, so a caller should ask
// again rather than keep the pointer.
TEST_F(Services, TheImpulseRobotKeepsItsObjectWhileItLives) {
    game::ImpulseRobot& robot = *w.impulses;
    GameObject* o = robot.object();
    EXPECT_EQ(o->name, "ImpulseRobot");
    EXPECT_EQ(robot.object(), o);
    o->destroyed = 1;
    EXPECT_NE(robot.object(), o);
}

// Passing null is not a way to clear the camera: the earlier one stays in place.
TEST_F(Services, TheRendererCameraIgnoresAMissingObject) {
    GameObject* cam = w.create_child(nullptr, "Cam", "Actor\\Camera");
    game::set_renderer_camera(w, cam);
    game::set_renderer_camera(w, nullptr);
    EXPECT_EQ(w.renderer_camera, cam);
    // The scene hears of it by a generic event that names the renderer.
    w.create("Renderer", "Renderer");
    w.create("Scene", "Scene");
    // Two calls have been made by now, yet one instance is listed, so the call with null added no
    // event of its own.
    EXPECT_EQ(w.instances.size(), 1u);
    EXPECT_EQ(w.instances.begin()->second, "CGenericEvent");
    EXPECT_EQ(w.objects.size(), 3u);
}

// The fake record's role decides how control is judged. Role 1 answers true even with
// current_control false and nothing listed, while role 2 answers true only when the object's root
// is in locally_controlled.
TEST_F(Services, ReplayAnswersAsASinglePlayerGameUntilToldOtherwise) {
    GameObject* root = w.create_child(nullptr, "Root", "Folder");
    GameObject* leaf = w.create_child(root, "Leaf", "Actor");
    EXPECT_EQ(w.replay->net_role(), game::NetRole::kNone);
    EXPECT_TRUE(w.replay->locally_controlled(leaf));
    EXPECT_FALSE(w.replay->creature_state_tick(leaf));
    EXPECT_FALSE(w.replay->net_format());

    testkit::ReplayRecord& r = testkit::replay_record(w);
    r.current_control = false;
    EXPECT_FALSE(w.replay->locally_controlled(leaf));
    struct Case {
        std::uint8_t role;
        bool listed_root;
        bool expected;
    };
    for (const Case& c : {Case{1, false, true}, Case{2, false, false}, Case{2, true, true}}) {
        r.role = c.role;
        r.locally_controlled.clear();
        // The root is listed but the leaf is asked about, so the answer has to come from the top
        // of the leaf's tree.
        if (c.listed_root) r.locally_controlled.insert(root);
        EXPECT_EQ(w.replay->locally_controlled(leaf), c.expected) << int(c.role) << c.listed_root;
    }
    w.replay->set_instance_number(leaf, -7);
    EXPECT_EQ(r.instance_numbers.at(leaf), -7);
    EXPECT_EQ(r.calls.back(), "set_instance_number");
}

// The lookup climbs the parents: Deep reaches Session through Mid, two levels up. An object with
// no session above it, and a null object, both give null.
TEST_F(Services, SessionsAreFoundFromAnyObjectBelowTheirObject) {
    GameObject* session_object = w.create_child(nullptr, "Session", "Session");
    GameObject* inside = w.create_child(w.create_child(session_object, "Mid", "Folder"), "Deep", "Actor");
    GameObject* outside = w.create_child(nullptr, "Out", "Actor");
    auto s = std::make_shared<game::SessionState>();
    s->root = session_object;
    w.sessions.push_back(s);
    EXPECT_EQ(game::session_of(w, inside), s.get());
    EXPECT_EQ(game::session_of(w, outside), nullptr);
    EXPECT_EQ(game::session_of(w, nullptr), nullptr);
    // Ending sets the ended flag and leaves w.sessions as it was, so code that finds a session
    // this way must check ended for itself.
    game::end_session_object(w, session_object);
    EXPECT_TRUE(s->ended);
    // An ended session stays listed, and found, until the update purges it.
    EXPECT_EQ(game::session_of(w, inside), s.get());
}

// A property already below the actor is handed back as the same pointer, with no copy made.
TEST_F(Services, AForceSystemPropertyInTheActorsTreeIsItsOwnUniqueCopy) {
    GameObject* actor = w.create_child(nullptr, "A", "Actor");
    GameObject* property = w.create_child(actor, "P", "Property");
    EXPECT_EQ(w.forces->unique_property(actor, property), property);
    EXPECT_FALSE(w.forces->fighter_tick(actor));
}

}  // namespace
