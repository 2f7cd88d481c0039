/*
 * Checks the order in which a world lists its affectors and the numbers behind that order. The
 * fixture makes a world with one actor as scene root; the tests hang shaped, listed objects under
 * it or beside it, change their flags or links and read the order back. Asking for the list is
 * itself a step: that query numbers objects that have come into view and sets those that have left
 * it back to 0. Numbers come from a counter shared by the world, and the list follows them
 * upwards.
 */
#include <gtest/gtest.h>

#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

class Affectors : public ::testing::Test {
protected:
    Affectors() : world_(testkit::make_world(folder_)), w(*world_) {
        scene = w.create_child(nullptr, "Scene", "Actor");
        // A parentless object is no scene root by itself: ActorSceneFindsTheSceneRoot leaves one
        // out of scene_roots and gets null for its child.
        w.scene_roots.push_back(scene);
    }

    // A listed actor with a shape, visible at both details.
    GameObject* affector(GameObject* parent, const char* name) {
        GameObject* o = w.create_child(parent, name, "Actor\\Affector");
        o->shape = 4;
        o->set_listed(true);
        return o;
    }

    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const GameObject* o : w.affectors()) out.push_back(o->name);
        return out;
    }

    // Declaration order matters: world_ is built from folder_, and w refers into world_.
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    GameObject* scene = nullptr;
};

TEST_F(Affectors, ArrivalsKeepTheirPlace) {
    GameObject* early = affector(nullptr, "Early");  // made first, shown later
    early->set_inactive(true);
    affector(scene, "A");
    affector(scene, "B");
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "B"}));
    early->set_inactive(false);
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "B", "Early"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "B", "Early"}));
}

TEST_F(Affectors, AnAffectorShownAgainMovesToTheEnd) {
    GameObject* a = affector(scene, "A");
    affector(scene, "B");
    // Called for its numbering, not its result: A and B must hold numbers before A is hidden. The
    // flag is then written directly, so the next query has to notice the change.
    listed();
    a->actor_flags = 0;
    EXPECT_EQ(listed(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(a->affector_number, 0u);
    a->actor_flags = 6;
    EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
}

// X already holds 1. parented() then numbers the new branch, children from last to first and the
// parent after them: B 2, A 3, P 4.
TEST_F(Affectors, ARenumberedBranchGoesLastInPostOrder) {
    affector(scene, "X");
    listed();
    GameObject* p = affector(nullptr, "P");
    GameObject* a = affector(p, "A");
    GameObject* b = affector(p, "B");
    p->parent = scene;
    scene->children.push_back(p);
    w.parented(p, false);
    EXPECT_EQ(b->affector_number, 2u);
    EXPECT_EQ(a->affector_number, 3u);
    EXPECT_EQ(p->affector_number, 4u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"X", "B", "A", "P"}));
}

TEST_F(Affectors, ParentedLeavesNumbersAloneWhenNothingChanged) {
    struct Case {
        const char* name;
        bool was_in_scene;
        bool destroyed;
        bool hidden;
    };
    // Each row has one reason to leave the numbers alone; in the second, for example, was_in_scene
    // is false, so the destroyed mark alone must stop the numbering.
    for (const Case& c : {Case{"was in the scene", true, false, false}, Case{"destroyed", false, true, false},
                          Case{"not in the scene", false, false, true}}) {
        SCOPED_TRACE(c.name);
        GameObject* o = affector(scene, "O");
        listed();
        const std::uint64_t number = o->affector_number;
        const std::uint64_t counter = w.affector_counter;
        o->destroyed = c.destroyed;
        if (c.hidden) o->set_inactive(true);
        w.parented(o, c.was_in_scene);
        EXPECT_EQ(o->affector_number, number);
        EXPECT_EQ(w.affector_counter, counter);
        o->destroyed = 1;
    }
    w.parented(nullptr, false);
}

// A folder or an unlisted object ends the walk, so nothing below it is numbered. Plain gets no
// place in the list but lets the walk through, so Shaped receives 1.
TEST_F(Affectors, NumberingSkipsHiddenBranchesAndFolders) {
    GameObject* folder = w.create_child(scene, "F", "Folder");
    GameObject* in_folder = affector(folder, "InFolder");
    GameObject* unlisted = affector(scene, "Unlisted");
    unlisted->set_listed(false);
    GameObject* below_unlisted = affector(unlisted, "Below");
    GameObject* plain = w.create_child(scene, "Plain", "Node");
    GameObject* shaped = affector(plain, "Shaped");
    w.number_affectors(scene);
    EXPECT_EQ(in_folder->affector_number, 0u);
    EXPECT_EQ(unlisted->affector_number, 0u);
    EXPECT_EQ(below_unlisted->affector_number, 0u);
    EXPECT_EQ(shaped->affector_number, 1u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Shaped"}));
    EXPECT_EQ(in_folder->affector_number, 0u);
    w.number_affectors(nullptr);
}

// Unlike the numbering, collecting goes parent first and ignores the destroyed mark and cleared
// actor flags. Just NoShape, which was given no shape, is left out.
TEST_F(Affectors, CollectTakesTheWholeBranchInPreOrder) {
    GameObject* p = affector(scene, "P");
    GameObject* a = affector(p, "A");
    affector(a, "A1");
    GameObject* b = affector(p, "B");
    b->destroyed = 1;
    a->actor_flags = 0;
    w.create_child(p, "NoShape", "Actor");
    std::vector<GameObject*> list;
    game::collect_affectors(p, list);
    std::vector<std::string> names;
    for (const GameObject* o : list) names.push_back(o->name);
    EXPECT_EQ(names, (std::vector<std::string>{"P", "A", "A1", "B"}));
}

// The way up must run through actors to an entry of scene_roots: the Node above U breaks it. The
// root must also have its flags set and not be a template root.
TEST_F(Affectors, ActorSceneFindsTheSceneRoot) {
    GameObject* a = w.create_child(scene, "A", "Actor");
    GameObject* under_node = w.create_child(w.create_child(scene, "N", "Node"), "U", "Actor");
    GameObject* other_root = w.create_child(nullptr, "Other", "Actor");
    GameObject* elsewhere = w.create_child(other_root, "E", "Actor");
    EXPECT_EQ(w.actor_scene(a), scene);
    EXPECT_EQ(w.actor_scene(scene), scene);
    EXPECT_EQ(w.actor_scene(under_node), nullptr);
    EXPECT_EQ(w.actor_scene(elsewhere), nullptr);
    EXPECT_EQ(w.actor_scene(nullptr), nullptr);
    scene->actor_flags = 0;
    EXPECT_EQ(w.actor_scene(a), nullptr);
    scene->actor_flags = 6;
    scene->template_root = true;
    EXPECT_EQ(w.actor_scene(a), nullptr);
}

}  // namespace
