// What the game view shows and from where: the objects it draws, the scene
// camera and the fighter the render camera is inside.
#include "game/world/view_queries.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/world/session_records.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

class ViewQueries : public ::testing::Test {
protected:
    ViewQueries() : world_(testkit::make_world(folder_)), w(*world_) {}

    // The object is made without data, so the mark of a fighter is set by hand.
    GameObject* fighter(const char* name, GameObject* parent = nullptr) {
        GameObject* f = w.create_child(parent, name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        return f;
    }
    // The root is entered in scene_sessions as its own session. The objects made below it in the
    // tests are not entered one by one.
    GameObject* session(const char* name) {
        GameObject* root = w.create_child(nullptr, name, "Session");
        w.scene_sessions[root] = root;
        return root;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

// GUI objects are hidden in both states. With no current session everything else is shown; with
// one, objects of other sessions drop out while those of no session stay.
TEST_F(ViewQueries, WhatTheViewShows) {
    GameObject* gui = w.create_child(nullptr, "Menus", "Scene");
    gui->gui = true;
    GameObject* one = session("One");
    GameObject* two = session("Two");
    const struct {
        const char* name;
        GameObject* object;
        bool without_session, while_one_is_current;
    } cases[] = {
        {"an object of no session", w.create_child(nullptr, "Loose", "Actor"), true, true},
        {"under a GUI-layer root", w.create_child(gui, "Button", "Actor"), false, false},
        {"of the current session", w.create_child(one, "Mine", "Actor"), true, true},
        {"of another session", w.create_child(two, "Theirs", "Actor"), true, false},
    };
    // Setting current_session is enough for this query; the state is not added to w.sessions.
    auto current = std::make_shared<game::SessionState>();
    current->root = one;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.current_session = nullptr;
        EXPECT_EQ(game::shown(w, c.object), c.without_session);
        w.current_session = current;
        EXPECT_EQ(game::shown(w, c.object), c.while_one_is_current);
    }
}

// The scene camera is the renderer camera only while no fighter stands above it. Inside one,
// scene_camera gives null and camera_fighter names the nearest fighter up the tree that the
// caller's filter accepts.
TEST_F(ViewQueries, TheSceneCameraAndTheFighterAroundIt) {
    GameObject* outer = fighter("Outer");
    GameObject* inner = fighter("Inner", w.create_child(outer, "Mount", "Actor"));
    GameObject* loose = w.create_child(nullptr, "Boom", "Actor");
    const auto all = [](const GameObject*) { return true; };
    // For a camera below Inner this filter refuses Inner, and the search goes on past Mount up to
    // Outer instead of stopping with null.
    const auto only_outer = [outer](const GameObject* o) { return o == outer; };
    const struct {
        const char* name;
        GameObject* parent;
        GameObject* scene_camera_is_it;  // else null
        GameObject* any_fighter;
        GameObject* outer_only;
    } cases[] = {
        {"outside fighters", loose, nullptr, nullptr, nullptr},
        {"inside a fighter", outer, nullptr, outer, outer},
        {"inside a fighter inside a fighter", inner, nullptr, inner, outer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new camera, because the loop destroys its own at the end.
        GameObject* camera = w.create_child(c.parent, "Eye", "Actor\\Camera");
        w.renderer_camera = camera;
        EXPECT_EQ(game::scene_camera(w), c.parent == loose ? camera : nullptr);
        EXPECT_EQ(game::camera_fighter(w, all), c.any_fighter);
        EXPECT_EQ(game::camera_fighter(w, only_outer), c.outer_only);
        EXPECT_EQ(game::camera_fighter(w, [](const GameObject*) { return false; }), nullptr);

        // A camera out of the scene, or gone, answers nothing.
        camera->set_inactive(true);
        EXPECT_EQ(game::scene_camera(w), nullptr);
        EXPECT_EQ(game::camera_fighter(w, all), nullptr);
        // Putting the camera back in the scene first means the checks after destroy test its
        // destruction alone. Left inactive, it would answer null for the earlier reason.
        camera->set_inactive(false);
        w.destroy(camera);
        EXPECT_EQ(game::scene_camera(w), nullptr);
        EXPECT_EQ(game::camera_fighter(w, all), nullptr);
    }
    // No camera set at all is a separate case from one that was destroyed.
    w.renderer_camera = nullptr;
    EXPECT_EQ(game::scene_camera(w), nullptr);
    EXPECT_EQ(game::camera_fighter(w, all), nullptr);
}

}  // namespace
