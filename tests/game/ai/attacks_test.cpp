// Attack resolution: victims, hit lists and hit streams, the connection
// list's cap, the block test's sectors and the packed hit effect.
#include "game/ai/attacks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "game/physics/testers.h"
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
#include "game/particles/particle_system.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"
#include "testkit/script_native_builders.h"
#include "testkit/scoped_env.h"

namespace {

using game::GameObject;
namespace af = game::attack_field;

// Each test gets its own world, with w bound to it, so world must stay declared ahead of w. The
// helpers drive attacks through the script natives by their full signature, and the tests then
// check the answers against the state in game::combat(w) and the record's bytes in w.memory. A
// usual round is record, SetOwner where an owner matters, prepare, then one or more victims.
struct Resolution : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    // The number returned is the record's address in script memory. It is both the base for the
    // af:: field offsets and the key of the record's state in combat(w).attacks.
    std::uint32_t record() { return w.make_instance("CObject::CAttackInfo", 1); }

    // The flags are set by hand here. Objects made as plain "Thing" go without them, and several
    // tests rely on that difference: only fighters keep a hit list, and only they can fail a block
    // test.
    GameObject* fighter(const std::string& name) {
        GameObject* f = w.create(name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->is_actor = true;
        return f;
    }

    // Starts a new attack on the same record. The serial changes, so earlier connections stop
    // counting, while the key stays the same if the owner and method do, so a fighter's hit list
    // still refuses it.
    void prepare(std::uint32_t r) { testkit::ScriptFrame(w, "CObject::CAttackInfo::Prepare()").self(r).call(); }

    // A null victim goes in as handle 0, which the native must answer with false. The frame has a
    // name because the result is read from it after the call.
    bool victim(std::uint32_t r, GameObject* v) {
        testkit::ScriptFrame f(w, "CObject::CAttackInfo::bool AddPotentialVictim(class CActor)");
        f.self(r).arg_u32(0, v ? v->handle : 0).call();
        return f.result_u32() != 0;
    }

    // The count travels as 32 raw bits, so -1 reaches the native as a negative int again. Unlike
    // victim(), this needs a non-null object.
    bool stream_victim(std::uint32_t r, GameObject* v, int n) {
        testkit::ScriptFrame f(w, "CObject::CAttackInfo::bool AddPotentialVictimFromHitStream(class CActor,int)");
        f.self(r).arg_u32(0, v->handle).arg_u32(1, std::uint32_t(n)).call();
        return f.result_u32() != 0;
    }
};

// Two separate guards are at work. A connection, tied to the serial, refuses a second hit within
// one preparation; the hit list, tied to the key, refuses a fighter across preparations. After the
// second prepare the connections no longer match, so the plain object is hit again while the
// fighter is still refused.
TEST_F(Resolution, OneAttackHitsAVictimOnce) {
    const std::uint32_t r = record();
    GameObject* f = fighter("F");
    GameObject* thing = w.create("Thing", "Thing");
    prepare(r);
    EXPECT_FALSE(victim(r, nullptr));
    EXPECT_TRUE(victim(r, f));
    EXPECT_FALSE(victim(r, f)) << "the connection";
    EXPECT_TRUE(victim(r, thing));
    prepare(r);
    EXPECT_FALSE(victim(r, f)) << "the key is in the fighter's hit list";
    EXPECT_TRUE(victim(r, thing)) << "objects keep no hit list";
    // No further prepare is needed. The refused try above made no connection under the current
    // serial, so the hit list entry was the one thing standing in the way.
    testkit::ScriptFrame(w, "CObject::CAttackInfo::ClearHit(class CActor)").self(r).arg_u32(0, f->handle).call();
    EXPECT_TRUE(victim(r, f));
}

// Contacts are tried in order and those that cannot be hit are passed over: one without an owner,
// one on the attacker's own chest, then the foe.
TEST_F(Resolution, ContactsConnectTheFirstVictimTheAttackMayHit) {
    const std::uint32_t r = record();
    GameObject* me = fighter("Me");
    GameObject* foe = fighter("Foe");
    GameObject* fist = w.create_child(me, "Fist", "Actor\\Affector\\Sphere");
    GameObject* chest = w.create_child(me, "Chest", "Actor\\Affector\\Sphere");
    GameObject* body = w.create_child(foe, "Body", "Actor\\Affector\\Sphere");
    testkit::ScriptFrame(w, "CObject::CAttackInfo::SetOwner(class CActor)").self(r).arg_u32(0, me->handle).call();
    prepare(r);
    // The pointer is dereferenced unchecked, which holds because SetOwner and Prepare have already
    // made the state for this record.
    game::AttackState& state = *game::attack_state(w, r);
    // shape is the attacking sphere, affector the one it touched, and owner the object the touched
    // one belongs to. The victim is taken from owner, not from affector.
    const auto contact = [](GameObject* source, GameObject* touched, GameObject* owner, game::Vec3 at) {
        game::Collision c;
        c.shape = source;
        c.affector = touched;
        c.owner = owner;
        c.point = at;
        return c;
    };
    // Each contact has its own point, so the hit point written later tells which of the three was
    // chosen.
    const std::vector<game::Collision> contacts = {contact(fist, nullptr, nullptr, {9, 9, 9}),
                                                   contact(fist, chest, me, {8, 8, 8}), contact(fist, body, foe, {1, 2, 3})};
    // The variable turns on the hit trace for this test's scope. The frame number set next appears
    // in the traced line.
    testkit::ScopedEnv hits("TARNEK_DEBUG_HITS", "1");
    w.frame = 12;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game::connect_contacts(w, r, state, contacts), foe) << "its own owner is skipped";
    // Comparing the whole output also proves that the two skipped contacts leave no line of their
    // own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hit frame 12: Me -> Foe (Fist touched Body)\n");
    // The hit point is three floats, 4 bytes apart, so k = 0, 1, 2 must read 1, 2, 3, the foe's
    // contact point.
    for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(game::read_field<float>(w.memory, r, af::kHitPoint + 4 * k), float(k + 1));
    EXPECT_EQ(game::connect_contacts(w, r, state, contacts), nullptr) << "one attack hits a victim once";
}

