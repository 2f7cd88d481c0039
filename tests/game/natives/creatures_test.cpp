// The creature group through the world's call path.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using testkit::ScriptFrame;

// Natives are called by their signature text through ScriptFrame, and the results are read from
// the frame or from the objects themselves.
struct CreatureNatives : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    ScriptFrame frame(std::string_view key) {
        // Emptied before each frame, so a call finds nothing left in w.bound by an earlier one.
        w.bound.clear();
        return ScriptFrame(w, key);
    }
    static std::uint32_t h(const GameObject* o) { return o ? o->handle : 0; }
    GameObject* make(const char* name, const char* path = "Actor\\Creature", GameObject* parent = nullptr) {
        return w.create_child(parent, name, path);
    }
    // A script array value (data, length, capacity) holding these words.
    std::uint32_t array(const std::vector<std::uint32_t>& words) {
        // The extra 4 bytes keep the block from having size 0 when there are no words. Three words
        // take 4 * 3 + 4 = 16 bytes.
        const std::uint32_t block = w.memory.alloc(std::uint32_t(4 * words.size() + 4), 8);
        std::memcpy(w.memory.ptr(block, std::uint32_t(4 * words.size() + 4)), words.data(), 4 * words.size());
        const std::uint32_t self = w.memory.alloc(12, 8);
        // The capacity equals the length, so the array starts out full.
        const std::uint32_t head[3] = {block, std::uint32_t(words.size()), std::uint32_t(words.size())};
        std::memcpy(w.memory.ptr(self, 12), head, 12);
        return self;
    }
    // Reads the header again instead of relying on what array() wrote, because a native may have
    // changed the length or the data address. An empty array gives an empty vector without
    // touching its data.
    std::vector<std::uint32_t> elements(std::uint32_t self) {
        std::uint32_t head[3];
        std::memcpy(head, w.memory.ptr(self, 12), 12);
        std::vector<std::uint32_t> out(head[1]);
        if (head[1]) std::memcpy(out.data(), w.memory.ptr(head[0], 4 * head[1]), 4 * head[1]);
        return out;
    }
};

struct CreationCase {
    const char* text;
    std::int32_t period;
    std::uint32_t stored;
};

// The time is rounded down to a multiple of the tick period: with a period of 50, 1234 loses its
// remainder of 34 and becomes 1200. A period of 0 stores the time unchanged, since there is
// nothing to divide by. The dword and int forms must agree.
TEST_F(CreatureNatives, CreationTimeFallsToTheTickPeriod) {
    const CreationCase cases[] = {{"CCreature::SetCreationTime(dword)", 50, 1200},
                                  {"CCreature::SetCreationTime(int)", 50, 1200},
                                  {"CCreature::SetCreationTime(dword)", 0, 1234},
                                  {"CCreature::SetCreationTime(int)", 0, 1234}};
    for (const CreationCase& c : cases) {
        GameObject* o = make("C");
        // The period is placed in the cached rate, which is also what SceneTicksPerUpdate()
        // reports below.
        o->rate_cache = c.period;
        frame(c.text).self(o->handle).arg_u32(0, 1234).call();
        EXPECT_EQ(o->creation_time, c.stored) << c.text << " " << c.period;
        EXPECT_EQ(frame("CCreature::dword CreationTime()").self(o->handle).call().result_u32(), c.stored);
        EXPECT_EQ(frame("CCreature::int SceneTicksPerUpdate()").self(o->handle).call().result_u32(),
                  std::uint32_t(c.period));
    }
    // A null self answers 0.
    EXPECT_EQ(frame("CCreature::int CreationTime()").self(0).call().result_u32(), 0u);
}

TEST_F(CreatureNatives, OwnersOfProjectiles) {
    GameObject* fighter = make("F", "Actor\\Creature\\QRV2Fighter");
    GameObject* shot = make("Shot", "Actor\\Creature\\QRV2Projectile");
    GameObject* other = make("Other", "Actor\\Creature\\QRV2Fighter");
    frame("CQRV2Fighter::SetAsProjectileCreator(class CActor)").self(fighter->handle).arg_u32(0, shot->handle).call();
    EXPECT_EQ(frame("CQRV2Projectile::class CActor Owner()").self(shot->handle).call().result_u32(), fighter->handle);
    // Other is a fighter and not a projectile, so this call leaves its owner alone. The plain
    // SetOwner further down has no such limit and accepts the same pair.
    frame("CQRV2Fighter::SetAsNewProjectileOwner(class CActor)").self(fighter->handle).arg_u32(0, other->handle).call();
    EXPECT_EQ(other->owner, nullptr);
    // Handle 0 is a valid argument and means no owner.
    frame("CCreature::SetOwner(class CActor)").self(other->handle).arg_u32(0, 0).call();
    EXPECT_EQ(frame("CCreature::class CActor Owner()").self(other->handle).call().result_u32(), 0u);
    frame("CCreature::SetOwner(class CActor)").self(other->handle).arg_u32(0, fighter->handle).call();
    EXPECT_EQ(frame("CCreature::class CActor Owner()").self(other->handle).call().result_u32(), fighter->handle);
}

