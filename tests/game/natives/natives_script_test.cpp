// The natives as compiled scripts reach them: a behavior on an actor works
// with vector values and moves and turns its actor.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "game/natives/rotation.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

constexpr const char* kMover = R"(class Mover Actor
behavior Go
members
  instance CVector v;
end
state Main
  v.Set(1.0, 2.0, 3.0);
  v += v;
  Move(v);
  RotateZDeg(90.0);
  MoveLocalX(1.0);
  Note(v.Length() * 1000.0);
end
state Turn
  LocalOrientation().RotateYDeg(90.0);
  Note(LocalOrientation().RotationYDeg());
end
state Push
  instance CVector d;
  d.Set(1.0, 2.0, 3.0);
  Shift(LocalPosition(), d);
  Shift(LocalPosition(), d);
end
state PushWorld
  instance CVector d;
  d.Set(1.0, 2.0, 3.0);
  Shift(WorldPosition(), d);
end
state Copy
  instance CVector c;
  instance CVector d;
  d.Set(1.0, 4.0, 0.0);
  c = LocalPosition();
  c += d;
  Note(c.Length());
end
function Shift
  param CVector p;
  param CVector d;
  p += d;
end
)";

struct ScriptedNatives : testing::Test {
    ScriptedNatives() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(float)",
                            [this](const game::NativeContext& c) { notes.push_back(c.arg<float>(0)); });
    }

    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        std::vector<std::string> keys = testkit::registry_signatures();
        keys.push_back("CObject::Note(float)");
        testkit::add_registry_interface(b, keys);
        testkit::add_script_class(b, kMover);
        return {{"Game", b.bytes()}};
    }

    testkit::GameWorld world;
    game::World& w;
    std::vector<float> notes;
};

TEST_F(ScriptedNatives, ABehaviorMovesAndTurnsItsActor) {
    game::GameObject* actor = w.create("Mover", "Actor");
    w.start_brain(w.attach_brain(actor, w.data.find("Class", "Mover"), "Main"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_TRUE(w.missing_natives.empty()) << w.missing_natives.begin()->first;
    // (1, 2, 3) doubled, then one step along the turned X axis, world Y.
    EXPECT_EQ(actor->local.m[9], 2.0f);
    EXPECT_NEAR(actor->local.m[10], 5.0f, 1e-6f);
    EXPECT_EQ(actor->local.m[11], 6.0f);
    EXPECT_NEAR(actor->local.m[1], 1.0f, 1e-6f);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0], 7483.3147f, 1e-2f);
}

// Turning the value LocalOrientation gives turns the actor at once.
TEST_F(ScriptedNatives, ABehaviorTurnsItsActorThroughItsOrientation) {
    game::GameObject* actor = w.create("Turner", "Actor");
    w.start_brain(w.attach_brain(actor, w.data.find("Class", "Mover"), "Turn"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_TRUE(w.missing_natives.empty()) << w.missing_natives.begin()->first;
    EXPECT_NEAR(actor->local.m[2], -1.0f, 1e-6f);
    EXPECT_NEAR(actor->local.m[6], 1.0f, 1e-6f);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0], 90.0f, 1e-4f);
}

// The vector LocalPosition returns is the actor's own slot: "+=" on it, here
// through a parameter that names it, moves the actor at once.
TEST_F(ScriptedNatives, AddingToTheLocalPositionMovesTheActor) {
    game::GameObject* actor = w.create("Pushed", "Actor");
    actor->local.m[9] = 10.0f;
    w.start_brain(w.attach_brain(actor, w.data.find("Class", "Mover"), "Push"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_TRUE(w.missing_natives.empty()) << w.missing_natives.begin()->first;
    EXPECT_EQ(actor->local.m[9], 12.0f);
    EXPECT_EQ(actor->local.m[10], 4.0f);
    EXPECT_EQ(actor->local.m[11], 6.0f);
}

// The world-position slot is only a report: changing it moves nothing.
TEST_F(ScriptedNatives, AddingToTheWorldPositionDoesNotMoveTheActor) {
    game::GameObject* actor = w.create("Reported", "Actor");
    actor->local.m[9] = 10.0f;
    w.start_brain(w.attach_brain(actor, w.data.find("Class", "Mover"), "PushWorld"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_EQ(actor->local.m[9], 10.0f);
    EXPECT_EQ(actor->local.m[10], 0.0f);
    EXPECT_EQ(game::read_vec(w.memory, actor->handle + 112), (std::array<float, 3>{11, 2, 3}));
}

// An instance vector assigned from LocalPosition is a copy: changing it
// leaves the actor where it was.
TEST_F(ScriptedNatives, ACopyOfTheLocalPositionDoesNotMoveTheActor) {
    game::GameObject* actor = w.create("Copied", "Actor");
    actor->local.m[9] = 2.0f;
    w.start_brain(w.attach_brain(actor, w.data.find("Class", "Mover"), "Copy"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_EQ(actor->local.m[9], 2.0f);
    EXPECT_EQ(actor->local.m[10], 0.0f);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], 5.0f);  // (3, 4, 0)
}

}  // namespace