// A stream of 3 lets the same fighter be hit three times under one key, where a plain attack would
// allow one. Each round prepares again, so that the connection of the round before does not refuse
// the hit and just the stream's count decides.
TEST_F(Resolution, HitStreamsAcceptTheirCountThenRefuse) {
    const std::uint32_t r = record();
    GameObject* f = fighter("F");
    std::vector<bool> answers;
    for (int i = 0; i < 4; ++i) {
        prepare(r);
        answers.push_back(stream_victim(r, f, 3));
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false}));
}

// One of three hits is used up before the close. Without CloseHitStream the second would be
// accepted, as the test above shows, so the refusal comes from the close alone.
TEST_F(Resolution, ClosedStreamRefusesTheRest) {
    const std::uint32_t r = record();
    GameObject* f = fighter("F");
    prepare(r);
    EXPECT_TRUE(stream_victim(r, f, 3));
    testkit::ScriptFrame(w, "CObject::CAttackInfo::CloseHitStream(dword)").self(r).arg_u32(0, 3).call();
    prepare(r);
    EXPECT_FALSE(stream_victim(r, f, 3));
}

// With a count of -1 a fighter is refused on the very first try, while a plain object, which has
// no hit list, is accepted under the same preparation.
TEST_F(Resolution, NegativeStreamRefusesFightersOnly) {
    const std::uint32_t r = record();
    prepare(r);
    EXPECT_FALSE(stream_victim(r, fighter("F"), -1));
    EXPECT_TRUE(stream_victim(r, w.create("Thing", "Thing"), -1));
}

// The parts 1, 23 and 12, 3 run together to the same digits. The hit list must compare keys part
// by part; a comparison of their texts would take this new attack for an old one and refuse it.
TEST_F(Resolution, KeysThatReadAlikeStillHit) {
    GameObject* f = fighter("F");
    game::combat(w).hit_lists[f].push_back({1, 23, 0, -1});
    const std::uint32_t r = record();
    // The state is filled in directly instead of through Prepare, which would build the key from
    // the owner and method and overwrite the one wanted here.
    game::AttackState& s = game::combat(w).attacks[r];
    s.key = {12, 3, 0, -1};
    s.serial = 999;
    EXPECT_EQ(s.key.text(), game::AttackKey({1, 23, 0, -1}).text());
    EXPECT_TRUE(game::add_potential_victim(w, r, s, f));
}