// Properties form a list without duplicates: the second AddProperty of P1 changes nothing, so the
// count is 2 and P2 keeps index 1. An index at the count, or -1 passed as ~0u, gives 0.
TEST_F(CreatureNatives, PropertiesAndActorChildren) {
    GameObject* a = make("A", "Actor");
    GameObject* p1 = make("P1", "Image");
    GameObject* p2 = make("P2", "Actor\\Affector");
    frame("CActor::AddProperty(class CObject)").self(a->handle).arg_u32(0, p1->handle).call();
    frame("CActor::AddProperty(class CObject)").self(a->handle).arg_u32(0, p2->handle).call();
    frame("CActor::AddProperty(class CObject)").self(a->handle).arg_u32(0, p1->handle).call();
    EXPECT_EQ(frame("CActor::int NumProperties()").self(a->handle).call().result_u32(), 2u);
    EXPECT_EQ(frame("CActor::class CObject Property(int)").self(a->handle).arg_u32(0, 1).call().result_u32(), p2->handle);
    EXPECT_EQ(frame("CActor::class CObject Property(int)").self(a->handle).arg_u32(0, 2).call().result_u32(), 0u);
    EXPECT_EQ(frame("CActor::class CObject Property(int)").self(a->handle).arg_u32(0, ~0u).call().result_u32(), 0u);

    // The folder is the first child but is no actor. It is left out of the count and takes no
    // index, so ActorChild(0) is C1.
    make("Folder", "Folder", a);
    GameObject* c1 = make("C1", "Actor", a);
    GameObject* c2 = make("C2", "Actor\\Creature", a);
    EXPECT_EQ(frame("CActor::int NumActorChildren()").self(a->handle).call().result_u32(), 2u);
    EXPECT_EQ(frame("CActor::class CActor ActorChild(int)").self(a->handle).arg_u32(0, 0).call().result_u32(), c1->handle);
    EXPECT_EQ(frame("CActor::class CActor ActorChild(int)").self(a->handle).arg_u32(0, 1).call().result_u32(), c2->handle);
    EXPECT_EQ(frame("CActor::class CActor ActorChild(int)").self(a->handle).arg_u32(0, 2).call().result_u32(), 0u);

    frame("CMesh::RemoveAllProperty()").self(a->handle).call();
    // The properties are held in model_objects, so this checks that the removal cleared the list
    // itself.
    EXPECT_TRUE(a->model_objects.empty());
}

TEST_F(CreatureNatives, ComponentsNeverCloseACycle) {
    GameObject* body = make("Body");
    GameObject* arm = make("Arm", "Actor\\Creature", body);
    GameObject* gun = make("Gun");
    // Gun starts without a parent, so the call both hangs it below Arm in the tree and sets its
    // component link. It also leaves it prepared.
    frame("CCreature::AddComponent(class CCreature)").self(arm->handle).arg_u32(0, gun->handle).call();
    EXPECT_EQ(gun->parent, arm);
    EXPECT_EQ(gun->component_of, arm);
    EXPECT_TRUE(gun->prepared);
    // Body above arm: making it arm's component would loop the tree.
    frame("CCreature::AddComponent(class CCreature)").self(arm->handle).arg_u32(0, body->handle).call();
    // The component link is still recorded, while both parents stay as they were. Code that
    // follows component_of must therefore not expect it to match the parent.
    EXPECT_EQ(body->component_of, arm);
    EXPECT_EQ(body->parent, nullptr);
    EXPECT_EQ(arm->parent, body);
    // Already a child: only the link changes.
    frame("CCreature::AddComponent(class CCreature)").self(arm->handle).arg_u32(0, gun->handle).call();
    // Arm would hold Gun twice if the call added the child again.
    EXPECT_EQ(arm->children.size(), 1u);
}

