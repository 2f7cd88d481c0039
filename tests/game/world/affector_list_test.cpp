// The kept affector list against the uncached build: two worlds made alike
// go through the same changes, one reading affectors(), the other
// affector_list() and the walk; names, order and numbers must agree. The
// steps change nothing about the frame: the list is kept from frame to
// frame, so each change must be seen when it is made.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/world/affectors.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::World;

GameObject* find(World& w, const std::string& name) {
    for (GameObject& o : w.objects)
        if (o.name == name && !o.destroyed) return &o;
    return nullptr;
}

GameObject* affector(World& w, GameObject* parent, const std::string& name) {
    GameObject* o = w.create_child(parent, name, "Actor\\Affector\\Box");
    o->shape = 4;
    o->set_listed(true);
    o->groups = 1;
    return o;
}

// Scene: A, B, C under the scene, P with children Q, R outside it; D is
// seen only at high detail.
void build(World& w) {
    GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(scene);
    for (const char* name : {"A", "B", "C"}) affector(w, scene, name);
    affector(w, scene, "D")->actor_flags = 4;
    GameObject* p = affector(w, nullptr, "P");
    p->set_inactive(true);
    affector(w, p, "Q");
    affector(w, p, "R");
    w.number_affectors(scene);
}

void call(World& w, const char* key, const char* self, const char* arg = nullptr) {
    testkit::ScriptFrame f(w, key);
    f.self(self ? find(w, self)->handle : 0);
    if (arg) f.arg_u32(0, find(w, arg)->handle);
    f.call();
}

struct Listing {
    std::vector<std::string> names;
    std::vector<std::uint64_t> numbers;
    bool operator==(const Listing&) const = default;
};

Listing listing(const std::vector<GameObject*>& list) {
    Listing out;
    for (const GameObject* o : list) {
        out.names.push_back(o->name);
        out.numbers.push_back(o->affector_number);
    }
    return out;
}

std::vector<std::string> walked(World& w) {
    std::vector<std::string> out;
    w.walk_affectors(~0u, [&](GameObject* a, bool) {
        out.push_back(a->name);
        return true;
    });
    return out;
}

struct Case {
    const char* cause;
    // Steps applied to both worlds; the lists are compared after each.
    std::vector<std::function<void(World&)>> steps;
};