// The connection list is shared by all records of the world and holds 256 entries. One hit by the
// first record plus 256 by the other make 257, so the first record's entry has to go.
TEST_F(Resolution, The257thConnectionDropsTheOldest) {
    const std::uint32_t first = record();
    // A plain object is used because it has no hit list. With a fighter, the list would refuse the
    // repeated hits and the connections would not pile up.
    GameObject* f = w.create("Thing", "Thing");
    prepare(first);
    EXPECT_TRUE(victim(first, f));
    const std::uint32_t other = record();
    for (int i = 0; i < 256; ++i) {
        prepare(other);
        victim(other, f);
    }
    EXPECT_EQ(game::combat(w).connections.size(), 256u);
    // The first record has not been prepared again, so its serial is unchanged and its connection
    // would still refuse the hit if it were in the list.
    EXPECT_TRUE(victim(first, f)) << "its connection was pushed out";
}

TEST_F(Resolution, ConnectionAnswers) {
    const std::uint32_t r = record();
    GameObject* owner = fighter("Owner");
    GameObject* f = fighter("F");
    testkit::ScriptFrame(w, "CObject::CAttackInfo::SetOwner(class CActor)").self(r).arg_u32(0, owner->handle).call();
    prepare(r);
    // Reads each answer as 32 bits: a bool comes back as 0 or 1, an actor as its handle.
    const auto answer = [&](const char* signature) {
        testkit::ScriptFrame frame(w, std::string("CObject::CAttackInfo::") + signature);
        frame.self(r).call();
        return frame.result_u32();
    };
    EXPECT_EQ(answer("bool AttackConnected()"), 0u);
    victim(r, f);
    EXPECT_EQ(answer("bool AttackConnected()"), 1u);
    EXPECT_EQ(answer("class CActor AttackConnectedVictim()"), f->handle);
    EXPECT_EQ(answer("bool AttackConnectedWithEnemy()"), 1u);
    // The old connection carries the earlier serial, so the record reports no hit again although
    // nothing was removed from the list by hand.
    prepare(r);
    EXPECT_EQ(answer("bool AttackConnected()"), 0u) << "a new serial";
}

// The mask says which sectors the guard covers. With mask 1 an attack along -z is blocked and one
// along +z is not; mask 0 sets no limit, so even the attack from behind is blocked.
TEST_F(Resolution, BlockSectorsAgainstTheDefaultGuard) {
    const std::uint32_t r = record();
    GameObject* owner = fighter("Owner");
    GameObject* defender = fighter("Defender");
    game::combat(w).attacks[r].owner = owner;
    struct Case {
        const char* what;
        game::Vec3 direction;
        std::uint16_t mask;
        bool blocked;
    };
    for (const Case& c : {Case{"from the front", {0, 0, -1}, 1, true}, Case{"from behind", {0, 0, 1}, 1, false},
                          Case{"no sectors", {0, 0, 1}, 0, true}}) {
        // The cases share one record on purpose: the second must clear the flag bit that the first
        // one set, and the third must set it again.
        EXPECT_EQ(game::test_block(w, r, defender, c.direction, c.mask), c.blocked) << c.what;
        std::uint8_t flags;
        std::memcpy(&flags, w.memory.ptr(r + af::kFlags, 1), 1);
        // Bit 0 of the flags byte repeats the returned answer, so scripts can read the result from
        // the record later.
        EXPECT_EQ(flags & 1, c.blocked ? 1 : 0) << c.what;
    }
    EXPECT_TRUE(game::test_block(w, r, w.create("Thing", "Thing"), {0, 0, 1}, 1)) << "a non-fighter blocks";
    // The same direction and mask were blocked in the first case, so the owner's value is what now
    // defeats the guard.
    w.object_values[owner]["UnblockableAttacks"].word = 1;
    EXPECT_FALSE(game::test_block(w, r, defender, {0, 0, -1}, 1));
    // Through the native, handle 0 stands for no defender, and that counts as blocked, like a
    // non-fighter.
    testkit::ScriptFrame f(w, "CObject::CAttackInfo::bool TestForBlock(class CObject)");
    f.self(r).arg_u32(0, 0).call();
    EXPECT_EQ(f.result_u32(), 1u);
}

