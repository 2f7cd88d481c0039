// The core group through the world's call path: the object tree, the class
// tests, the vector methods and the scalar maths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "game/world/class_paths.h"
#include "game/world/native_call.h"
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
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/scoped_env.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using testkit::ScriptFrame;

// Calls the core natives by their script names on a small game world and checks the results
// against the world's own objects and memory. The fixture turns a C++ object into its handle,
// fills the frame's arguments and returns the result word, with a null object standing for a
// missing caller. Tree adds a fixed hierarchy for the tests of walking, reparenting and dying.
// Vectors live in script memory and are passed by address, so those tests write components, call,
// and read the same address again. Tests that need objects from data files, or a changed
// environment, build a world of their own.
struct CoreNatives : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    ScriptFrame frame(std::string_view key) {
        return ScriptFrame(w, key);
    }
    GameObject* make(const std::string& name, GameObject* parent = nullptr, const std::string& path = "Actor") {
        return w.create_child(parent, name, path);
    }
    std::uint32_t call_u32(const char* key, const GameObject* self) {
        return frame(key).self(self ? self->handle : 0).call().result_u32();
    }
    // The argument travels as its 32-bit pattern, so -1 arrives as a negative index and a handle
    // can be passed as an int. A literal 0 picks this overload and not the text one, because an
    // exact match beats a conversion to std::string.
    std::uint32_t call_u32(const char* key, const GameObject* self, int arg) {
        return frame(key).self(self ? self->handle : 0).arg_u32(0, std::uint32_t(arg)).call().result_u32();
    }
    std::uint32_t call_u32(const char* key, const GameObject* self, const std::string& text) {
        return frame(key).self(self ? self->handle : 0).arg_string(0, text).call().result_u32();
    }
    std::uint32_t handle(const GameObject* o) { return o ? o->handle : 0; }
    std::array<float, 3> vec_at(std::uint32_t address) { return game::read_vec(w.memory, address); }
    // Puts three consecutive floats in script memory and returns the address, which is the form in
    // which vector natives take their receiver.
    std::uint32_t vec(float x, float y, float z) {
        const std::uint32_t a = w.memory.alloc(12, 8);
        game::write_vec(w.memory, a, {x, y, z});
        return a;
    }
};

// O with children A and B; A1, A2 under A; X under A1; B1 under B.
struct Tree : CoreNatives {
    // Members are initialised in declaration order, so each parent must stand above its children
    // here. The same order fixes the order of siblings that the tests rely on: A before B, and A1
    // before A2.
    GameObject* o = make("O");
    GameObject* a = make("A", o);
    GameObject* b = make("B", o);
    GameObject* a1 = make("A1", a);
    GameObject* a2 = make("A2", a);
    GameObject* x = make("X", a1);
    GameObject* b1 = make("B1", b);
};

