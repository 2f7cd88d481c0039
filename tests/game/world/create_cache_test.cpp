// World::create answers from what it found last for a name: every change
// that can give it another answer must be seen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

class CreateCache : public ::testing::Test {
protected:
    game::World& world() {
        if (!world_) world_ = testkit::make_world(folder);
        return *world_;
    }

    testkit::GameFolder folder;
    std::unique_ptr<game::World> world_;
};

// The store holds, in order: "Early" (named otherwise), the first "Scene"
// that create found, and "Late". Each case changes the store and names the
// object create must answer then ("new" for a fresh one).
struct Change {
    const char* name;
    std::function<void(game::World&, GameObject* early, GameObject* scene, GameObject* late)> apply;
    const char* expected;
};

TEST_F(CreateCache, SeesEveryChangeThatGivesAnotherAnswer) {
    const std::vector<Change> changes = {
        {"nothing", [](game::World&, GameObject*, GameObject*, GameObject*) {}, "scene"},
        {"the found one destroyed",
         [](game::World&, GameObject*, GameObject* scene, GameObject*) { scene->destroyed = 1; }, "new"},
        {"the found one destroyed, a later one named so",
         [](game::World& w, GameObject*, GameObject* scene, GameObject* late) {
             scene->destroyed = 1;
             late->name = "Scene";
             w.object_renamed();
         },
         "late"},
        {"an earlier one renamed to it",
         [](game::World& w, GameObject* early, GameObject*, GameObject*) {
             early->name = "Scene";
             w.object_renamed();
         },
         "early"},
        {"the found one renamed away",
         [](game::World& w, GameObject*, GameObject* scene, GameObject*) {
             scene->name = "Stage";
             w.object_renamed();
         },
         "new"},
        {"a later one made with the name",
         [](game::World& w, GameObject*, GameObject*, GameObject*) { w.create_child(nullptr, "Scene", "Scene"); },
         "scene"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        world_.reset();
        game::World& w = world();
        GameObject* early = w.create_child(nullptr, "Early", "Scene");
        GameObject* scene = w.create("Scene", "Scene");
        GameObject* late = w.create_child(nullptr, "Late", "Scene");
        ASSERT_EQ(w.create("Scene", "Scene"), scene);
        EXPECT_EQ(w.create("Other", "Scene")->name, "Other") << "another name between the two asks";
        c.apply(w, early, scene, late);
        GameObject* answer = w.create("Scene", "Scene");
        const std::string expected = c.expected;
        if (expected == "new") {
            EXPECT_NE(answer, early);
            EXPECT_NE(answer, scene);
            EXPECT_NE(answer, late);
            EXPECT_EQ(answer->name, "Scene");
        } else {
            EXPECT_EQ(answer, expected == "early" ? early : expected == "late" ? late : scene);
        }
        EXPECT_EQ(w.create("Scene", "Scene"), answer) << "asked again";
    }
}

// More names than it keeps: each is still answered right.
TEST_F(CreateCache, ManyNamesInTurn) {
    game::World& w = world();
    std::vector<GameObject*> made;
    for (int i = 0; i < 9; ++i) made.push_back(w.create("N" + std::to_string(i), "Scene"));
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(w.create("N" + std::to_string(i), "Scene"), made[std::size_t(i)]);
}

}  // namespace