TEST(AffectorList, EveryCauseOfChangeRebuildsItAsTheUncachedListWould) {
    const Case cases[] = {
        {"numbering a branch entered",
         {[](World& w) {
             GameObject* x = affector(w, find(w, "Scene"), "X");
             w.number_affectors(x);
         }}},
        {"parenting a branch under the scene",
         {[](World& w) {
             GameObject* p = find(w, "P");
             p->set_inactive(false);
             p->parent = find(w, "Scene");
             p->parent->children.push_back(p);
             w.parented(p, false);
         }}},
        {"Deactivate then Activate (active flag)",
         {[](World& w) { call(w, "CActor::Deactivate()", "A"); },
          [](World& w) { call(w, "CActor::Activate()", "A"); }}},
        {"Remove then Add (inactive flag)",
         {[](World& w) { call(w, "CScene::Remove(class CActor)", nullptr, "B"); },
          [](World& w) { call(w, "CScene::Add(class CActor)", nullptr, "B"); }}},
        {"destruction", {[](World& w) { w.destroy(find(w, "B")); }}},
        {"detail level",
         {[](World& w) { w.set_high_detail(false); }, [](World& w) { w.set_high_detail(true); }}},
        {"a new object", {[](World& w) { affector(w, find(w, "Scene"), "Y"); }}},
        {"a new scene root",
         {[](World& w) {
             find(w, "P")->set_inactive(false);
             w.scene_roots.push_back(find(w, "P"));
         }}},
        {"the listed flag changed in place, within the frame",
         {[](World& w) { find(w, "A")->set_listed(false); }, [](World& w) { find(w, "A")->set_listed(true); }}},
        {"the inactive flag of a parent changed in place, within the frame",
         {[](World& w) {
              find(w, "P")->set_inactive(false);
              w.scene_roots.push_back(find(w, "P"));
          },
          [](World& w) { find(w, "P")->set_inactive(true); }, [](World& w) { find(w, "P")->set_inactive(false); }}},
        {"frames with nothing changed, then a new object and a departure",
         {[](World& w) { ++w.frame; }, [](World& w) { ++w.frame; },
          [](World& w) {
              affector(w, find(w, "Scene"), "Z");
              ++w.frame;
          },
          [](World& w) {
              call(w, "CActor::Deactivate()", "A");
              ++w.frame;
          },
          [](World& w) { ++w.frame; }}},
        {"an actor's flags changed in place, then announced",
         {[](World& w) {
             find(w, "C")->actor_flags = 0;
             w.affectors_changed();
         }}},
        {"SetParent out of the scene and back",
         {[](World& w) { call(w, "CObject::SetParent(class CObject)", "A", "P"); },
          [](World& w) { call(w, "CObject::SetParent(class CObject)", "A", "Scene"); }}},
        // Q is a root already: only the move itself tells the list.
        {"SetNoParent lifts an affector out of a hidden branch",
         {[](World& w) { w.scene_roots.push_back(find(w, "Q")); },
          [](World& w) { call(w, "CObject::SetNoParent()", "Q"); }}},
        // Q is outside the scene, so it is not prepared: the reparent alone
        // brings it in.
        {"AddComponent takes an affector into the scene",
         {[](World& w) { call(w, "CCreature::AddComponent(class CCreature)", "A", "Q"); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        testkit::GameWorld plain_world, cached_world;
        World& plain = *plain_world;
        World& cached = *cached_world;
        build(plain);
        build(cached);
        ASSERT_EQ(listing(plain.affectors()), listing(*cached.affector_list()));
        for (const auto& step : c.steps) {
            step(plain);
            step(cached);
            const Listing want = listing(plain.affectors());
            EXPECT_EQ(want, listing(*cached.affector_list()));
            EXPECT_EQ(want.names, walked(cached));
        }
        EXPECT_EQ(plain.affector_counter, cached.affector_counter);
    }
}

TEST(AffectorList, KeptFromFrameToFrameUntilAChange) {
    testkit::GameWorld world;
    World& w = *world;
    build(w);
    const auto first = w.affector_list();
    EXPECT_EQ(first, w.affector_list());
    ++w.frame;
    EXPECT_EQ(first, w.affector_list());
    // A change nobody announced is not seen; announced, it is.
    find(w, "A")->actor_flags = 0;
    EXPECT_EQ(first, w.affector_list());
    game::tree_changed(w);
    const auto next = w.affector_list();
    EXPECT_NE(first, next);
    EXPECT_EQ(listing(*next).names, (std::vector<std::string>{"D", "C", "B"}));  // post-order numbering
    // The held list is left as it was.
    EXPECT_EQ(first->size(), 4u);
}

TEST(AffectorList, ShapedObjectsKeepStorageOrderAndNumberNothing) {
    testkit::GameWorld world;
    World& w = *world;
    build(w);
    std::vector<std::string> names;
    for (const GameObject* o : w.shaped_objects()) names.push_back(o->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "P", "Q", "R"}));
    const std::uint64_t counter = w.affector_counter;
    GameObject* late = affector(w, find(w, "Scene"), "Late");
    EXPECT_EQ(w.shaped_objects().back(), late);
    EXPECT_EQ(late->affector_number, 0u);
    EXPECT_EQ(w.affector_counter, counter);
    // A shape given after the object was made, then announced.
    GameObject* plain = w.create_child(find(w, "Scene"), "Plain", "Actor");
    EXPECT_EQ(w.shaped_objects().back(), late);
    plain->shape = 1;
    w.affectors_changed();
    EXPECT_EQ(w.shaped_objects().back(), plain);
}

// A destroy or a move in the tree rebuilds the list without rescanning the
// store; a destroyed affector leaves the list at once and the index with
// the build that took its number.
TEST(AffectorList, ChangesToTheTreeRebuildTheListAndKeepTheIndex) {
    testkit::GameWorld world;
    World& w = *world;
    build(w);
    const auto names = [&] {
        std::vector<std::string> out;
        for (const GameObject* o : *w.affector_list()) out.push_back(o->name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "C", "B", "A"}));
    GameObject* b = find(w, "B");
    w.destroy(b);
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "C", "A"}));
    EXPECT_EQ(b->affector_number, 0u);
    for (const GameObject* o : w.shaped_objects()) EXPECT_NE(o, b);
    // Q enters the scene under A: numbered after the others, listed at once.
    GameObject* q = find(w, "Q");
    GameObject* a = find(w, "A");
    std::erase(q->parent->children, q);
    q->parent = a;
    a->children.push_back(q);
    w.parented(q, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "C", "A", "Q"}));
}

}  // namespace