TEST_F(Tree, DescendantsInTreeOrder) {
    // The walk lists all direct children first and then goes down into each child in turn. This
    // isn't breadth-first: X, two levels below A, comes before B1, because A's whole branch is
    // finished before B's is entered.
    const GameObject* order[] = {a, b, a1, a2, x, b1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(call_u32("CObject::class CObject Descendant(int)", o, i), order[i]->handle) << i;
    EXPECT_EQ(call_u32("CObject::class CObject Descendant(int)", o, 6), 0u);
    EXPECT_EQ(call_u32("CObject::class CObject Descendant(int)", o, -1), 0u);
    EXPECT_EQ(call_u32("CObject::int NumDescendants()", o), 6u);
    EXPECT_EQ(call_u32("CObject::int NumDescendants()", x), 0u);
    // The index counts from the object asked: below A the order is A1, A2, X, so 2 gives X.
    EXPECT_EQ(call_u32("CObject::class CObject Descendant(int)", a, 2), x->handle);
}

TEST_F(Tree, FindDescendantFollowsTheTreeOrder) {
    // A deeper "X" under A2 and one under B: the first in tree order wins.
    make("X", make("Deep", a2));
    GameObject* bx = make("X", b);
    // Three objects called X now lie below O. A breadth-first search would meet the one under B
    // first, as it is a level higher; the tree order finishes A's branch before B's, and there
    // A1's child comes before the one under Deep.
    EXPECT_EQ(call_u32("CObject::class CObject FindDescendantByName(string)", o, "X"), x->handle);
    EXPECT_EQ(call_u32("CObject::class CObject FindDescendantByName(string)", b, "X"), bx->handle);
    // The object itself is never found.
    EXPECT_EQ(call_u32("CObject::class CObject FindDescendantByName(string)", x, "X"), 0u);
    // Names are compared with their case, so "x" doesn't find "X".
    EXPECT_EQ(call_u32("CObject::class CObject FindDescendantByName(string)", o, "x"), 0u);
}

TEST_F(Tree, ChildrenAndNames) {
    EXPECT_EQ(call_u32("CObject::int NumChildren()", o), 2u);
    EXPECT_EQ(call_u32("CObject::class CObject Child(int)", o, 1), b->handle);
    EXPECT_EQ(call_u32("CObject::class CObject Child(int)", o, 2), 0u);
    EXPECT_EQ(call_u32("CObject::class CObject Child(int)", o, -1), 0u);
    EXPECT_EQ(call_u32("CObject::class CObject FindChildByName(string)", o, "B"), b->handle);
    // A1 is a grandchild of O; this lookup stops at the direct children.
    EXPECT_EQ(call_u32("CObject::class CObject FindChildByName(string)", o, "A1"), 0u);
    // An empty name is matched like any other text and doesn't mean "no object".
    GameObject* unnamed = make("", o);
    EXPECT_EQ(call_u32("CObject::class CObject FindChildByName(string)", o, ""), unnamed->handle);
    EXPECT_EQ(call_u32("CObject::class CObject Parent()", a1), a->handle);
    EXPECT_EQ(call_u32("CObject::class CObject Parent()", o), 0u);
    struct Prefix {
        const char* text;
        std::uint32_t result;
    };
    // The argument has to be the beginning of the object's name "A1", not the other way round. The
    // empty text fits any name, "A12" is longer than the name, and "a" differs in case.
    for (const Prefix& p : {Prefix{"", 1}, Prefix{"A", 1}, Prefix{"A1", 1}, Prefix{"A12", 0}, Prefix{"a", 0}})
        EXPECT_EQ(call_u32("CObject::bool IsNamePrefix(string)", a1, p.text), p.result) << p.text;
}

TEST_F(CoreNatives, MissingObjectsGiveZeros) {
    const char* keys[] = {"CObject::string Name()",          "CObject::int NumChildren()",
                          "CObject::int NumDescendants()",   "CObject::class CObject Parent()",
                          "CObject::class CObject NewCopy()", "CObject::bool IsActor(class CObject)"};
    for (const char* key : keys) EXPECT_EQ(call_u32(key, nullptr), 0u) << key;
    // Path of nothing is the interned empty text, not 0.
    const std::uint32_t path = call_u32("CObject::string Path()", nullptr);
    EXPECT_NE(path, 0u);
    // Interned means that equal texts share one address, so comparing the two numbers is enough.
    EXPECT_EQ(path, w.string(""));
}

TEST_F(CoreNatives, PathJoinsTheNamesDown) {
    struct Case {
        const char* top;
        const char* mid;
        const char* leaf;
        const char* path;
    };
    // An empty name in the middle or at the top still takes its separator, which gives a doubled
    // or a leading one. An empty leaf adds none, so its path equals its parent's. The expected
    // texts are escaped: each pair of backslashes is one character.
    const Case cases[] = {
        {"Top", "Mid", "Leaf", "Top\\Mid\\Leaf"},
        {"Top", "", "Leaf", "Top\\\\Leaf"},
        {"Top", "Mid", "", "Top\\Mid"},
        {"", "Mid", "Leaf", "\\Mid\\Leaf"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The innermost call runs first, so the top object exists before the middle one and the
        // leaf.
        GameObject* leaf = make(c.leaf, make(c.mid, make(c.top)));
        EXPECT_EQ(w.read_string(call_u32("CObject::string Path()", leaf)), c.path);
        EXPECT_EQ(w.read_string(call_u32("CObject::string Name()", leaf)), c.leaf);
    }
}

TEST_F(CoreNatives, FindPropertyByNamePrefersTheLastAddedProperty) {
    GameObject* actor = make("Actor");
    GameObject* child = make("P", actor, "Folder");
    GameObject* first = make("P", nullptr, "Folder");
    GameObject* second = make("P", nullptr, "Folder");
    const char* key = "CActor::class CObject FindPropertyByName(string)";
    EXPECT_EQ(call_u32(key, actor, "P"), child->handle);
    // The child P is still there, but an added object of the same name now hides it, and of the
    // two added ones the later entry in the list wins.
    actor->model_objects = {first, second};
    EXPECT_EQ(call_u32(key, actor, "P"), second->handle);
    EXPECT_EQ(call_u32(key, actor, "Q"), 0u);
}

// A passive reference that joins an entered scene is replaced there by the
// placed copy of its target, and that branch is prepared.
TEST(SetParentOfAReference, ResolvesItInTheScene) {
    testkit::SampleData d;
    auto prop = d.actor("Prop");
    d.actor("Part", prop);
    testkit::ReferenceRecord record;
    // The reference finds its target by guid, so the record can only be filled in once the target
    // has been added to the data.
    record.target = prop.guid();
    const std::uint32_t ref_index = d.object("Ref", "Actor\\PassiveReference").index();
    d.builder().object(ref_index).contents(record.bytes());
    testkit::GameWorld world({{"S", d.bytes()}});
    game::World& w = *world;
    GameObject* ref = w.global_object(world.ref("S", ref_index));
    ASSERT_NE(ref, nullptr);
    GameObject* stage = w.create("Stage", "Actor");
    // Being listed among the scene roots is what makes the stage an entered scene; the reference
    // is resolved on joining because of it.
    w.scene_roots.push_back(stage);
    ScriptFrame(w, "CObject::SetParent(class CObject)").self(ref->handle).arg_u32(0, stage->handle).call();
    // Exactly one child: the copy takes the place of the reference and doesn't stand beside it.
    ASSERT_EQ(stage->children.size(), 1u);
    GameObject* placed = stage->children[0];
    EXPECT_EQ(placed->name, "Prop");
    // The placed object is a copy, so the target in the data isn't moved into the scene itself.
    EXPECT_TRUE(placed->is_copy);
    EXPECT_NE(ref->destroyed, 0u);
    EXPECT_TRUE(w.scene_sessions.count(placed));
}

// Properties from the data come last: after the added ones and the children.
TEST(FindPropertyByName, DataPropertiesOfAnActorFromAFile) {
    testkit::SampleData d;
    d.actor("Holder");
    d.object("Prop", "Folder");
    d.object("Speaker", "UniqueActorProperty\\Speaker");
    testkit::GameWorld world({{"T", d.bytes()}});
    game::World& w = *world;
    GameObject* holder = w.instantiate_file("T");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->name, "Holder");
    // Objects are addressed by their position in the data, in the order they were added: 0 is the
    // Holder, 1 the Prop and 2 the Speaker.
    holder->executor_properties = {world.ref("T", 1), world.ref("T", 2)};
    const auto find = [&](const std::string& name) {
        return ScriptFrame(w, "CActor::class CObject FindPropertyByName(string)").self(holder->handle).arg_string(0, name).call().result_u32();
    };
    const std::uint32_t prop = find("Prop");
    ASSERT_NE(prop, 0u);
    EXPECT_EQ(w.object(prop)->name, "Prop");
    // A second lookup must return the same handle; a property from the data isn't created anew for
    // each call.
    EXPECT_EQ(find("Prop"), prop);
    // A unique actor property answers as the force system sees it for the actor.
    const std::uint32_t speaker = find("Speaker");
    ASSERT_NE(speaker, 0u);
    EXPECT_EQ(speaker, w.forces->unique_property(holder, w.global_object(world.ref("T", 2)))->handle);
    // The actor's own name finds nothing, as the search covers what belongs to the actor and not
    // the actor itself.
    EXPECT_EQ(find("Holder"), 0u);
    // A child of the same name comes first.
    GameObject* child = w.create_child(holder, "Prop", "Folder");
    EXPECT_EQ(find("Prop"), child->handle);
}

TEST_F(Tree, SetParent) {
    const char* key = "CObject::SetParent(class CObject)";
    // Moves to the end of the new parent's children.
    call_u32(key, a1, int(b->handle));
    EXPECT_EQ(a1->parent, b);
    // B1 was there first, so A1 goes behind it. Both lists are checked because a move has to
    // update the old parent, the new parent and the object's own link together.
    EXPECT_EQ(b->children, (std::vector<GameObject*>{b1, a1}));
    EXPECT_EQ(a->children, (std::vector<GameObject*>{a2}));
    // Itself: nothing.
    call_u32(key, a2, int(a2->handle));
    EXPECT_EQ(a2->parent, a);
    // None: detached.
    call_u32(key, a2, 0);
    EXPECT_EQ(a2->parent, nullptr);
    EXPECT_TRUE(a->children.empty());
}

// A parent below the object would close the chain into a ring: refused,
// and every walk still ends.
// Joining an entered scene prepares the branch for it: it enters the
// scene (its session is noted) without becoming a root of its own.
TEST_F(Tree, SetParentIntoAnEnteredScenePreparesTheBranch) {
    // Makes O the root of an entered scene, so that B1, two levels down, counts as inside it.
    w.scene_roots.push_back(o);
    GameObject* loose = make("Loose");
    call_u32("CObject::SetParent(class CObject)", loose, int(b1->handle));
    EXPECT_EQ(loose->parent, b1);
    EXPECT_TRUE(w.scene_sessions.count(loose));
    // The object is a child of B1 now; listing it as a root as well would give the scene the same
    // branch twice.
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), loose), 0);
    // Moving into no scene prepares nothing.
    GameObject* other = make("Other");
    GameObject* outside = make("Outside");
    call_u32("CObject::SetParent(class CObject)", outside, int(other->handle));
    EXPECT_FALSE(w.scene_sessions.count(outside));
}

