/*
 * Checks how affectors get their shape, groups, encompasser and owner, and in what order a walk
 * offers them. The data tests write records into a SampleData, put it in a GameFolder, instantiate
 * the file and read objects back by index, which follows the order they were added in. The Walk
 * tests use an empty folder and set the object fields by hand. There the encompasser decides where
 * the walk meets an affector, and the groups decide whether a mask reaches it.
 */
#include <gtest/gtest.h>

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
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

struct ShapeCase {
    const char* what;
    const char* class_path;
    testkit::AffectorRecord record;
    std::uint8_t shape;
};

TEST(AffectorShapes, ReadFromData) {
    std::vector<ShapeCase> cases;
    // Each case starts from a default record and edits only what it is about. Its position becomes
    // the object's index in the file, so reordering these calls breaks the checks by index below.
    auto add = [&](const char* what, const char* cls, auto edit, std::uint8_t shape) {
        testkit::AffectorRecord r;
        edit(r);
        cases.push_back({what, cls, r, shape});
    };
    add("sphere", "Actor\\Affector\\Sphere", [](auto& r) { r.shape = {1, 2}; }, 1);
    // A shape version that is not read leaves shape 0, yet the groups 0x30 still arrive: one chunk
    // being skipped does not cost the other.
    add("sphere v1", "Actor\\Affector\\Sphere", [](auto& r) { r.shape_version = 1; r.groups = 0x30; }, 0);
    add("cone", "Actor\\Affector\\Cone", [](auto& r) { r.shape = {0, 1, 2, 3, 4, 5}; }, 2);
    add("box", "Actor\\Affector\\Box", [](auto& r) { r.shape = {1, 2, 3, 4, 5, 6}; }, 4);
    add("mesh", "Actor\\Affector\\Mesh", [](auto& r) { r.shape_version = 9; r.mesh = testkit::Ref::local(0); }, 3);
    add("plain affector", "Actor\\Affector", [](auto&) {}, 0);
    // With groups version 1 the groups, 7, are kept, but can_encompass stays false although the
    // record sets it.
    add("groups v1", "Actor\\Affector\\Sphere",
        [](auto& r) { r.groups_version = 1; r.can_encompass = true; r.groups = 7; }, 1);

    testkit::SampleData d;
    for (const ShapeCase& c : cases) d.object(c.what, c.class_path).contents(c.record.bytes());
    // Two chunks only: nothing is read.
    d.object("short", "Actor\\Affector\\Sphere").contents(testkit::Actor{}.bytes());
    testkit::GameFolder folder;
    folder.add("A", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("A");
    const qb::ObjectsFile* file = world->data.file("A");

    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const ShapeCase& c = cases[i];
        const GameObject* o = world->object_for(file, i);
        EXPECT_EQ(o->shape, c.shape) << c.what;
        EXPECT_EQ(o->groups, c.record.groups) << c.what;
        EXPECT_EQ(o->can_encompass, c.record.groups_version == 3 && c.record.can_encompass) << c.what;
    }
    EXPECT_EQ(world->object_for(file, 0)->sphere, (std::array<float, 2>{1, 2}));
    // Stored as 0, 1, 2, 3, 4, 5: the first two pairs change places on reading, the last pair
    // stays.
    EXPECT_EQ(world->object_for(file, 2)->cone, (std::array<float, 6>{2, 3, 0, 1, 4, 5}));
    EXPECT_EQ(world->object_for(file, 3)->box, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(world->object_for(file, 4)->mesh.file, file);
    EXPECT_EQ(world->object_for(file, 4)->mesh.index, 0u);
    const GameObject* s = world->object_for(file, std::uint32_t(cases.size()));
    EXPECT_EQ(s->shape, 0);
    EXPECT_EQ(s->groups, 0u);
}

TEST(AffectorShapes, DangerProperties) {
    testkit::SampleData d;
    d.object("Stored", "UniqueActorProperty\\Danger").contents(testkit::DangerRecord{}.bytes());
    testkit::DangerRecord v2;
    // A version that is not read falls back to danger 1 and extent 0 instead of taking part of the
    // record.
    v2.version = 2;
    d.object("Other version", "UniqueActorProperty\\Danger").contents(v2.bytes());
    d.object("Empty", "UniqueActorProperty\\Danger\\Fire");
    testkit::GameFolder folder;
    folder.add("D", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("D");
    const qb::ObjectsFile* file = world->data.file("D");
    EXPECT_EQ(world->object_for(file, 0)->danger, 0.5f);
    EXPECT_EQ(world->object_for(file, 0)->danger_extent, 3.0f);
    EXPECT_EQ(world->object_for(file, 1)->danger, 1.0f);
    EXPECT_EQ(world->object_for(file, 1)->danger_extent, 0.0f);
    EXPECT_EQ(world->object_for(file, 2)->danger, 1.0f);
}

TEST(AffectorShapes, EncompasserFromData) {
    testkit::SampleData d;
    testkit::AffectorRecord outer;
    outer.can_encompass = true;
    auto o = d.object("Outer", "Actor\\Affector\\Sphere").contents(outer.bytes());
    testkit::AffectorRecord inner;
    inner.encompasser = testkit::Ref::local(o.index());
    d.object("Inner", "Actor\\Affector\\Sphere").contents(inner.bytes());
    testkit::GameFolder folder;
    folder.add("E", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("E");
    const qb::ObjectsFile* file = world->data.file("E");
    GameObject* in = world->object_for(file, 1);
    EXPECT_EQ(in->shape, 0);  // its shape chunk names the encompasser instead
    EXPECT_EQ(world->encompasser_of(in), world->object_for(file, 0));
    EXPECT_EQ(world->encompasser_of(world->object_for(file, 0)), nullptr);
    EXPECT_EQ(world->encompasser_of(nullptr), nullptr);
}

class Walk : public ::testing::Test {
protected:
    Walk() : world_(testkit::make_world(folder_)), w(*world_) {
        scene = w.create_child(nullptr, "Scene", "Actor");
        w.scene_roots.push_back(scene);
    }

    // Without a parent the affector goes under the scene. Its place in the tree and its
    // encompasser are independent, and the encompasser is marked resolved because the pointer is
    // set here directly.
    GameObject* affector(GameObject* parent, const char* name, std::uint32_t groups, GameObject* encompasser = nullptr) {
        GameObject* o = w.create_child(parent ? parent : scene, name, "Actor\\Affector");
        o->shape = 1;
        o->set_listed(true);
        o->groups = groups;
        o->encompasser = encompasser;
        o->encompasser_resolved = true;
        // Numbered as soon as it is made, so top affectors are offered in the order of creation:
        // A, then B, is walked as A, B.
        w.number_affectors(scene);
        return o;
    }

    // The names offered, "+" marking inside.
    std::vector<std::string> walk(std::uint32_t requested, bool open = true) {
        std::vector<std::string> seen;
        w.walk_affectors(requested, [&](GameObject* a, bool inside) {
            seen.push_back(a->name + (inside ? "+" : ""));
            return open;
        });
        return seen;
    }

    // folder_, world_ and w are initialised in this order, each from the one before, so the order
    // of the declarations must be kept.
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    GameObject* scene = nullptr;
};

TEST_F(Walk, ContainersOpenOnlyWhenFnSaysSo) {
    GameObject* box = affector(nullptr, "Box", 0x1);
    affector(nullptr, "A", 0x2, box);
    affector(nullptr, "B", 0x2, box);
    affector(nullptr, "C", 0x1, box);
    // Box has only group 0x1 and is offered, without "+", because A and B inside it match 0x2. The
    // inner list is taken from its end, so B comes before A; C, with 0x1, is left out.
    EXPECT_EQ(walk(0x2), (std::vector<std::string>{"Box", "B+", "A+"}));
    EXPECT_EQ(walk(0x2, false), (std::vector<std::string>{"Box"}));
    // Inside: its inner affectors are not looked into.
    EXPECT_EQ(walk(0x1), (std::vector<std::string>{"Box+"}));
    EXPECT_EQ(walk(0x8), (std::vector<std::string>{}));
}

TEST_F(Walk, InnerListsPutDescendantsBeforeAncestors) {
    GameObject* box = affector(nullptr, "Box", 0x1);
    GameObject* parent = affector(nullptr, "Parent", 0x2, box);
    // Child hangs below Parent in the tree but names Box as its encompasser, so both are entries
    // of Box's one inner list, which runs Child, Parent, Later and not in order of creation.
    affector(parent, "Child", 0x2, box);
    affector(nullptr, "Later", 0x2, box);
    // Visited from the last to the first: Later, Parent, Child.
    EXPECT_EQ(walk(0x2), (std::vector<std::string>{"Box", "Later+", "Parent+", "Child+"}));
}

// A walk starts only from the top affectors its mask reaches, kept per
// mask: in the list's order, for more masks than are kept, asked again, and
// from a walk inside a walk.
TEST_F(Walk, EachMaskStartsFromTheTopAffectorsItReaches) {
    const std::vector<std::pair<const char*, std::uint32_t>> made = {
        {"A", 0x1}, {"B", 0x2}, {"C", 0x1}, {"D", 0x4}, {"E", 0x3}, {"F", 0x8}, {"G", 0x6}};
    for (const auto& [name, groups] : made) affector(nullptr, name, groups);
    const std::vector<std::string> all = walk(~0u);
    ASSERT_EQ(all.size(), made.size());
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t mask = 1; mask < 16; ++mask) {
            std::vector<std::string> expected;
            for (const std::string& seen : all) {
                // With every bit asked for, each affector is inside and its name ends in "+"; the
                // mark is cut off to look up the groups.
                const std::string name = seen.substr(0, seen.size() - 1);
                for (const auto& [n, groups] : made)
                    if (name == n && (groups & mask)) expected.push_back(seen);
            }
            EXPECT_EQ(walk(mask), expected) << "mask " << mask << " round " << round;
        }

    const std::vector<std::string> alone = walk(0x2);
    std::vector<std::string> outer;
    w.walk_affectors(0x1, [&](GameObject* a, bool) {
        outer.push_back(a->name);
        // This walk starts while the outer one is under way. It must give what it gives alone, and
        // the outer one must still reach its three.
        EXPECT_EQ(walk(0x2), alone);
        return true;
    });
    EXPECT_EQ(outer.size(), 3u);  // A, C and E
}

TEST_F(Walk, LoopingChainsStop) {
    GameObject* a = affector(nullptr, "A", 0x1);
    GameObject* b = affector(nullptr, "B", 0x2, a);
    a->encompasser = b;
    // Both have an encompasser, so neither is a top affector: nothing is
    // offered, and building the walk ends.
    EXPECT_EQ(walk(0x3), (std::vector<std::string>{}));
}

TEST_F(Walk, MasksClimbTheChain) {
    GameObject* top = affector(nullptr, "Top", 0x1);
    GameObject* mid = affector(nullptr, "Mid", 0x1, top);
    affector(nullptr, "Leaf", 0x4, mid);
    // Only Leaf has 0x4, two levels down. Top and Mid are offered, without "+", purely as the way
    // to it.
    EXPECT_EQ(walk(0x4), (std::vector<std::string>{"Top", "Mid", "Leaf+"}));
}

TEST_F(Walk, TheListIsRebuiltAfterDestroy) {
    GameObject* a = affector(nullptr, "A", 0x1);
    affector(nullptr, "B", 0x1);
    EXPECT_EQ(walk(0x1), (std::vector<std::string>{"A+", "B+"}));
    w.destroy(a);
    EXPECT_EQ(walk(0x1), (std::vector<std::string>{"B+"}));
}

TEST_F(Walk, FindEncompasserSearchesUpwards) {
    GameObject* room = affector(nullptr, "Room", 0x1);
    room->can_encompass = true;
    GameObject* lamp = affector(room, "Lamp", 0x2);
    lamp->encompasser = nullptr;
    // With no encompasser set, this flag asks for a search up the tree; Room, the parent of Lamp,
    // is found because it can encompass.
    lamp->find_encompasser = true;
    EXPECT_EQ(w.encompasser_of(lamp), room);
    GameObject* holder = w.create_child(scene, "Holder", "Actor");
    holder->set_listed(true);
    GameObject* hidden = affector(holder, "Hidden", 0x2);
    hidden->find_encompasser = true;
    GameObject* sibling = affector(holder, "Sibling", 0x1);
    sibling->can_encompass = true;
    // Sibling shares Hidden's parent and so is met before Room, although both can encompass.
    EXPECT_EQ(w.encompasser_of(hidden), sibling);
    // Children of a "Folder" are not in the scene: the search goes on up.
    holder->class_path = "Folder";
    EXPECT_EQ(w.encompasser_of(hidden), room);
    // Holder becomes an Actor again below, so the cleared listed flag alone now rules Sibling out
    // and sends the search on to Room.
    sibling->set_listed(false);
    holder->class_path = "Actor";
    EXPECT_EQ(w.encompasser_of(hidden), room);
    // Without the flag nothing is searched for, even though Room would still qualify.
    hidden->find_encompasser = false;
    EXPECT_EQ(w.encompasser_of(hidden), nullptr);
}

TEST_F(Walk, Owners) {
    GameObject* f = w.create_child(scene, "F", "Actor\\Creature\\QRV2Fighter");
    f->has_fighter_stats = true;
    GameObject* arm = w.create_child(f, "Arm", "Actor");
    GameObject* fist = affector(arm, "Fist", 1);
    GameObject* wall = affector(nullptr, "Wall", 1);
    // The climb from Fist passes Arm and ends at the fighter. Wall has no fighter above it and is
    // its own owner.
    EXPECT_EQ(w.affector_owner(fist), f);
    EXPECT_EQ(w.affector_owner(wall), wall);
    EXPECT_EQ(w.affector_owner(nullptr), nullptr);
    // An assigned owner goes before the fighter found in the tree, and need not be a fighter
    // itself.
    fist->assigned_owner = wall;
    EXPECT_EQ(w.affector_owner(fist), wall);
}

}  // namespace

namespace {

TEST(AffectorOwner, NamedInTheData) {
    testkit::SampleData d;
    testkit::FighterRecord fr;
    auto owner = d.fighter("Owner", fr);
    auto other = d.fighter("Other", fr);
    auto hit = d.object("Hit", "Actor\\Affector\\Sphere", other).contents(testkit::AffectorRecord{}.bytes());
    // Hit sits under Other, but the third of its reference lists names Owner, and that goes before
    // the parent. Plain has no links and falls to Other.
    hit.links(testkit::reference_lists_links({{}, {}, {{testkit::Ref::local(owner.index())}}}));
    d.object("Plain", "Actor\\Affector\\Sphere", other).contents(testkit::AffectorRecord{}.bytes());
    testkit::GameFolder folder;
    folder.add("O", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("O");
    const qb::ObjectsFile* file = world->data.file("O");
    GameObject* h = world->object_for(file, hit.index());
    GameObject* p = world->object_for(file, 3);
    ASSERT_TRUE(h && p);
    EXPECT_EQ(world->affector_owner(h), world->object_for(file, owner.index()));
    EXPECT_EQ(world->affector_owner(p), world->object_for(file, other.index()));
}

}  // namespace
