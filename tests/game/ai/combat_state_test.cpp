// The attack record in script memory: its defaults at the shared offsets,
// preparation with serials and keys, and the natives that fill it.
#include "game/physics/combat_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
#include "testkit/fake_ports.h"
#include "testkit/expect.h"
#include "testkit/game_scripts.h"
#include "vm/memory.h"

namespace {

using game::GameObject;

// The tests read the record at plain numeric offsets, so a field that moves in the shared layout
// shows up as a failure here. Natives are called through the two helpers when they take no
// arguments and through a ScriptFrame otherwise, while serials and keys, which live outside script
// memory, are checked in game::combat(w).
struct Attacks : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    // T must have the size of the stored field: the flags at 196 are one byte, the other fields
    // read here four. Copying the bytes avoids any demand on alignment.
    template <class T>
    T at(std::uint32_t record, std::uint32_t offset) {
        T v;
        std::memcpy(&v, w.memory.ptr(record + offset, sizeof(T)), sizeof(T));
        return v;
    }

    void call(const std::string& signature, std::uint32_t record) {
        testkit::ScriptFrame(w, "CObject::CAttackInfo::" + signature).self(record).call();
    }

    // The signature includes the return type, as in "bool IsMelee()", because the native is looked
    // up by the whole text.
    std::uint32_t result_u32(const std::string& signature, std::uint32_t record) {
        testkit::ScriptFrame f(w, "CObject::CAttackInfo::" + signature);
        f.self(record).call();
        return f.result_u32();
    }
};

TEST_F(Attacks, FreshRecordHoldsTheDefaults) {
    const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
    EXPECT_EQ(at<std::uint32_t>(r, 68), 2u);
    EXPECT_EQ(at<std::uint32_t>(r, 72), 1u);
    EXPECT_EQ(at<std::uint32_t>(r, 76), 2u);
    EXPECT_EQ(at<float>(r, 116), -99999.0f);
    EXPECT_EQ(at<float>(r, 120), 1.0f);
    EXPECT_EQ(at<float>(r, 108), 0.2f);
    EXPECT_EQ(at<std::uint8_t>(r, 196), 0u);
    EXPECT_EQ(at<std::uint32_t>(r, 192), 0u);
}

TEST_F(Attacks, DefaultsOutsideMemoryNameTheFirstField) {
    w.make_instance("CObject::CAttackInfo", 1);
    // The 4-byte field at offset 192 would cover top - 3 to top, so its last byte, at 195, is the
    // first one outside. The error names that address, though the fields at lower offsets would
    // still fit.
    const std::uint32_t top = w.memory.top();
    testkit::expect_error<vm::MemoryError>([&] { w.reset_attack_info(top - 195); },
                                           "vm: bad address " + std::to_string(top - 195 + 195));
    // The sum must be made in 64 bits: 0xFFFFFFF0 + 192 is 0x1000000B0, while in 32 bits it would
    // wrap to 0xB0 and point into low memory.
    testkit::expect_error<vm::MemoryError>([&] { w.reset_attack_info(0xFFFFFFF0u); },
                                           "vm: bad address " + std::to_string(0xFFFFFFF0ull + 192));
}

TEST_F(Attacks, PrepareRenewsTheSerialAndKeepsTheKey) {
    const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
    // Sets a flag bit beforehand, so that the zero after Prepare shows a real clearing.
    call("SetMelee()", r);
    call("Prepare()", r);
    // This has to be a copy. The next Prepare changes the state in place, and a reference would
    // compare the new serial with itself.
    const game::AttackState first = game::combat(w).attacks.at(r);
    EXPECT_EQ(at<std::uint8_t>(r, 196), 0u) << "flags cleared";
    call("Prepare()", r);
    const game::AttackState& second = game::combat(w).attacks.at(r);
    EXPECT_EQ(second.serial, first.serial + 1);
    EXPECT_EQ(second.key, first.key);
    EXPECT_EQ(second.key.text(), "00") << "no method, no owner";

    GameObject* owner = w.create("Owner", "Thing");
    testkit::ScriptFrame(w, "CObject::CAttackInfo::SetOwner(class CActor)").self(r).arg_u32(0, owner->handle).call();
    EXPECT_EQ(game::combat(w).attacks.at(r).key.text(), "00") << "the key waits for the next preparation";
    testkit::ScriptFrame(w, "CObject::CAttackInfo::Prepare(dword)").self(r).arg_u32(0, 5).call();
    // The text joins the parts without separators: method 0, the owner's handle, then the 5 given
    // to Prepare.
    EXPECT_EQ(game::combat(w).attacks.at(r).key.text(), "0" + std::to_string(owner->handle) + "5");
}

// 1, 23 and 12, 3 give the same text, so the text is no proof that two keys are equal; code that
// looks for a key must use ==.
TEST_F(Attacks, KeysCompareByTheirParts) {
    const game::AttackKey a{1, 23, 0, -1}, b{12, 3, 0, -1};
    EXPECT_EQ(a.text(), b.text());
    EXPECT_FALSE(a == b);
}