TEST_F(Tree, SetParentRefusesACycle) {
    const char* key = "CObject::SetParent(class CObject)";
    // X lies below A through A1, so this move would make A its own ancestor. The call leaves both
    // links as they were and raises no error.
    call_u32(key, a, int(x->handle));
    EXPECT_EQ(a->parent, o);
    EXPECT_EQ(a1->children, (std::vector<GameObject*>{x}));
    // The same refusal for an object without a parent: O stays a root, and the counts and the path
    // below show the tree whole in both directions.
    call_u32(key, o, int(b1->handle));
    EXPECT_EQ(o->parent, nullptr);
    EXPECT_EQ(call_u32("CObject::int NumDescendants()", o), 6u);
    EXPECT_EQ(w.read_string(call_u32("CObject::string Path()", x)), "O\\A\\A1\\X");
}

// A ring of children made behind the natives' backs still ends every walk.
TEST_F(Tree, WalksEndOnARing) {
    // Only the child list is changed, so O's parent stays null and the ring O, A, A1, X, O exists
    // just for walks going down.
    x->children.push_back(o);
    // More than 6 means that the walk goes round again before its limit stops it. The exact number
    // isn't fixed here; what matters is that it returns.
    EXPECT_GT(call_u32("CObject::int NumDescendants()", o), 6u);
    EXPECT_EQ(call_u32("CObject::class CObject FindDescendantByName(string)", o, "Nowhere"), 0u);
    // The index lies beyond the walk's limit, so the answer is 0 even though a ring could supply
    // descendants without end.
    EXPECT_EQ(call_u32("CObject::class CObject Descendant(int)", o, 1 << 20), 0u);
    // Opens the ring again before the fixture tears the world down, so that the teardown meets an
    // ordinary tree.
    x->children.clear();
}

