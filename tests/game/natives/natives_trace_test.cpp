// The lines the send, event and position switches print. The send and event
// switches are read once per process, so those runs happen in a child; the
// position switch is read at every call.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/scoped_env.h"
#include "testkit/game_scripts.h"
#include "testkit/script_native_builders.h"

namespace {

using game::GameObject;
using testkit::ScriptFrame;

// Sends "HitEvent" (INT1 7, INT3 -2, Object1 the attacker) to Target under
// Arena, "Miss" to a parentless Loner, and sends nothing for an event of
// handle 0 or to a missing target.
TEST(SendTraceChild, DISABLED_Run) {
    testkit::GameWorld world;
    game::World& w = *world;
    testkit::ScriptValues v(w);
    GameObject* arena = w.create_child(nullptr, "Arena", "Actor");
    GameObject* target = w.create_child(arena, "Target", "Actor");
    GameObject* attacker = w.create_child(nullptr, "Attacker", "Actor");
    GameObject* loner = w.create_child(nullptr, "Loner", "Actor");
    w.frame = 12;

    const std::uint32_t hit = v.event("HitEvent");
    ScriptFrame(w, "CGenericEvent::SetINT1(int)").self(hit).arg_u32(0, 7).call();
    ScriptFrame(w, "CGenericEvent::SetINT3(int)").self(hit).arg_u32(0, std::uint32_t(-2)).call();
    ScriptFrame(w, "CGenericEvent::SetObject1(class CReferenceTarget)").self(hit).arg_u32(0, attacker->handle).call();
    const std::uint32_t miss = v.event("Miss");
    for (const auto& [event, to] : {std::pair{hit, target}, std::pair{miss, loner}, std::pair{0u, target},
                                    std::pair{hit, static_cast<GameObject*>(nullptr)}})
        ScriptFrame(w, "CEvent::SendToNow(class CObject)").self(event).arg_u32(0, to ? to->handle : 0).call();
}

std::string sends(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_DEBUG_SENDS " + environment, "SendTraceChild");
}

TEST(SendTrace, OneLinePerDeliveredSendMatchingTheFilter) {
    const std::string hit = "[send 12] HitEvent -> Arena/Target INT1 7 -> 7 INT3 -2 objects Attacker -\n";
    const std::string miss = "[send 12] Miss -> -/Loner INT1 0 -> 0 INT3 0 objects - -\n";
    EXPECT_EQ(sends(""), "");
    EXPECT_EQ(sends("TARNEK_DEBUG_SENDS="), hit + miss);
    EXPECT_EQ(sends("TARNEK_DEBUG_SENDS=Event"), hit);
    EXPECT_EQ(sends("TARNEK_DEBUG_SENDS=event"), "");
}

// IsHandle on a named event, an unnamed one and none, against a text and
// against handle 0.
TEST(EventTraceChild, DISABLED_Run) {
    testkit::GameWorld world;
    game::World& w = *world;
    testkit::ScriptValues v(w);
    const std::uint32_t named = v.event("Jump");
    for (const auto& [event, handle] : {std::pair{named, v.text("Jump")}, std::pair{named, v.text("Land")},
                                        std::pair{named, 0u}, std::pair{v.event(""), v.text("Jump")},
                                        std::pair{0u, v.text("Land")}})
        ScriptFrame(w, "CGenericEvent::bool IsHandle(class CNamedHandle)").self(event).arg_u32(0, handle).call();
}

TEST(EventTrace, OneLinePerIsHandle) {
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_DEBUG_EVENTS", "EventTraceChild"), "");
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_EVENTS=", "EventTraceChild"),
              "[event] IsHandle Jump == Jump\n"
              "[event] IsHandle Jump == Land\n"
              "[event] IsHandle Jump == -\n"
              "[event] IsHandle - == Jump\n"
              "[event] IsHandle - == Land\n");
}

// WorldPosition names the asking brain's object, or "?" without a brain;
// the switch is looked at on every call.
TEST(PositionTrace, OneLinePerWorldPositionWhileSet) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* parent = w.create_child(nullptr, "Base", "Actor");
    parent->local.m[9] = 1.5f;
    GameObject* child = w.create_child(parent, "Arm", "Actor");
    child->local.m[10] = -2.0f;
    child->local.m[11] = 0.04f;
    auto ask = [&] {
        return ScriptFrame(w, "CActor::class CVector WorldPosition()").self(child->handle).call().result_u32();
    };
    std::uint32_t slot = 0;
    {
        testkit::ScopedEnv off("TARNEK_DEBUG_POS", std::nullopt);
        testing::internal::CaptureStderr();
        slot = ask();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    testkit::ScopedEnv on("TARNEK_DEBUG_POS", "1");
    testing::internal::CaptureStderr();
    ask();
    ScriptFrame(w, "CActor::class CVector WorldPosition()").self(0).call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WorldPosition of Arm (asked by ?) = (1.5 -2.0 0.0) block " + std::to_string(slot) + "\n");
    EXPECT_EQ(slot, child->handle + 112);
}

}  // namespace