// The owner's UnblockableAttacks stored in the data (a value child) counts as
// the run-time one does: scripts read both through the one lookup.
TEST(Block, AStoredUnblockableValueOfTheOwnerCounts) {
    // Both actors carry the value and differ only in its number, 1 against 0. The second shows
    // that having the value is not enough: it must be nonzero.
    testkit::SampleData d;
    const auto strong = d.actor("Strong");
    testkit::add_value(d, "UnblockableAttacks", "Value\\BOOL", testkit::int_payload(1), strong);
    const auto plain = d.actor("Plain");
    testkit::add_value(d, "UnblockableAttacks", "Value\\BOOL", testkit::int_payload(0), plain);
    testkit::GameWorld world({{"T", d.bytes()}});
    game::World& w = *world;
    // Objects in the data are reached by package name and index, so the builder's indices are
    // turned into world references first.
    GameObject* root_strong = w.global_object(world.ref("T", strong.index()));
    GameObject* root_plain = w.global_object(world.ref("T", plain.index()));
    ASSERT_TRUE(root_strong && root_plain);
    GameObject* defender = w.create("Defender", "Actor\\Creature\\QRV2Fighter");
    defender->has_fighter_stats = true;
    const struct {
        GameObject* owner;
        bool blocked;
    } cases[] = {{root_strong, false}, {root_plain, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner->name);
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        game::combat(w).attacks[r].owner = c.owner;
        EXPECT_EQ(game::test_block(w, r, defender, {0, 0, -1}, 1), c.blocked) << "an attack from the front";
    }
}

// Power is clamped to 0..50 and spread over 0..255, dropping the fraction. 25 gives 127.5, stored
// as 127, and comes back as 127 * 50 / 255 = 24.90196; 80 is cut to 50 and -3 to 0.
TEST_F(Resolution, PackedPowerIsAByte) {
    struct Case {
        float power;
        std::uint8_t byte;
        float back;
    };
    for (const Case c : {Case{25.0f, 127, 24.90196f}, Case{80.0f, 255, 50.0f}, Case{-3.0f, 0, 0.0f}}) {
        const std::uint32_t r = record();
        std::memcpy(w.memory.ptr(r + af::kPower, 4), &c.power, 4);
        std::vector<std::uint8_t> bytes;
        game::pack_hit_effect(w, r, bytes);
        // The packed form is 42 bytes for a record with small values. Power sits at index 1,
        // behind the version byte.
        ASSERT_EQ(bytes.size(), 1u + 1 + 3 + 36 + 1);
        EXPECT_EQ(bytes[1], c.byte);
        const std::uint32_t back = record();
        game::unpack_hit_effect(w, back, bytes);
        float p;
        std::memcpy(&p, w.memory.ptr(back + af::kPower, 4), 4);
        EXPECT_FLOAT_EQ(p, c.back);
    }
}

// An empty buffer and one whose first byte is a version other than the packed one must both be
// ignored as a whole. Comparing 256 bytes of the record catches a stray write to other fields too.
TEST_F(Resolution, UnpackOfNothingOrAnotherVersionChangesNothing) {
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{2, 9, 9}}) {
        const std::uint32_t r = record();
        std::vector<std::uint8_t> before(w.memory.ptr(r, 256), w.memory.ptr(r, 256) + 256);
        game::unpack_hit_effect(w, r, bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(w.memory.ptr(r, 256), w.memory.ptr(r, 256) + 256), before);
    }
}