TEST_F(Tree, ReplaceWithThenDieHandsTheChildrenOver) {
    GameObject* heir = make("Heir");
    GameObject* own_child = make("Own", heir);
    call_u32("CObject::ReplaceWithThenDie(class CObject)", a, int(heir->handle));
    EXPECT_TRUE(a->children.empty());
    // The heir keeps its own child in front, and the children handed over follow in their old
    // order.
    EXPECT_EQ(heir->children, (std::vector<GameObject*>{own_child, a1, a2}));
    EXPECT_EQ(a1->parent, heir);
    EXPECT_EQ(w.replacement(a), heir);
    // Usable until the next housekeeping.
    EXPECT_EQ(w.object(a->handle), a);
    // The handles are copied beforehand because the object itself may be gone after housekeeping,
    // and its pointer must not be read then.
    const std::uint32_t a_handle = a->handle, a1_handle = a1->handle;
    w.housekeeping();
    EXPECT_EQ(w.object(a_handle), nullptr);
    // A1 outlives its old parent because it had already moved to the heir when A was removed.
    EXPECT_EQ(w.object(a1_handle), a1);
}

// Without a replacement, or with one that is the object or lies below it,
// the object still goes at the next housekeeping and takes its children.
TEST_F(Tree, ReplaceWithThenDieWithoutAnHeir) {
    struct Case {
        const char* what;
        GameObject* heir;
    };
    // Here a and x are just markers for "itself" and "below". Each round makes a new object and
    // child, since housekeeping removes them at the end of the round.
    for (const Case& c : {Case{"none", nullptr}, Case{"itself", a}, Case{"below", x}}) {
        SCOPED_TRACE(c.what);
        GameObject* dying = make("Dying");
        GameObject* child = make("Child", dying);
        // Turns the marker into the matching object of this round; the case without an heir ends
        // as a null pointer and is passed as handle 0.
        GameObject* heir = c.heir == a ? dying : c.heir == x ? child : nullptr;
        const std::uint32_t dying_handle = dying->handle, child_handle = child->handle;
        call_u32("CObject::ReplaceWithThenDie(class CObject)", dying, int(heir ? heir->handle : 0));
        EXPECT_EQ(dying->children, (std::vector<GameObject*>{child}));
        EXPECT_EQ(child->parent, dying);
        w.housekeeping();
        EXPECT_EQ(w.object(dying_handle), nullptr);
        EXPECT_EQ(w.object(child_handle), nullptr);
    }
}