TEST_F(CreatureNatives, SphereRadiiAndFloatValues) {
    GameObject* s = make("S", "Actor\\Affector\\Sphere");
    s->sphere = {2.0f, 5.0f};
    EXPECT_EQ(frame("CSphereAffector::float Hotspot()").self(s->handle).call().result_f32(), 2.0f);
    EXPECT_EQ(frame("CSphereAffector::float Falloff()").self(s->handle).call().result_f32(), 5.0f);
    EXPECT_EQ(frame("CSphereAffector::float Falloff()").self(0).call().result_f32(), 0.0f);
    // The value object stands for a named value of its parent. Set(float) writes under the parent
    // S with the child's name "Speed" as the key, and it stores the float's bit pattern, not a
    // converted integer.
    GameObject* v = make("Speed", "Value\\FLOAT", s);
    frame("CValueFLOAT::Set(float)").self(v->handle).arg_f32(0, 1.5f).call();
    EXPECT_EQ(w.object_values.at(s).at("Speed").word, std::bit_cast<std::uint32_t>(1.5f));
}

// With a threshold of 100, an incident is refused when one of the same kind lies close in time.
// Kind 2 at 1050 is 50 after the one at 1000 and is refused, but kind 3 at 1050 is new. Kind 2 at
// 900 is refused as well, exactly 100 earlier. At 2000 it is 1000 later and gets in, which makes
// three.
TEST_F(CreatureNatives, IncidentsWithAGivenTime) {
    GameObject* rec = make("Rec", "Scene");
    // Indexing creates the recorder's entry for this object, so the threshold has to be set before
    // the first incident is added.
    w.incident_recorders[rec].time_threshold = 100;
    auto add = [&](std::uint32_t time, std::uint32_t kind) {
        return frame("CScene::CIncidentRecorder::bool AddIncidentIfAbsent(dword,class CReferenceTarget,dword)")
            .self(rec->handle).arg_u32(0, time).arg_u32(1, 0).arg_u32(2, kind).call().result_u32();
    };
    EXPECT_EQ(add(1000, 2), 1u);
    EXPECT_EQ(add(1050, 2), 0u);
    EXPECT_EQ(add(1050, 3), 1u);
    EXPECT_EQ(add(900, 2), 0u);
    EXPECT_EQ(add(2000, 2), 1u);
    EXPECT_EQ(w.incident_recorders[rec].incidents.size(), 3u);
}

TEST_F(CreatureNatives, ArrayRemoveIndexAndNumActive) {
    const std::uint32_t arr = array({11, 22, 33});
    // Index 3 equals the length and is one past the last element, so nothing may change. Removing
    // index 0 afterwards closes the gap and keeps the order.
    frame("CObject::CSingleDimensionPrimitiveArray::RemoveIndex(int)").self(arr).arg_u32(0, 3).call();
    EXPECT_EQ(elements(arr), (std::vector<std::uint32_t>{11, 22, 33}));
    frame("CObject::CSingleDimensionPrimitiveArray::RemoveIndex(int)").self(arr).arg_u32(0, 0).call();
    EXPECT_EQ(elements(arr), (std::vector<std::uint32_t>{22, 33}));

    GameObject* live = make("Live");
    // A live handle, a null one and one that names no object: only the first counts as active. A
    // null array has none.
    const std::uint32_t refs = array({live->handle, 0, 0x7ffff000});
    EXPECT_EQ(frame("CObject::CSingleDimensionReferenceArray::int NumActive()").self(refs).call().result_u32(), 1u);
    EXPECT_EQ(frame("CObject::CSingleDimensionReferenceArray::int NumActive()").self(0).call().result_u32(), 0u);
}

// The copy is an object of its own, marked executorless, and it has a child just as the source
// does. The ASSERT guards the pointer before its fields are read.
TEST_F(CreatureNatives, ExecutorlessCopies) {
    GameObject* o = make("O");
    make("Kid", "Actor", o);
    const std::uint32_t copy =
        frame("CCreature::class CCreature NewExecutorlessCopy()").self(o->handle).call().result_u32();
    GameObject* c = w.object(copy);
    ASSERT_TRUE(c);
    EXPECT_NE(c, o);
    EXPECT_TRUE(c->executorless);
    EXPECT_EQ(c->children.size(), 1u);
}

}  // namespace
