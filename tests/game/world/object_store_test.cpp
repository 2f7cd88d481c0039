/*
 * Exercises the world's object store from making objects to walking the scene. Sample data goes
 * into a folder through load, the first call of world() builds a world from that folder, and
 * objects are then made from file rows, created by name or as children, or copied from others. A
 * test therefore loads its files before it touches the world. The tests keep raw object pointers
 * while more objects are made, so the store must not move an object once it exists. Later tests
 * change trees, flags and roots and check that scene walks follow, and the last ones check what
 * actors and fighters take from their data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "game/world/affectors.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// A null entry becomes "(null)" in the result, so an unexpected null shows up as a readable
// mismatch instead of a crash.
std::vector<std::string> names(const std::vector<GameObject*>& list) {
    std::vector<std::string> out;
    for (const GameObject* o : list) out.push_back(o ? o->name : "(null)");
    return out;
}

// File "T": root R (flags 6); children A ("Folder", holding actor B) and C.
testkit::SampleData file_t() {
    // Rows are numbered in the order they are added here: R is 0, A is 1, B is 2 and C is 3. Tests
    // name rows by these numbers, so a new object belongs at the end.
    testkit::SampleData d;
    auto r = d.actor("R");
    auto a = d.object("A", "Folder", r);
    d.actor("B", a);
    d.actor("C", r);
    return d;
}

// Fixture with one data folder and a world that is made on demand. A test that loads nothing gets
// a world over an empty folder.
class ObjectStore : public ::testing::Test {
protected:
    void load(const std::string& key, const testkit::SampleData& d) { folder.add(key, d); }
    game::World& world() {
        // The world is built once and kept, so repeated calls within a test return the same one
        // with all its objects.
        if (!world_) world_ = testkit::make_world(folder);
        return *world_;
    }
    // Builds the world if there is none yet. The returned pointer is the identity of the file in
    // row references and lookups, so it has to come from the same world as the objects.
    const qb::ObjectsFile* file(const std::string& key) { return world().data.file(key); }

    testkit::GameFolder folder;
    // Declared after the folder, so it is destroyed before the folder it was made from.
    std::unique_ptr<game::World> world_;
};

TEST_F(ObjectStore, InstantiatingAndCopyingFileT) {
    load("T", file_t());
    game::World& w = world();
    GameObject* r = w.instantiate_file("T");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "R");
    EXPECT_TRUE(r->template_root);
    EXPECT_EQ(names(r->children), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(names(r->children[0]->children), (std::vector<std::string>{"B"}));
    EXPECT_FALSE(r->listed);  // flags 6 lack the value 8
    EXPECT_TRUE(r->children[1]->listed);

    // A template root is never in the scene; its copy is.
    EXPECT_FALSE(game::in_scene(r));

    GameObject* copy = w.copy_tree(*r, true);
    // Copying does not place the copy in the scene; it has to be put among the roots. Until then a
    // walk would not reach it.
    w.scene_roots.push_back(copy);
    // A itself is reached although it is a Folder, but the walk does not go below it, so B is
    // absent.
    EXPECT_EQ(names(w.scene_objects()), (std::vector<std::string>{"R", "A", "C"}));
    EXPECT_EQ(w.scene_objects()[0], copy);
    EXPECT_TRUE(copy->copy_root);
    EXPECT_EQ(copy->image, r);
    // B sits under a "Folder": out of the scene with everything below it.
    EXPECT_FALSE(game::in_scene(copy->children[0]->children[0]));
    EXPECT_TRUE(game::in_scene(copy->children[1]));
}

TEST_F(ObjectStore, InstantiateFileOfAnUnknownKeyIsNull) {
    load("T", file_t());
    // An unknown key gives null and leaves the store empty; no partial tree is made.
    EXPECT_EQ(world().instantiate_file("U"), nullptr);
    EXPECT_EQ(world().objects.size(), 0u);
}

TEST_F(ObjectStore, InstantiateFileReusesObjectsMadeBefore) {
    load("T", file_t());
    game::World& w = world();
    // C is made on its own first and has no parent yet. Instantiating the file must take up this
    // object and link it under R, giving 4 objects in all and not 5.
    GameObject* c = w.global_object({file("T"), 3});
    GameObject* r = w.instantiate_file("T");
    EXPECT_EQ(w.objects.size(), 4u);
    EXPECT_EQ(r->children.back(), c);
    EXPECT_EQ(c->parent, r);
}

TEST_F(ObjectStore, InstantiateFileNeverLinksARowThatClosesAParentCycle) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> children;  // per row
        std::vector<std::int32_t> parents;                 // expected object parents, -1 none
        std::uint32_t result;
    };
    // Only a link that would close a loop is left out. With three rows, 0 goes under 2 and 1 under
    // 0, so putting 2 under 1 would complete the circle. Row 2 stays without a parent and becomes
    // the result.
    const Case cases[] = {
        // Rows 1 and 2 list each other: 1 goes under 2, the link back is dropped.
        {"two rows", {{1}, {2}, {1}}, {-1, 2, -1}, 0},
        {"a row its own child", {{}, {1}}, {-1, -1}, 0},
        // Every row in the cycle: the first row is the first one not linked.
        {"three rows, no root", {{1}, {2}, {0}}, {2, 0, -1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::SampleData d;
        std::vector<testkit::SampleData::Object> rows;
        // All rows are made before any link, because a row may list one that comes later or
        // itself.
        for (std::size_t i = 0; i < c.children.size(); ++i) rows.push_back(d.object("O" + std::to_string(i), "Folder"));
        for (std::size_t i = 0; i < c.children.size(); ++i)
            for (std::uint32_t k : c.children[i]) d.link(rows[i], rows[k]);
        testkit::GameFolder f;
        f.add("Cycle", d);
        auto w = testkit::make_world(f);
        GameObject* result = w->instantiate_file("Cycle");
        ASSERT_TRUE(result);
        const qb::ObjectsFile* file = w->data.file("Cycle");
        // object_for finds the object already made for a row and does not make one, so the checks
        // do not disturb what they examine.
        EXPECT_EQ(result, w->object_for(file, c.result));
        for (std::uint32_t i = 0; i < c.parents.size(); ++i) {
            const GameObject* parent = w->object_for(file, i)->parent;
            // An expected parent of -1 stands for no parent and is compared with null.
            EXPECT_EQ(parent, c.parents[i] < 0 ? nullptr : w->object_for(file, std::uint32_t(c.parents[i])))
                << "row " << i;
        }
        // Every walk over the result ends.
        w->scene_roots.push_back(w->copy_tree(*result, false));
        // A loop left in the tree would keep the copy or the walk from ending. Since a copy has at
        // most one object per row, the row count is the upper limit.
        EXPECT_LE(w->scene_objects().size(), c.children.size());
    }
}

TEST_F(ObjectStore, GlobalObjectMakesTheRowAndItsBranchButNoAncestors) {
    load("T", file_t());
    game::World& w = world();
    const qb::ObjectsFile* t = file("T");
    // Asking for row 1 makes A and, below it, B. The parent row stays unmade, so A has no parent
    // and the lookup of row 0 gives null.
    GameObject* a = w.global_object({t, 1});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "A");
    EXPECT_TRUE(a->template_root);
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(names(a->children), (std::vector<std::string>{"B"}));
    EXPECT_EQ(w.objects.size(), 2u);
    EXPECT_EQ(w.object_for(t, 0), nullptr);

    // Made before: returned as it is, nothing more is made.
    EXPECT_EQ(w.global_object({t, 1}), a);
    EXPECT_EQ(w.objects.size(), 2u);

    // The root comes with C; A's branch exists already and stays out.
    GameObject* r = w.global_object({t, 0});
    // Unlike instantiate_file, this call does not adopt objects made before: A keeps no parent and
    // R gets C alone. The store grows from 2 to 4, by R and C.
    EXPECT_EQ(names(r->children), (std::vector<std::string>{"C"}));
    EXPECT_EQ(w.objects.size(), 4u);

    // An empty reference and a row past the end of the file both give null and raise no error.
    EXPECT_EQ(w.global_object({}), nullptr);
    EXPECT_EQ(w.global_object({t, 99}), nullptr);
}

// An object whose class path names no class the engine knows (one changed
// byte of "Actor\\Creature\\QRV2Fighter") is made all the same, and says so
// once; classes of the table, their ancestors and the data model's unnamed
// classes say nothing.
TEST_F(ObjectStore, AClassPathOfNoClassWarnsOnce) {
    testkit::SampleData d;
    auto r = d.object("R", "Folder");
    d.object("Robot", "Actor\\Creature\\QRV2Fightes", r);
    d.object("Fighter", "Actor\\Creature\\QRV2Fighter", r);
    d.object("Need", "UniqueActorProperty\\Need", r);
    d.object("Pilot", "Actor\\Creature\\Pilot", r);
    load("T", d);
    game::World& w = world();
    // Capturing starts after the world is built, so only messages from making and copying the
    // objects are compared.
    testing::internal::CaptureStderr();
    GameObject* root = w.global_object({file("T"), 0});
    // Copying Robot must not repeat the warning. The expected text holds the line once, although
    // there are two objects with that class path by now.
    w.copy_tree(*root, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: T.QBObjects: Robot: class path \"Actor\\Creature\\QRV2Fightes\" names no class\n");
    EXPECT_EQ(names(root->children), (std::vector<std::string>{"Robot", "Fighter", "Need", "Pilot"}));
}

TEST_F(ObjectStore, GlobalObjectMakesRowsInPassOrder) {
    // Row 3 is the parent of rows 1 and 4; row 1 comes a pass after row 4.
    testkit::SampleData d;
    auto r0 = d.object("R0", "Folder");
    auto r1 = d.object("R1", "Folder");
    auto r2 = d.object("R2", "Folder");
    auto r3 = d.object("R3", "Folder");
    auto r4 = d.object("R4", "Folder");
    d.link(r2, r3);
    d.link(r3, r1);
    d.link(r3, r4);
    d.link(r4, r0);
    load("P", d);
    game::World& w = world();
    // Making starts at R2 and goes over the rows in ascending order, taking each whose parent
    // exists. The first pass skips 0 and 1, then makes 3 and 4; the second makes 0 and 1. A
    // depth-first order would give R2, R3, R1 instead.
    w.global_object({file("P"), 2});
    std::vector<std::string> order;
    // The store lists objects in the order they were made, so its names show the pass order
    // directly.
    for (const GameObject& o : w.objects) order.push_back(o.name);
    EXPECT_EQ(order, (std::vector<std::string>{"R2", "R3", "R4", "R0", "R1"}));
}

TEST_F(ObjectStore, LookupsByHandleAndByRow) {
    load("T", file_t());
    game::World& w = world();
    GameObject* r = w.instantiate_file("T");
    EXPECT_EQ(w.object(0), nullptr);
    EXPECT_EQ(w.object(r->handle), r);
    // Handles match exactly; an address inside an object does not find it.
    EXPECT_EQ(w.object(r->handle + 1), nullptr);
    // The vector slots lie at fixed distances within the object's own script memory, world at 112
    // and local at 128. They follow from the handle and have to be set anew for a copy.
    EXPECT_EQ(r->world_slot, r->handle + 112);
    EXPECT_EQ(r->local_slot, r->handle + 128);
    // Any value but zero marks the object as destroyed. It can then no longer be found by handle,
    // but the lookup by row still returns it.
    r->destroyed = 1;
    EXPECT_EQ(w.object(r->handle), nullptr);
    EXPECT_EQ(w.object_for(file("T"), 0), r);
}

TEST_F(ObjectStore, CreateFindsLiveRunTimeObjectsByName) {
    game::World& w = world();
    GameObject* scene = w.create("Scene", "Scene");
    // The name alone decides: the live object called Scene is returned although another class path
    // is asked for, and it keeps its own class.
    EXPECT_EQ(w.create("Scene", "Other"), scene);
    EXPECT_FALSE(scene->is_actor);
    EXPECT_EQ(w.object(scene->handle), scene);
    // create_child makes a new object on each call, even for a name its parent already has.
    GameObject* a = w.create_child(scene, "X", "Actor");
    GameObject* b = w.create_child(scene, "X", "Actor");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->is_actor);
    EXPECT_EQ(names(scene->children), (std::vector<std::string>{"X", "X"}));

    // A destroyed singleton is replaced, never handed out again.
    scene->destroyed = 1;
    GameObject* fresh = w.create("Scene", "Scene");
    EXPECT_NE(fresh, scene);
    EXPECT_EQ(w.create("Scene", "Scene"), fresh);
}

TEST_F(ObjectStore, CreateIgnoresObjectsMadeFromData) {
    testkit::SampleData d;
    d.object("Scene", "Scene");
    load("S", d);
    game::World& w = world();
    // The object from the file has the same name and class path, yet create must make a new one,
    // because it considers run-time objects only.
    GameObject* data_scene = w.instantiate_file("S");
    EXPECT_NE(w.create("Scene", "Scene"), data_scene);
}

TEST_F(ObjectStore, SceneObjectPicksTheSceneOfTheRootsLayer) {
    game::World& w = world();
    GameObject* plain = w.create_child(nullptr, "P", "Folder");
    GameObject* gui1 = w.create_child(nullptr, "G1", "Folder");
    gui1->gui = true;
    gui1->gui_layer = 1;
    GameObject* gui0 = w.create_child(nullptr, "G0", "Folder");
    gui0->gui = true;
    // This object has no gui flag of its own. The choice goes by the root above it, so it gets the
    // scene of layer 1.
    GameObject* below = w.create_child(gui1, "Below", "Actor");
    // No scene has been made before these calls, so asking for one must also create it. Null and a
    // root without the gui flag give Scene, gui layer 0 gives GUIScene and layer 1 gives
    // GUIViewerScene.
    EXPECT_EQ(w.scene_object(nullptr)->name, "Scene");
    EXPECT_EQ(w.scene_object(plain)->name, "Scene");
    EXPECT_EQ(w.scene_object(below)->name, "GUIViewerScene");
    EXPECT_EQ(w.scene_object(gui0)->name, "GUIScene");
    EXPECT_EQ(w.scene_object(gui0)->class_path, "Scene");
}

TEST_F(ObjectStore, PilotsGetDistinctPhases) {
    game::World& w = world();
    // Phases are multiples of 7647.25 in the order the pilots are made: once, twice and three
    // times that value.
    const float expected[] = {7647.25f, 15294.5f, 22941.75f};
    // Made before the pilots to show that another creature neither gets a phase nor uses one up.
    GameObject* other = w.create_child(nullptr, "Ship", "Actor\\Creature");
    for (float e : expected) EXPECT_EQ(w.create_child(nullptr, "P", "Actor\\Creature\\Pilot")->pilot_phase, e);
    EXPECT_EQ(other->pilot_phase, 0.0f);
    // create gives no phase; a copy gets the next one.
    EXPECT_EQ(w.create("Solo", "Actor\\Creature\\Pilot")->pilot_phase, 0.0f);
    GameObject* pilot = w.create_child(nullptr, "P", "Actor\\Creature\\Pilot");
    // The pilot above took the fourth phase, so its copy gets the fifth, 5 * 7647.25 = 38236.25.
    // The one made by create did not advance the count.
    EXPECT_EQ(w.copy_node(*pilot)->pilot_phase, 38236.25f);
}

TEST_F(ObjectStore, CopiesShareOneTableAndStandForTheDataObject) {
    load("T", file_t());
    game::World& w = world();
    GameObject* r = w.instantiate_file("T");
    // Marks the script memory of the source, so that the comparison below shows the copy received
    // the bytes in a block of its own.
    std::memcpy(w.memory.ptr(r->handle, 4), "abcd", 4);
    GameObject* copy = w.copy_tree(*r, false);
    EXPECT_EQ(w.objects.size(), 8u);
    EXPECT_EQ(copy->copy_map->size(), 4u);
    // The table leads from each source object to its copy, with 4 entries for the 4 objects of the
    // tree.
    EXPECT_EQ(copy->copy_map->at(r), copy);
    EXPECT_FALSE(copy->copy_root);
    EXPECT_EQ(std::memcmp(w.memory.ptr(copy->handle, 4), "abcd", 4), 0);
    EXPECT_NE(copy->handle, r->handle);
    EXPECT_EQ(copy->world_slot, copy->handle + 112);
    for (const GameObject* c : {copy, copy->children[0], copy->children[0]->children[0], copy->children[1]}) {
        // All copies of one copy_tree call share the table and the serial, which marks them as
        // belonging together. The comparison with w.serial holds only until the next operation
        // that advances it.
        EXPECT_EQ(c->copy_map, copy->copy_map);
        EXPECT_EQ(c->copy_serial, w.serial);
        EXPECT_TRUE(c->is_copy);
        EXPECT_FALSE(c->template_root);
    }
    EXPECT_EQ(copy->children[1]->parent, copy);
    // Copies are remembered under the data object, in the order they were made. A copy made from
    // another copy is added to the same list.
    EXPECT_EQ(w.copies.at(r), (std::vector<GameObject*>{copy}));

    // A copy of a copy stands for the data object, not the copy in between.
    GameObject* second = w.copy_tree(*copy, true);
    EXPECT_EQ(second->image, r);
    // copy_of names the direct source while image names the data object, so the two differ as soon
    // as a copy is copied.
    EXPECT_EQ(second->copy_of, copy);
    EXPECT_FALSE(second->copy_root);  // its source is a copy
    EXPECT_EQ(w.copies.at(r), (std::vector<GameObject*>{copy, second}));
    EXPECT_NE(second->copy_serial, copy->copy_serial);

    // Copies of run-time objects stand for nothing.
    GameObject* loose = w.create_child(nullptr, "L", "Folder");
    EXPECT_EQ(w.copy_tree(*loose, false)->image, nullptr);
}

TEST_F(ObjectStore, ACopiedRecordEqualsItsSourceButForTheCopyFields) {
    load("T", file_t());
    game::World& w = world();
    GameObject* c = w.instantiate_file("T")->children[1];
    c->team = 3;
    c->momentum = {1, 2, 3};
    // copy_node copies the one object and leaves it outside any tree: C has R as its parent, the
    // copy has none. The changed team and momentum show that the current state is taken and not
    // the values from the file.
    GameObject* copy = w.copy_node(*c);
    EXPECT_EQ(copy->name, c->name);
    EXPECT_EQ(copy->team, 3);
    EXPECT_EQ(copy->momentum, c->momentum);
    EXPECT_EQ(copy->local.m, c->local.m);
    EXPECT_EQ(copy->creature().fighter_stats, c->creature().fighter_stats);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->copy_of, c);
    EXPECT_TRUE(copy->children.empty());
}

TEST_F(ObjectStore, UnlistedCopiesAreNotRemembered) {
    load("T", file_t());
    game::World& w = world();
    GameObject* r = w.instantiate_file("T");
    // The flag works per object: copies of R are not recorded, while the copy of its child C, made
    // in the same call, still is.
    r->unlisted_copy = true;
    w.copy_tree(*r, false);
    EXPECT_EQ(w.copies.count(r), 0u);
    EXPECT_EQ(w.copies.at(r->children[1]).size(), 1u);
}

TEST_F(ObjectStore, AHundredThousandDeepTreeCopiesAndWalks) {
    game::World& w = world();
    // Deep enough that code calling itself once per level would be likely to exhaust the stack.
    // Copying, walking, placing and numbering must all work with loops.
    constexpr std::size_t kDepth = 100000;
    GameObject* root = w.create_child(nullptr, "N", "Actor");
    GameObject* leaf = root;
    for (std::size_t i = 1; i < kDepth; ++i) leaf = w.create_child(leaf, "N", "Actor");
    // A walk goes on only below objects that are present, so every link of the chain has to be
    // listed for the leaf to be reached.
    for (GameObject* o = leaf; o; o = o->parent) o->set_listed(true);
    leaf->local.m[9] = 1.0f;

    GameObject* copy = w.copy_tree(*root, false);
    EXPECT_EQ(copy->copy_map->size(), kDepth);
    EXPECT_EQ(w.objects.size(), 2 * kDepth);
    std::size_t depth = 1;
    GameObject* deepest = copy;
    while (!deepest->children.empty()) deepest = deepest->children[0], ++depth;
    EXPECT_EQ(depth, kDepth);

    w.scene_roots.push_back(copy);
    EXPECT_EQ(w.scene_objects().size(), kDepth);
    EXPECT_TRUE(game::in_scene(deepest));
    // Only the leaf has an offset, so combining 100000 placements must give exactly its own 1.0.
    EXPECT_EQ(deepest->world().m[9], 1.0f);
    deepest->shape = 1;
    w.number_affectors(copy);
    // This is the one object the test gave a shape, and it gets the first number, 1.
    EXPECT_EQ(deepest->affector_number, 1u);
    EXPECT_EQ(w.actor_scene(deepest), copy);
}

TEST_F(ObjectStore, TheSceneWalkIsBreadthFirstAndReachesEachObjectOnce) {
    // Two roots, the first named twice; a null child; an object in two
    // children lists; a hidden actor and an object gone from the store,
    // whose branches are not walked; a cycle below the second root.
    game::World& w = world();
    GameObject* r1 = w.create_child(nullptr, "R1", "Actor");
    GameObject* r2 = w.create_child(nullptr, "R2", "Actor");
    GameObject* a = w.create_child(r1, "A", "Actor");
    GameObject* b = w.create_child(r1, "B", "Actor");
    GameObject* a1 = w.create_child(a, "A1", "Actor");
    w.create_child(a1, "A11", "Actor");
    GameObject* hidden = w.create_child(a, "Hidden", "Actor");
    hidden->set_listed(false);
    w.create_child(hidden, "UnderHidden", "Actor");
    // A children list may hold null; the walk has to skip it.
    a->children.push_back(nullptr);
    GameObject* b1 = w.create_child(b, "B1", "Actor");
    GameObject* gone = w.create_child(b, "Gone", "Actor");
    w.create_child(gone, "UnderGone", "Actor");
    // Takes the object out by hand while it stays in its parent's list: the handle no longer finds
    // it, and the new serial marks it as destroyed.
    w.by_handle.erase(gone->handle);
    gone->destroyed = ++w.serial;
    b->children.push_back(a1);  // reached already through A
    GameObject* c = w.create_child(r2, "C", "Actor");
    c->children.push_back(r2);
    w.scene_roots = {r1, r2, r1};

    // Level by level: R1 and R2, then A, B and C, then A1 and B1, then A11. The second R1, the
    // second A1 and the link from C back to R2 are dropped because those objects were reached
    // before.
    const std::vector<std::string> first{"R1", "R2", "A", "B", "C", "A1", "B1", "A11"};
    EXPECT_EQ(names(w.scene_objects()), first);
    std::vector<GameObject*> kept;
    // This form fills the caller's vector and replaces what was in it, as the second use of kept
    // below shows.
    w.scene_objects(kept);
    EXPECT_EQ(names(kept), first);

    // The next walk sees the trees as they are then.
    w.create_child(b1, "B11", "Actor");
    hidden->set_listed(true);
    std::erase(r1->children, a);
    w.scene_objects(kept);
    // With A gone from the list of R1, A1 is reached through B and so comes after B1. Hidden is
    // listed now but hangs below A, so it does not appear.
    EXPECT_EQ(names(kept), (std::vector<std::string>{"R1", "R2", "B", "C", "B1", "A1", "B11", "A11"}));
}

TEST_F(ObjectStore, TheSceneWalkIsKeptOnlyWhileNothingItReadsChanged) {
    // A walk is kept from call to call: each change of what the walk reads
    // must show in the next one, however it was made.
    game::World& w = world();
    GameObject* r1 = w.create_child(nullptr, "R1", "Actor");
    GameObject* r2 = w.create_child(nullptr, "R2", "Actor");
    GameObject* a = w.create_child(r1, "A", "Actor");
    GameObject* b = w.create_child(r1, "B", "Actor");
    GameObject* c = w.create_child(a, "C", "Actor");
    GameObject* low = w.create_child(r1, "Low", "Actor");
    low->actor_flags = 2;  // present at low detail only
    w.scene_roots = {r1};
    std::vector<GameObject*> kept;
    // The same vector is passed every time, so a stale result from an earlier walk would be seen
    // in the names.
    const auto walk = [&] {
        w.scene_objects(kept);
        return names(kept);
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(walk(), (Names{"R1", "A", "B", "C"}));
    // The second walk with nothing changed in between has to give the same list; this is the case
    // in which the kept result may be used.
    EXPECT_EQ(walk(), (Names{"R1", "A", "B", "C"}));

    // This and the flags below are changed through their setters and must show in the next walk
    // without a further call.
    c->set_inactive(true);
    EXPECT_EQ(walk(), (Names{"R1", "A", "B"}));
    c->set_inactive(false);
    a->set_listed(false);
    EXPECT_EQ(walk(), (Names{"R1", "B"}));
    // Either of the two listed flags is enough: A is still off in the first one, but the second
    // brings it back together with C below it.
    a->set_listed_2(true);
    EXPECT_EQ(walk(), (Names{"R1", "A", "B", "C"}));

    // The roots, changed in place without changing their number.
    w.scene_roots[0] = r2;
    EXPECT_EQ(walk(), (Names{"R2"}));
    w.scene_roots[0] = r1;
    EXPECT_EQ(walk(), (Names{"R1", "A", "B", "C"}));

    // A move in the tree, told as every move is.
    std::erase(a->children, c);
    c->parent = r1;
    r1->children.insert(r1->children.begin(), c);
    // The children lists and the parent were edited directly, which by itself tells the world
    // nothing. Without this call the kept walk could be returned with C in its old place.
    game::tree_changed(w);
    EXPECT_EQ(walk(), (Names{"R1", "C", "A", "B"}));
    std::erase(r1->children, c);
    c->parent = r2;
    r2->children.push_back(c);
    game::tree_changed(w);
    EXPECT_EQ(walk(), (Names{"R1", "A", "B"}));

    w.create_child(b, "New", "Actor");
    EXPECT_EQ(walk(), (Names{"R1", "A", "B", "New"}));
    w.destroy(a);
    EXPECT_EQ(walk(), (Names{"R1", "B", "New"}));

    w.set_high_detail(false);
    const Names low_detail = walk();
    // The names were saved before switching back, since the detail setting decides whether Low is
    // present. Low is a child of R1 and so comes before New, which is one level deeper.
    w.set_high_detail(true);
    EXPECT_EQ(low_detail, (Names{"R1", "B", "Low", "New"}));
    EXPECT_EQ(walk(), (Names{"R1", "B", "New"}));
    EXPECT_EQ(names(w.scene_objects()), (Names{"R1", "B", "New"}));
}

TEST_F(ObjectStore, AWalkWithinTheBranchesOfSomeObjectsReachesThemInTheSceneOrder) {
    // Two roots; wanted objects at several depths, one below a hidden
    // actor, one below a Folder, one in a branch that is not in the scene,
    // one wanted twice, and a wanted object that is an ancestor of another.
    game::World& w = world();
    GameObject* r1 = w.create_child(nullptr, "R1", "Actor");
    GameObject* r2 = w.create_child(nullptr, "R2", "Actor");
    GameObject* loose = w.create_child(nullptr, "Loose", "Actor");
    w.scene_roots = {r1, r2};
    GameObject* a = w.create_child(r1, "A", "Actor");
    GameObject* b = w.create_child(r1, "B", "Actor");
    GameObject* deep = w.create_child(w.create_child(w.create_child(b, "B1", "Actor"), "B2", "Actor"), "Deep", "Actor");
    GameObject* c = w.create_child(r2, "C", "Actor");
    GameObject* hidden = w.create_child(r2, "Hidden", "Actor");
    // With no actor flags the object is not present, which also keeps the wanted object below it
    // out of the scene.
    hidden->actor_flags = 0;
    GameObject* under_hidden = w.create_child(hidden, "UnderHidden", "Actor");
    GameObject* folder = w.create_child(r2, "F", "Folder");
    GameObject* in_folder = w.create_child(folder, "InFolder", "Actor");
    GameObject* outside = w.create_child(loose, "Outside", "Actor");
    // 25 fillers each go under A and C. They are in the full walk, but no wanted object lies below
    // A or C, so the limited walk can leave them out.
    for (std::size_t i = 0; i < 50; ++i) w.create_child(i % 2 ? a : c, "Filler", "Actor");

    const std::vector<GameObject*> wanted{deep, in_folder, outside, c, under_hidden, a, deep, r2, b};
    std::vector<GameObject*> all;
    w.scene_objects(all);
    // The expectation is taken from the full walk by keeping the wanted objects, so the limited
    // walk is held to the same order.
    std::vector<GameObject*> expected;
    for (GameObject* o : all)
        if (std::find(wanted.begin(), wanted.end(), o) != wanted.end()) expected.push_back(o);
    std::vector<GameObject*> within;
    w.scene_objects_within(wanted, within);
    std::vector<GameObject*> got;
    // The limited walk may also return objects passed on the way, such as R1 or B1, so its result
    // is filtered before comparing.
    for (GameObject* o : within)
        if (std::find(wanted.begin(), wanted.end(), o) != wanted.end()) got.push_back(o);
    EXPECT_EQ(names(got), names(expected));
    // Deep was asked for twice and appears once. InFolder, UnderHidden and Outside were asked for
    // too but are not in the scene.
    EXPECT_EQ(names(got), (std::vector<std::string>{"R2", "A", "B", "C", "Deep"}));
    EXPECT_LT(within.size(), all.size()) << "the branches without a wanted object are left alone";
}

TEST_F(ObjectStore, FightersReadTheirStatsFromTheLastChunk) {
    testkit::FighterRecord good;
    // Base value i is i + 1, so each expected number shows where it came from: 25 in slot 18 is
    // base 24, and 23 in slot 25 is base 22.
    for (std::size_t i = 0; i < 30; ++i) good.stats.base[i] = float(i + 1);
    good.stats.flags = 0x1234;
    good.stats.extension = 99.0f;
    std::array<float, 24> more{};
    for (std::size_t i = 0; i < 24; ++i) more[i] = 100.0f + float(i);
    good.stats.more = more;
    testkit::FighterRecord short_stats;
    // Without the flags the chunk is shorter. It must still count as fighter stats, with a default
    // for the flags and zero for the extension.
    short_stats.stats.flags.reset();
    // Copied from the good record so that the version is the only difference; its rejection can
    // have no other cause.
    testkit::FighterRecord wrong_version = good;
    wrong_version.stats.version = 3;

    testkit::SampleData d;
    d.fighter("Good", good);
    d.fighter("Short", short_stats);
    d.fighter("Version", wrong_version);
    d.actor("Plain", std::nullopt, "Actor\\Creature\\QRV2Fighter");
    load("F", d);
    game::World& w = world();
    w.instantiate_file("F");
    const qb::ObjectsFile* f = file("F");

    const GameObject* g = w.object_for(f, 0);
    ASSERT_TRUE(g->has_fighter_stats);
    const game::FighterStats& s = g->creature().fighter_stats;
    EXPECT_EQ(s.f(0), 1.0f);
    // Some slots are scaled on loading: slot 1 is 0.6 times base 0, and slots 7 and 11 are 0.75
    // times base 6 and base 10.
    EXPECT_EQ(s.f(1), 0.6f * 1.0f);
    EXPECT_EQ(s.f(7), 0.75f * 7.0f);
    EXPECT_EQ(s.f(11), 0.75f * 11.0f);
    EXPECT_EQ(s.f(18), 25.0f);
    EXPECT_EQ(s.f(23), 30.0f);
    EXPECT_EQ(s.f(24), 99.0f);
    EXPECT_EQ(s.f(25), 23.0f);
    EXPECT_EQ(s.f(26), 19.0f);
    EXPECT_EQ(s.f(27), 21.0f);
    EXPECT_EQ(s.f(28), 22.0f);
    // The flags are compared as a raw slot value, since they are bits and not a float.
    EXPECT_EQ(s.slots[29], 0x1234u);
    // The 24 further values fill slots 30 to 53 without a gap, so the last is 100 + 23 = 123.
    EXPECT_EQ(s.f(30), 100.0f);
    EXPECT_EQ(s.f(53), 123.0f);

    const GameObject* sh = w.object_for(f, 1);
    ASSERT_TRUE(sh->has_fighter_stats);
    EXPECT_EQ(sh->creature().fighter_stats.slots[29], 0xF01Fu);
    EXPECT_EQ(sh->creature().fighter_stats.f(24), 0.0f);

    EXPECT_FALSE(w.object_for(f, 2)->has_fighter_stats);
    // This one has the fighter class path but no stats in its data. It is the stats that make a
    // fighter here, so it keeps the default values and is not in the list of fighters.
    EXPECT_FALSE(w.object_for(f, 3)->has_fighter_stats);
    EXPECT_EQ(w.object_for(f, 3)->creature().fighter_stats, game::FighterStats());
    EXPECT_EQ(w.fighters().size(), 2u);

    // A copy of a fighter is a fighter, after those before it in the store;
    // a copy of anything else is not.
    GameObject* copy = w.copy_node(*g);
    w.copy_node(*w.object_for(f, 3));
    EXPECT_EQ(w.fighters(), (std::vector<GameObject*>{w.object_for(f, 0), w.object_for(f, 1), copy}));
}

TEST_F(ObjectStore, AMalformedActorKeepsItsConstructionValues) {
    testkit::SampleData d;
    // The contents carry flags 0 under a version that is not accepted. If any of it were taken
    // over, actor_flags would be 0 below instead of 6.
    d.object("Bad", "Actor").contents(testkit::Actor{}.version(9).flags(0).bytes());
    d.object("Empty", "Actor");
    load("M", d);
    game::World& w = world();
    w.instantiate_file("M");
    // Row 0 has the rejected contents and row 1 has none; both must end up with the same
    // construction values.
    for (std::uint32_t i : {0u, 1u}) {
        const GameObject* o = w.object_for(file("M"), i);
        EXPECT_TRUE(o->is_actor);
        EXPECT_EQ(o->actor_flags, 6u);
        EXPECT_TRUE(o->listed);
    }
}

}  // namespace