TEST_F(Tree, SetNoParentMakesASceneRoot) {
    GameObject* session = make("Session", nullptr, "Folder");
    w.scene_sessions[o] = session;
    // The values are set on O, the top of the tree, and not on A1's direct parent A. The new root
    // must therefore take its gui flag, layer and session from the scene it leaves.
    o->gui = true;
    o->gui_layer = 2;
    call_u32("CObject::SetNoParent()", a1);
    EXPECT_EQ(a1->parent, nullptr);
    EXPECT_EQ(a->children, (std::vector<GameObject*>{a2}));
    EXPECT_TRUE(a1->gui);
    EXPECT_EQ(a1->gui_layer, 2);
    EXPECT_EQ(w.scene_sessions.at(a1), session);
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), a1), 1);
    // A root already: nothing.
    call_u32("CObject::SetNoParent()", a1);
    // The second call finds no parent to leave and must not enter the object in the list of roots
    // again.
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), a1), 1);
}

TEST_F(Tree, NewCopyIsANewObject) {
    const std::uint32_t copy = call_u32("CObject::class CObject NewCopy()", o);
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, o->handle);
    // The copy brings its whole branch along: the same six descendants as the original.
    EXPECT_EQ(call_u32("CObject::int NumDescendants()", w.object(copy)), 6u);
}

// --- class tests ---

TEST_F(CoreNatives, EveryTableRowHasItsClassTest) {
    // Each table key K needs a native called "IsK", so a row added to the table without its class
    // test fails here.
    for (const auto& [key, path] : game::class_paths())
        EXPECT_TRUE(w.natives.count("CObject::bool Is" + key + "(class CObject)")) << key;
}