// A question about a record that was never prepared must not add an entry to the attacks map, so
// the lookup has to be one that does not insert.
TEST_F(Attacks, OwnerWithoutStateIsZeroAndMakesNone) {
    const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
    EXPECT_EQ(result_u32("class CActor Owner()", r), 0u);
    EXPECT_EQ(game::combat(w).attacks.count(r), 0u);
}

// The limit itself is not light: 14.9 gives types 6, which is the default 2 plus the bit 4, and
// 15.0 keeps 2. The power goes into both 92 and 96, and the second argument into 104.
TEST_F(Attacks, SimpleAttackLightBelowFifteen) {
    struct Case {
        float power;
        std::uint32_t types;
    };
    for (const Case c : {Case{14.9f, 6}, Case{15.0f, 2}}) {
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        testkit::ScriptFrame(w, "CObject::CAttackInfo::StartSimpleAttack(float,float)")
            .self(r).arg_f32(0, c.power).arg_f32(1, 3.0f).call();
        EXPECT_EQ(at<std::uint32_t>(r, 76), c.types) << c.power;
        EXPECT_EQ(at<float>(r, 92), c.power);
        EXPECT_EQ(at<float>(r, 96), c.power);
        EXPECT_EQ(at<float>(r, 104), 3.0f);
    }
}

// The type bit alone is not enough for IsNoReplicate, which also wants a nonzero role;
// IsAttackTypeNoReplicate looks at the bit only.
TEST_F(Attacks, NoReplicateNeedsANetworkRole) {
    const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
    call("AddAttackTypeNoReplicate()", r);
    EXPECT_EQ(result_u32("bool IsAttackTypeNoReplicate()", r), 1u);
    EXPECT_EQ(result_u32("bool IsNoReplicate()", r), 0u);
    testkit::replay_record(w).role = 1;
    EXPECT_EQ(result_u32("bool IsNoReplicate()", r), 1u);
    call("ClearAttackType()", r);
    // Clearing removes every type, including the standard one that a fresh record starts with.
    EXPECT_EQ(result_u32("bool IsAttackTypeStandard()", r), 0u);
}

TEST_F(Attacks, FlagNativesSetAndAnswerTheirBits) {
    struct Case {
        const char* name;
        std::uint8_t bit;
    };
    // Each case takes a fresh record, so comparing the whole byte also shows that a setter touches
    // no bit but its own.
    for (const Case c : {Case{"Melee", 8}, Case{"Super", 4}, Case{"ForceComboHit", 32}}) {
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        EXPECT_EQ(result_u32(std::string("bool Is") + c.name + "()", r), 0u);
        call(std::string("Set") + c.name + "()", r);
        EXPECT_EQ(at<std::uint8_t>(r, 196), c.bit);
        EXPECT_EQ(result_u32(std::string("bool Is") + c.name + "()", r), 1u);
    }
}

// Both results fit atan2(z, x) / 2pi + 0.5: along x the angle is 0 and gives 0.5, along z it is a
// quarter turn and gives 0.75.
TEST_F(Attacks, AttackOrientationIsAFractionOfATurn) {
    struct Case {
        float x, z, turn;
    };
    for (const Case c : {Case{1, 0, 0.5f}, Case{0, 1, 0.75f}}) {
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        game::write_vec(w.memory, r + 172, {c.x, 0.0f, c.z});
        testkit::ScriptFrame f(w, "CObject::CAttackInfo::float AttackOrientation()");
        f.self(r).call();
        EXPECT_FLOAT_EQ(f.result_f32(), c.turn);
    }
}

TEST_F(Attacks, HorizontalMomentumStaysHorizontalInATiltedFrame) {
    GameObject* frame = w.create("Frame", "Actor");
    frame->is_actor = true;
    // Turned about x: local y leans into z and local z rises.
    const float s = 0.6f, co = 0.8f;
    // The first three triples are the frame's axes and the last is its position. Local (0, 0, 1)
    // therefore becomes (0, -0.6, 0.8) in the world.
    frame->local.m = {1, 0, 0, 0, co, s, 0, -s, co, 0, 0, 0};
    struct Case {
        const char* setup;
        std::uint32_t field;
        float y;
    };
    // The momentum at 160 loses its vertical part, so y is 0 instead of -0.6, and z stays 0.8
    // without being stretched back to full length. The reel direction at 172 keeps the tilt.
    for (const Case c : {Case{"SetupTransferedMomentum", 160, 0.0f}, Case{"SetupReelDirection", 172, -s}}) {
        const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
        testkit::ScriptFrame(w, std::string("CObject::CAttackInfo::") + c.setup + "(class CActor,float,float,float)")
            .self(r).arg_u32(0, frame->handle).arg_f32(1, 0).arg_f32(2, 0).arg_f32(3, 1).call();
        const game::Vec3 v = game::read_vec(w.memory, r + c.field);
        EXPECT_FLOAT_EQ(v[1], c.y) << c.setup;
        EXPECT_FLOAT_EQ(v[2], co) << c.setup;
    }
}

}  // namespace