TEST_F(Resolution, LargeValuesSqueezeAndReadBack) {
    const std::uint32_t r = record();
    const std::uint32_t effect = 300, types = 0x80000002u;
    std::memcpy(w.memory.ptr(r + af::kEffectType, 4), &effect, 4);
    std::memcpy(w.memory.ptr(r + af::kAttackTypes, 4), &types, 4);
    std::vector<std::uint8_t> bytes;
    game::pack_hit_effect(w, r, bytes);
    // 300 does not fit in one byte, and its low byte would be 44. The 254 marks that a wider form
    // follows, which is how the unpacked value can be 300 again.
    EXPECT_EQ(bytes[2], 254);
    const std::uint32_t back = record();
    game::unpack_hit_effect(w, back, bytes);
    std::uint32_t e, t;
    std::memcpy(&e, w.memory.ptr(back + af::kEffectType, 4), 4);
    std::memcpy(&t, w.memory.ptr(back + af::kAttackTypes, 4), 4);
    EXPECT_EQ(e, effect);
    EXPECT_EQ(t, types);
    // A cut buffer reads zeros where its bytes ran out.
    bytes.resize(6);
    // The same record is unpacked into again and still holds 0x80000002 from the full buffer, so
    // reading 0 shows that the missing field is overwritten, not left alone.
    game::unpack_hit_effect(w, back, bytes);
    std::memcpy(&t, w.memory.ptr(back + af::kAttackTypes, 4), 4);
    EXPECT_EQ(t, 0u);
}

}  // namespace

namespace {

struct Sparks : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    // A fighter whose spark effect carries a light.
    GameObject* fighter() {
        GameObject* f = w.create("F", "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        // The spark is made from this child of the fighter; a fighter without one gets no spark,
        // as NoEffectNoSpark checks.
        GameObject* effect = w.create_child(f, "Spark", "SparkEffect");
        effect->shape = 1;
        w.create_child(effect, "Glow", "Light");
        return f;
    }
};

// The light comes on somewhere above 2.5 and by 3.0. At 0.5 the spark object is still made, but
// with a count of 0 and a dimmed intensity of 0.75.
TEST_F(Sparks, StrengthSetsCountIntensityAndTheLight) {
    struct Case {
        float strength;
        std::int32_t count;
        float intensity;
        bool light;
    };
    for (const Case c : {Case{2.5f, 21, 1.0f, false}, Case{3.0f, 23, 1.0f, true}, Case{0.5f, 0, 0.75f, false}}) {
        GameObject* f = fighter();
        const game::Vec3 at{1, 2, 3};
        GameObject* spark = game::spawn_hit_spark(w, *f, at, nullptr, 0, c.strength);
        ASSERT_NE(spark, nullptr);
        // Elements 9 to 11 of the matrix are the position, so m[9] is the x of the requested
        // point.
        EXPECT_EQ(spark->local.m[9], 1.0f);
        // The cases share one world and its sparks add up, so the newest record is the one to
        // check.
        const auto& record = w.particles->sparks.back();
        EXPECT_EQ(record.object, spark);
        EXPECT_EQ(record.count, c.count) << c.strength;
        EXPECT_FLOAT_EQ(record.intensity, c.intensity) << c.strength;
        EXPECT_EQ(record.light != nullptr, c.light) << c.strength;
        EXPECT_EQ(record.next_step, -1.0f);
        if (c.light) {
            const auto& state = w.particles->light_states.at(record.light);
            EXPECT_EQ(state.color, (std::array<float, 3>{1.0f, 0.7f, 0.3f}));
            EXPECT_EQ(state.intensity_given, 1);
        }
    }
}

// The order of the types matters: 4 runs first and adds nothing, so the last spark after the loop
// is the one from type 2.
TEST_F(Sparks, EffectTypeFourSpawnsNothingTwoSpawnsUnoriented) {
    GameObject* f = fighter();
    for (std::uint32_t type : {4u, 2u}) {
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        std::memcpy(w.memory.ptr(r + af::kEffectType, 4), &type, 4);
        game::write_vec(w.memory, r + af::kEffectDirection, {0, 0, 2});
        const std::size_t before = w.particles->sparks.size();
        testkit::ScriptFrame(w, "CQRV2Fighter::NewGetHitEffect(class CAttackInfo)").self(f->handle).arg_u32(0, r).call();
        EXPECT_EQ(w.particles->sparks.size(), before + (type == 2 ? 1 : 0)) << type;
    }
    // The record gives an effect direction, yet the first element of the rotation is still 1, as
    // in an unturned matrix.
    EXPECT_EQ(w.particles->sparks.back().object->local.m[0], 1.0f);
    EXPECT_EQ(w.particles->sparks.back().count, 19);
}

TEST_F(Sparks, NoEffectNoSpark) {
    GameObject* f = w.create("Bare", "Actor\\Creature\\QRV2Fighter");
    testkit::ScriptFrame s(w, "CQRV2Fighter::NewGetHitSpark(class CVector,class CVector)");
    s.self(f->handle).arg_vec(0, 0, 0, 0).arg_vec(1, 0, 0, 1).call();
    EXPECT_EQ(s.result_u32(), 0u);
}

// A prepared attack asks its collision tester: the first touched owner that
// may be hit is the victim, and the touch point becomes the hit point.
struct ConnectedAttack : testing::Test {
    // Members are initialised in the order they are declared, and the ones below need this scene:
    // the fighters are built in it, and the spheres are then hung on the fighters. Moving a line
    // up would use an object before it exists.
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    GameObject* a = fighter("A", {0, 0, 0});
    GameObject* b = fighter("B", {3, 0, 0});
    // Along x the fist covers 0 to 2. The body hangs on B at x = 3 with radius 1.5 and covers 1.5
    // to 4.5, so the two overlap between 1.5 and 2.
    GameObject* fist = scene.sphere("Fist", {1, 0, 0}, 1, 0, 1, a);
    GameObject* body = scene.sphere("Body", {0, 0, 0}, 1.5f, 0, 2, b);
    std::uint32_t record = w.make_instance("CObject::CAttackInfo", 1);
    // The address of this block serves as the tester's id; find_or_create_tester looks the tester
    // up by it.
    std::uint32_t tester = w.memory.alloc(16, 8);