TEST_F(CoreNatives, ClassTests) {
    struct Case {
        const char* test;
        const char* class_path;
        std::uint32_t result;
    };
    // A class passes if its path equals the tested path or continues it after a separator:
    // "Actor\CreatureX" merely shares the first letters with "Actor\Creature" and fails. A base
    // class doesn't pass the test for a class below it. Some test names differ from the path they
    // stand for, such as IsPCode for "Behavior".
    const Case cases[] = {
        {"IsCreature", "Actor\\Creature\\Pilot", 1},
        {"IsCreature", "Actor\\Creature\\QRV2Fighter", 1},
        {"IsCreature", "Actor\\Creature\\QRV2Projectile", 1},
        {"IsCreature", "Actor\\Creature\\Environment", 1},
        {"IsCreature", "Actor\\CreatureX", 0},
        {"IsPilot", "Actor\\Creature", 0},
        {"IsPilot", "Actor\\Creature\\Pilot", 1},
        {"IsActor", "Actor", 1},
        {"IsActor", "Actor\\Affector\\Sphere", 1},
        {"IsActor", "ActorDeformInfo", 0},
        {"IsPCode", "Behavior", 1},
        {"IsCreatureModel", "FighterModel", 1},
        {"IsSphereAffector", "Actor\\Affector\\Sphere", 1},
        // The transform group's test is exact: no classes below it.
        {"IsAnimationStreamPlayer", "AnimationStreamPlayer", 1},
        {"IsAnimationStreamPlayer", "AnimationStreamPlayer\\Special", 0},
    };
    // The receiver is a bystander: the object being tested is the argument, and a null argument
    // answers 0.
    GameObject* caller = make("Caller");
    for (const Case& c : cases) {
        GameObject* o = make("Tested", nullptr, c.class_path);
        const std::string key = std::string("CObject::bool ") + c.test + "(class CObject)";
        EXPECT_EQ(frame(key).self(caller->handle).arg_u32(0, o->handle).call().result_u32(), c.result)
            << c.test << " " << c.class_path;
    }
    EXPECT_EQ(frame("CObject::bool IsActor(class CObject)").self(caller->handle).arg_u32(0, 0).call().result_u32(),
              0u);
}

// --- vectors and maths ---

TEST_F(CoreNatives, VectorLengthNormalizeSetLength) {
    const std::uint32_t v = vec(3, 4, 0);
    // 3, 4, 0 has the exact length 5, so exact comparison works here; SetLength(10) then doubles
    // each component to 6, 8, 0.
    EXPECT_EQ(frame("CObject::CVector::float Length()").self(v).call().result_f32(), 5.0f);
    frame("CObject::CVector::Normalize()").self(v).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{0.6f, 0.8f, 0}));
    game::write_vec(w.memory, v, {3, 4, 0});
    frame("CObject::CVector::SetLength(float)").self(v).arg_f32(0, 10).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{6, 8, 0}));
    // A zero vector is never written (its bytes stay -0).
    const std::uint32_t zero = vec(-0.0f, 0, 0);
    frame("CObject::CVector::Normalize()").self(zero).call();
    frame("CObject::CVector::SetLength(float)").self(zero).arg_f32(0, 10).call();
    // -0 and 0 compare equal, so the sign bit is the only trace that would show a write of plain
    // zeros.
    EXPECT_TRUE(std::signbit(vec_at(zero)[0]));
    EXPECT_EQ(frame("CObject::CVector::float Length()").self(0).call().result_f32(), 0.0f);
}

