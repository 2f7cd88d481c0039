// Fighter-state natives of the combat group: damping, invulnerability,
// the orientation block and the remaining flag bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/world/brain.h"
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
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;

// Tests script-callable fighter functions by running them through testkit::ScriptFrame, keyed by
// their full signature, and reading the effect back. A call names its object by handle and takes
// its arguments by slot; the effect shows up in the object's fields, in the frame's 32-bit result
// or in bytes of script memory. The fixture gives each test its own world, while air_state_of
// builds a separate one around a scripted brain. A self of 0 stands for a missing object, and the
// cases that pass it expect 0 back.
struct CombatNatives : testing::Test {
    testkit::GameWorld world;
    // Declared after world, since members are initialized in order and this reference is taken
    // from it.
    game::World& w = *world;

    GameObject* fighter() {
        GameObject* f = w.create("F", "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        return f;
    }

    void with_float(GameObject* f, const std::string& native, float k) {
        // The signature is composed from the bare name, so this reaches only natives that take one
        // float and return nothing.
        testkit::ScriptFrame(w, "CQRV2Fighter::" + native + "(float)").self(f->handle).arg_f32(0, k).call();
    }
};

TEST_F(CombatNatives, GroupRegisters161Signatures) {
    // Emptied first so that the size below counts this group alone and not anything registered
    // earlier.
    w.natives.clear();
    game::register_combat_natives(w);
    EXPECT_EQ(w.natives.size(), 161u);
    for (const char* name : {"CScene::class CCollisionTester NewCollisionTester()",
                             "CObject::CAttackInfo::class CActor TestForConnectedAttack(class CCollisionTester)"})
        EXPECT_EQ(w.natives.count(name), 1u) << name;
}

TEST_F(CombatNatives, Damping) {
    struct Case {
        const char* native;
        game::Vec3 before;
        float k;
        game::Vec3 after;
    };
    // The directional dampers scale by 1 - k * speed, floored at 0: horizontal speed 5 at 0.1
    // keeps half, speed 10 keeps nothing, and 20 downward would give -1 but stops at 0. The other
    // axes stay as they were, as does motion against a one-way damper's direction. DampenMomentum
    // instead takes k off the length: 5 becomes 4, which turns (3, 0, 4) into (2.4, 0, 3.2).
    const Case cases[] = {
        {"DampenHorizontalMomentum", {3, 7, 4}, 0.1f, {1.5f, 7, 2}},
        {"DampenHorizontalMomentum", {6, 7, 8}, 0.1f, {0, 7, 0}},
        {"DampenDownwardMomentum", {0, 5, 0}, 0.1f, {0, 5, 0}},
        {"DampenDownwardMomentum", {0, -5, 0}, 0.1f, {0, -2.5f, 0}},
        {"DampenUpwardMomentum", {0, -5, 0}, 0.1f, {0, -5, 0}},
        {"DampenVerticalMomentum", {1, -20, 1}, 0.1f, {1, 0, 1}},
        {"DampenMomentum", {3, 0, 4}, 1.0f, {2.4f, 0, 3.2f}},
        {"DampenMomentum", {3, 0, 4}, 5.0f, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case gets a new fighter. They share the name F, but calls go by handle, so earlier
        // ones do not interfere.
        GameObject* f = fighter();
        f->momentum = c.before;
        with_float(f, c.native, c.k);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(f->momentum[i], c.after[i]) << c.native << " " << i;
    }
}

TEST_F(CombatNatives, InvulnerabilityNeverCountsBelowZero) {
    GameObject* f = fighter();
    testkit::ScriptFrame(w, "CQRV2Fighter::SetInvulnerabilityFramesRemaining(int)").self(f->handle).arg_u32(0, 3).call();
    // The int travels as raw 32 bits, so -10 is passed as its two's complement. 3 - 10 would be -7
    // and is held at 0.
    testkit::ScriptFrame(w, "CQRV2Fighter::IncrementInvulnerabilityFramesRemaining(int)")
        .self(f->handle).arg_u32(0, std::uint32_t(-10)).call();
    EXPECT_EQ(f->invulnerable_frames, 0);
    testkit::ScriptFrame is(w, "CQRV2Fighter::bool IsInvulnerable()");
    is.self(f->handle).call();
    EXPECT_EQ(is.result_u32(), 0u);
}

TEST_F(CombatNatives, WorldOrientationReusesItsBlock) {
    GameObject* f = fighter();
    const auto call = [&] {
        testkit::ScriptFrame c(w, "CActor::class CCoordinateSystem WorldOrientation()");
        c.self(f->handle).call();
        return c.result_u32();
    };
    const std::uint32_t a = call();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(call(), a);
    float rows[9];
    // 36 bytes are nine floats, three rows of three. Elements 0, 4 and 8 are the diagonal, which
    // is 1 for an actor that has not been turned.
    std::memcpy(rows, w.memory.ptr(a, 36), 36);
    EXPECT_EQ(rows[0], 1.0f);
    EXPECT_EQ(rows[4], 1.0f);
    EXPECT_EQ(rows[8], 1.0f);
}

TEST_F(CombatNatives, NoEvadeAndNoCounterBits) {
    const std::uint32_t r = w.make_instance("CObject::CAttackInfo", 1);
    testkit::ScriptFrame(w, "CObject::CAttackInfo::SetNoEvade()").self(r).call();
    testkit::ScriptFrame(w, "CObject::CAttackInfo::SetNoCounter()").self(r).call();
    std::uint8_t flags;
    // Both setters work on the byte at offset 196 of the instance. 0x90 is 0x80 | 0x10, so the
    // second call must add its bit without clearing the first, and no other bit may be set.
    std::memcpy(&flags, w.memory.ptr(r + 196, 1), 1);
    EXPECT_EQ(flags, 0x90);
}

TEST_F(CombatNatives, AnimationCapturesAndTheEmptyAnimation) {
    GameObject* o = w.create("C", "Actor\\Creature");
    // The two times differ so the checks can tell which was copied: the initial capture takes the
    // prelude's 0.25, the final capture takes 0.5 although the prelude is still running.
    o->anim_sequence = 3;
    o->anim_time = 0.5f;
    o->anim_prelude = true;
    o->anim_prelude_time = 0.25f;
    testkit::ScriptFrame(w, "CCreature::AnimCaptureAsInitial()").self(o->handle).call();
    EXPECT_EQ(o->blend_from_sequence, 3);
    EXPECT_EQ(o->blend_from_time, 0.25f) << "the prelude's time while one runs";
    testkit::ScriptFrame(w, "CCreature::AnimCaptureAsFinal()").self(o->handle).call();
    EXPECT_EQ(o->blend_to_sequence, 3);
    EXPECT_EQ(o->blend_to_time, 0.5f);
    const std::uint32_t activations = o->anim_activations;
    testkit::ScriptFrame(w, "CCreature::AnimActivateEmpty()").self(o->handle).call();
    EXPECT_EQ(o->anim_activations, activations + 1);
    EXPECT_TRUE(o->anim_blending);
    EXPECT_FALSE(o->anim_prelude);
    EXPECT_EQ(o->anim_time, 0.0f);
}

TEST_F(CombatNatives, StateAlterableUnlessRecordedStatesDriveIt) {
    GameObject* f = fighter();
    const auto alterable = [&](std::uint32_t self) {
        testkit::ScriptFrame c(w, "CObject::bool IsStateAlterable()");
        c.self(self).call();
        return c.result_u32();
    };
    EXPECT_EQ(alterable(f->handle), 1u);
    // Membership in the recorded set is the only thing changed between the two calls, so it alone
    // turns the answer from 1 to 0.
    testkit::replay_record(w).recorded.insert(f);
    EXPECT_EQ(alterable(f->handle), 0u);
    EXPECT_EQ(alterable(0), 0u) << "missing self: the zero result";
}

TEST_F(CombatNatives, AirStateNeedsABrain) {
    GameObject* f = fighter();
    for (std::uint32_t self : {f->handle, 0u}) {
        testkit::ScriptFrame c(w, "CQRV2Fighter::bool IsAirState()");
        c.self(self).call();
        EXPECT_EQ(c.result_u32(), 0u);
    }
}

// A fighter whose brain waits in the state it entered.
std::uint32_t air_state_of(const char* entry) {
    testkit::SampleData d;
    testkit::add_registry_interface(d.builder());
    testkit::add_script_class(
        d.builder(),
        "class Flyer QRV2Fighter\nbehavior Fly\nstate Air\n  while (1) {\n    exEndFrame();\n  }\nend\n"
        "state Main\n  while (1) {\n    exEndFrame();\n  }\nend\n");
    d.fighter("Bot", {});
    testkit::GameWorld world({{"Game", d.bytes()}});
    game::World& w = *world;
    w.instantiate_file("Game");
    game::GameObject* bot = w.copy_tree(*w.fighters()[0], true);
    game::Brain* brain = w.attach_brain(bot, w.data.find("Class", "Flyer"), entry);
    EXPECT_TRUE(brain);
    // 2 matches neither expected answer, so a brain that fails to attach cannot pass as a real 0.
    // ASSERT_TRUE is no option here, because it needs a function that returns void.
    if (!brain) return 2;
    w.start_brain(brain);
    EXPECT_TRUE(w.script_errors.empty());
    testkit::ScriptFrame f(w, "CQRV2Fighter::bool IsAirState()");
    f.self(bot->handle).call();
    return f.result_u32();
}

TEST(AirState, TheStateTheBrainIsIn) {
    EXPECT_EQ(air_state_of("Air"), 1u);
    EXPECT_EQ(air_state_of("Main"), 0u);
}

}  // namespace