    GameObject* fighter(const std::string& name, const game::Vec3& at) {
        GameObject* f = scene.actor(name, nullptr, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        testkit::PhysicsScene::move(f, at);
        return f;
    }

    ConnectedAttack() {
        // The attacker's own body covers -1.5 to 1.5 and so overlaps the fist, and it is in the
        // same group as the foe's body. Only the rule against hitting oneself keeps it from being
        // the victim.
        scene.sphere("Own Body", {0, 0, 0}, 1.5f, 0, 2, a);
        game::Tester& t = game::find_or_create_tester(w, tester);
        // The two bodies are in group 2 and the fist is in group 1, so the filter keeps the fist
        // itself out of the candidates.
        t.group_filter = 2;
        t.sources = {fist};
        // The owner has to be set before Prepare, which builds the attack's key from it.
        testkit::ScriptFrame(w, "CObject::CAttackInfo::SetOwner(class CActor)").self(record).arg_u32(0, a->handle).call();
        testkit::ScriptFrame(w, "CObject::CAttackInfo::Prepare()").self(record).call();
    }

    std::uint32_t test(std::uint32_t id) {
        testkit::ScriptFrame f(w, "CObject::CAttackInfo::class CActor TestForConnectedAttack(class CCollisionTester)");
        f.self(record).arg_u32(0, id).call();
        return f.result_u32();
    }
};

TEST_F(ConnectedAttack, TheTouchedOwnerIsHitOnceAtTheTouchPoint) {
    EXPECT_EQ(test(tester), b->handle) << "the attacker's own body is skipped";
    float hit[3];
    std::memcpy(hit, w.memory.ptr(game::field_address(record, af::kHitPoint), 12), 12);
    EXPECT_GE(hit[0], 1.5f) << "where fist and body overlap";
    EXPECT_LE(hit[0], 2.0f);
    EXPECT_EQ(test(tester), 0u) << "already connected";
    // An id without a tester answers 0, the same as no hit, so a script cannot tell the two apart
    // by the result.
    EXPECT_EQ(test(tester + 64), 0u) << "no such tester";
    EXPECT_EQ(test(0), 0u);
}

TEST_F(ConnectedAttack, NothingTouchedNothingConnects) {
    // Moving B takes its body along, well out of the fist's reach.
    testkit::PhysicsScene::move(b, {30, 0, 0});
    EXPECT_EQ(test(tester), 0u);
    // The attacker's own body still overlaps the fist here, so an empty list means that it is left
    // out when contacts are gathered, not just when a victim is picked.
    EXPECT_TRUE(game::find_tester(w, tester)->collisions.empty());
}

}  // namespace