TEST_F(CoreNatives, VectorOperators) {
    struct Case {
        const char* key;
        std::array<float, 3> v;
        float s;  // the float argument, or the vector argument's x
        std::array<float, 3> result;
    };
    // The float forms act on each component alike. Division by 0 leaves the vector as it was and
    // produces no infinities.
    const Case cases[] = {
        {"CObject::CVector::(opp +=)(float)", {1, 2, 3}, 1, {2, 3, 4}},
        {"CObject::CVector::(opp /=)(float)", {1, 2, 3}, 0, {1, 2, 3}},
        {"CObject::CVector::(opp /=)(float)", {1, 2, 3}, 2, {0.5f, 1, 1.5f}},
        {"CObject::CVector::(opp *=)(float)", {1, 2, 3}, -1, {-1, -2, -3}},
    };
    for (const Case& c : cases) {
        const std::uint32_t v = vec(c.v[0], c.v[1], c.v[2]);
        frame(c.key).self(v).arg_f32(0, c.s).call();
        EXPECT_EQ(vec_at(v), c.result) << c.key << " " << c.s;
    }
    // From here on the calls share one vector, so each expected value builds on the one before: 1,
    // 2, 3 less 1, 1, 1 gives 0, 1, 2, and multiplying by 2, 2, 2 component by component gives 0,
    // 2, 4.
    const std::uint32_t v = vec(1, 2, 3);
    frame("CObject::CVector::(opp -=)(class CVector)").self(v).arg_vec(0, 1, 1, 1).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{0, 1, 2}));
    frame("CObject::CVector::(opp *=)(class CVector)").self(v).arg_vec(0, 2, 2, 2).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{0, 2, 4}));
    // An argument address of 0 reads as (0, 0, 0).
    frame("CObject::CVector::(opp *=)(class CVector)").self(v).arg_u32(0, 0).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{0, 0, 0}));
    frame("CObject::CVector::Set(float,float,float)").self(v).arg_f32(0, 7).arg_f32(1, 8).arg_f32(2, 9).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{7, 8, 9}));
    frame("CObject::CVector::Set(class CVector)").self(v).arg_vec(0, 4, 5, 6).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{4, 5, 6}));
    frame("CObject::CVector::(opp =)(class CVector)").self(v).arg_vec(0, 1, 1, 1).call();
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{1, 1, 1}));
}

TEST_F(CoreNatives, ReverseAndReflect) {
    const std::uint32_t v = vec(0, 1, -2);
    frame("CObject::CVector::Reverse()").self(v).call();
    // Reversing flips the sign of a zero too. The comparison on the next line can't see that,
    // because -0 equals 0.
    EXPECT_TRUE(std::signbit(vec_at(v)[0]));
    EXPECT_EQ(vec_at(v), (std::array<float, 3>{0, -1, 2}));

    const std::uint32_t r = vec(1, -1, 0);
    // The reflection is v - 2(v.n)n. For 1, -1, 0 and the normal 0, 1, 0 the dot product is -1, so
    // y becomes -1 + 2 = 1 while x stays.
    frame("CObject::CVector::ReflectBySurfaceNormal(class CVector)").self(r).arg_vec(0, 0, 1, 0).call();
    const auto once = vec_at(r);
    EXPECT_NEAR(once[0], 1, 1e-6f);
    EXPECT_NEAR(once[1], 1, 1e-6f);
    game::write_vec(w.memory, r, {1, -1, 0});
    frame("CObject::CVector::ReflectBySurfaceNormal(class CVector)").self(r).arg_vec(0, 0, 2, 0).call();
    // The normal is used at the length it has. With 0, 2, 0 the dot product is -2, and y becomes
    // -1 + 2 * 2 * 2 = 7; a native that normalised first would give 1.
    EXPECT_NEAR(vec_at(r)[1], 7, 1e-5f);
    // A normal at address 0: nothing.
    frame("CObject::CVector::ReflectBySurfaceNormal(class CVector)").self(r).arg_u32(0, 0).call();
    EXPECT_NEAR(vec_at(r)[1], 7, 1e-5f);

    // Nine floats, three rows of three. Mirroring the identity at the normal 0, 1, 0 turns the
    // middle row to 0, -1, 0 and leaves the rows at right angles to the normal alone.
    const std::uint32_t rows = w.memory.alloc(36, 8);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(w.memory.ptr(rows, 36), identity, 36);
    frame("CObject::CCoordinateSystem::ReflectBySurfaceNormal(class CVector)").self(rows).arg_vec(0, 0, 1, 0).call();
    float mirrored[9];
    std::memcpy(mirrored, w.memory.ptr(rows, 36), 36);
    const float want[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(mirrored[i], want[i]) << i;
}

TEST_F(CoreNatives, ScalarMaths) {
    struct Power {
        int base, exponent;
        std::int32_t result;
    };
    // 2^31 is one more than the largest int and comes out as INT32_MIN, the same word that -2^31
    // gives correctly. 2^-1 = 0.5 is cut to 0, and 0^-1, which has no finite value, also gives
    // INT32_MIN.
    for (const Power& p : {Power{2, 10, 1024}, Power{2, 31, INT32_MIN}, Power{-2, 31, INT32_MIN}, Power{2, -1, 0},
                           Power{0, -1, INT32_MIN}}) {
        // No receiver is set here, nor in the calls below.
        ScriptFrame f(w, "CObject::int RaiseToPower(int,int)");
        f.arg_u32(0, std::uint32_t(p.base)).arg_u32(1, std::uint32_t(p.exponent)).call();
        EXPECT_EQ(std::int32_t(f.result_u32()), p.result) << p.base << "^" << p.exponent;
    }
    // The scalar natives answer whether or not the caller exists.
    EXPECT_EQ(frame("CObject::float DifferenceBetween(float,float)").arg_f32(0, 1).arg_f32(1, 3).call().result_f32(),
              2.0f);
    EXPECT_EQ(frame("CObject::float SmoothFastToStop(float)").arg_f32(0, 0.5f).call().result_f32(), 0.75f);
    EXPECT_EQ(frame("CObject::float SmoothStopToFast(float)").arg_f32(0, 0.5f).call().result_f32(), 0.25f);
}

// A vector 8 bytes below the top of script memory: x and y are written, z
// fails with its own address.
TEST_F(CoreNatives, VectorPastTheTopFailsAtTheFirstBadComponent) {
    ScriptFrame f(w, "CObject::CVector::Set(float,float,float)");
    // The top is read after the frame is built, so it includes what the frame itself takes. Then x
    // lies at top - 8, y at top - 4, and z at the top itself, the first address outside.
    const std::uint32_t v = w.memory.top() - 8;
    f.self(v).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3);
    try {
        f.call();
        FAIL() << "no error";
    } catch (const vm::MemoryError& e) {
        EXPECT_EQ(std::string(e.what()), "vm: bad address " + std::to_string(v + 8));
    }
    float x, y;
    // The components are written one by one with no check of the whole vector beforehand, and the
    // failure undoes nothing.
    std::memcpy(&x, w.memory.ptr(v, 4), 4);
    std::memcpy(&y, w.memory.ptr(v + 4, 4), 4);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
}

// A vector method on an object's local-position slot moves the object.
TEST_F(CoreNatives, AddingToTheLocalPositionSlotMovesTheObject) {
    GameObject* o = make("Mover");
    game::write_vec(w.memory, o->local_slot, {1, 2, 3});
    frame("CObject::CVector::(opp +=)(class CVector)").self(o->local_slot).arg_vec(0, 10, 20, 30).call();
    // Elements 9 to 11 of the local matrix hold the position. They change through the slot's
    // address alone, with no further call to carry the value over.
    EXPECT_EQ(o->local.m[9], 11);
    EXPECT_EQ(o->local.m[10], 22);
    EXPECT_EQ(o->local.m[11], 33);
}

}  // namespace

namespace {

// The debris switch is read at every call.
TEST(NewCopyTrace, NamesTheCopiedObjectAndItsParents) {
    testkit::GameWorld world;
    GameObject* top = world->create_child(nullptr, "Top", "Actor");
    GameObject* piece = world->create_child(top, "Piece", "Actor");
    // Captures stderr round this one call, so output from building the world or from an earlier
    // copy can't slip into the comparison.
    const auto copy = [&](GameObject* o) {
        testing::internal::CaptureStderr();
        ScriptFrame(*world, "CObject::class CObject NewCopy()").self(o->handle).call();
        return testing::internal::GetCapturedStderr();
    };
    // Expects silence, so the variable must not already be set in the environment the tests run
    // in.
    EXPECT_EQ(copy(piece), "");
    // Set after a copy has already been made: a switch remembered from the first call would keep
    // the next copy silent and fail the test.
    testkit::ScopedEnv debris("TARNEK_DEBUG_DEBRIS", "1");
    // The line names the object, its parent and its grandparent, with "-" where there is none.
    EXPECT_EQ(copy(piece), "[debris 0] copy Piece under Top of -\n");
    EXPECT_EQ(copy(top), "[debris 0] copy Top under - of -\n");
}

}  // namespace
