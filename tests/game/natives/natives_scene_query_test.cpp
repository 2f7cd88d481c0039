// The core group's scene, session and creature queries and the actor
// placement, image and render natives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
#include "script_natives_fixture.h"
#include "testkit/fake_ports.h"
#include "testkit/expect.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using script_natives_test::ScriptNatives;

// Fixture for natives that read the state of the world. Tests set world fields directly, then ask
// through the native, so a result shows how the native reads that state.
struct SceneNatives : ScriptNatives {
    // Calls a native with at most one argument. The argument is written only if the signature has
    // parameters, so one helper serves both kinds. A null self becomes handle 0. The result word
    // is read even for natives that return nothing, and the idle-native test makes use of that.
    std::uint32_t call(const char* key, const GameObject* self, std::uint32_t arg = 0) {
        testkit::ScriptFrame f = frame(key);
        f.self(self ? self->handle : 0);
        if (!f.params().empty()) f.arg_u32(0, arg);
        return f.call().result_u32();
    }
    float call_f(const char* key, const GameObject* self) {
        return frame(key).self(self ? self->handle : 0).call().result_f32();
    }
    // Writes the position straight into elements 9 to 11 of the local matrix, past the nine
    // orientation values, without going through a placement native. The position is relative to
    // the parent, if there is one.
    GameObject* at(const std::string& name, float x, float y, float z, GameObject* parent = nullptr,
                   const std::string& path = "Actor") {
        GameObject* o = make(name, parent, path);
        o->local.m[9] = x;
        o->local.m[10] = y;
        o->local.m[11] = z;
        return o;
    }
    // Adds a session and makes it the current one. A later call replaces the current session but
    // keeps the earlier one in the list, which the environment test needs to have two sessions at
    // once.
    std::shared_ptr<game::SessionState> start_session(const std::string& name) {
        auto s = std::make_shared<game::SessionState>();
        s->root = make(name, nullptr, "Session");
        w.sessions.push_back(s);
        w.current_session = s;
        return s;
    }
};

TEST_F(SceneNatives, RolesOfTheWorld) {
    GameObject* creature = make("C", nullptr, "Actor\\Creature");
    // Role 0 is both single player and server, role 1 is server only, and role 2 is neither and
    // simulates with low authority. Replaying, in the second row, takes away local control and
    // changes nothing else.
    const struct {
        std::uint8_t role;
        bool replaying;
        std::uint32_t single, server, local, low;
    } cases[] = {
        {0, false, 1, 1, 1, 0},
        {0, true, 1, 1, 0, 0},
        {1, false, 0, 1, 1, 0},
        {2, false, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        testkit::replay_record(w).role = c.role;
        testkit::replay_record(w).current_control = !c.replaying;
        SCOPED_TRACE(int(c.role));
        EXPECT_EQ(call("CSession::bool IsSinglePlayer()", nullptr), c.single);
        EXPECT_EQ(call("CSession::bool IsServer()", nullptr), c.server);
        EXPECT_EQ(call("CActor::bool IsServer()", creature), c.server);
        EXPECT_EQ(call("CCreature::bool IsLocallyControlled()", creature), c.local);
        EXPECT_EQ(call("CCreature::bool IsLowAuthoritySimulation()", creature), c.low);
        // With no creature the answer follows the role alone.
        EXPECT_EQ(call("CCreature::bool IsLowAuthoritySimulation()", nullptr), c.low);
    }
    // The loop has left role 2 in place, where the creature was low authority. Being in the
    // locally controlled set overrides that.
    testkit::replay_record(w).locally_controlled.insert(creature);
    EXPECT_EQ(call("CCreature::bool IsLowAuthoritySimulation()", creature), 0u);
    call("CCreature::SetInstanceNumber(int)", creature, 4);
    EXPECT_EQ(testkit::replay_record(w).instance_numbers.at(creature), 4);
    call("CCreature::SetInstanceNumber(int)", creature, std::uint32_t(-5));
    EXPECT_EQ(testkit::replay_record(w).instance_numbers.at(creature), -5) << "instance numbers are signed";
}

TEST_F(SceneNatives, SceneAndSession) {
    GameObject* a = make("A");
    // The scene is found without an actor as well: self 0 must give the same handle.
    const std::uint32_t scene = call("CActor::class CScene Scene()", a);
    EXPECT_EQ(w.object(scene)->name, "Scene");
    EXPECT_EQ(call("CActor::class CScene Scene()", nullptr), scene);
    // No session has been started yet, but the native still hands out a Session object, and the
    // same one on a second call. Once a real session is current, its root is returned instead.
    const std::uint32_t session = call("CScene::class CSession Session()", nullptr);
    EXPECT_EQ(call("CScene::class CSession Session()", nullptr), session);
    EXPECT_EQ(w.object(session)->class_path, "Session");
    const auto s = start_session("Match");
    EXPECT_EQ(call("CScene::class CSession Session()", nullptr), s->root->handle);
}

TEST_F(SceneNatives, EnvironmentIsTheLastLiveOneOfTheSameSession) {
    const auto s1 = start_session("One");
    GameObject* e1 = make("E1", nullptr, "Actor\\Creature\\Environment");
    GameObject* e2 = make("E2", nullptr, "Actor\\Creature\\Environment");
    GameObject* fighter = make("F", nullptr, "Actor\\Creature");
    // Objects enter the scene while session One is current, which ties them to it. The third
    // environment enters only after session Two has started.
    for (GameObject* o : {e1, e2, fighter}) w.enter_scene(o);
    const auto s2 = start_session("Two");
    GameObject* other = make("E3", nullptr, "Actor\\Creature\\Environment");
    w.enter_scene(other);
    // Session Two is current by now, yet the fighter still gets E2, the last environment of its
    // own session, and not E3.
    EXPECT_EQ(call("CCreature::class CCreature Environment()", fighter), e2->handle);
    // Destroying the last environment makes the search fall back to the one before it, E1.
    w.destroy(e2);
    EXPECT_EQ(call("CCreature::class CCreature Environment()", fighter), e1->handle);
    EXPECT_EQ(call("CCreature::class CCreature Environment()", other), other->handle);
    EXPECT_EQ(call("CCreature::class CCreature Environment()", nullptr), 0u);
}

TEST_F(SceneNatives, TimeOfTheGuiScenes) {
    // The two GUI scenes have clocks of their own, picked by the object's name: both objects share
    // the class Scene and differ only there. Without an object the ordinary scene clock answers.
    w.gui_ms = {111, 222};
    w.scene_ms = 333;
    EXPECT_EQ(call("CScene::dword Time()", w.create("GUIScene", "Scene")), 111u);
    EXPECT_EQ(call("CScene::dword Time()", w.create("GUIViewerScene", "Scene")), 222u);
    EXPECT_EQ(call("CScene::dword Time()", nullptr), w.scene_ms_of(nullptr));
}

TEST_F(SceneNatives, RenderQualityFallsWithDistance) {
    GameObject* camera = at("Camera", 0, 0, 0);
    EXPECT_EQ(call_f("CActor::float RenderQuality()", camera), 0.0f) << "no camera";
    w.renderer_camera = camera;
    // Quality stays at 1 up to a distance of 220 and then falls. The points beyond fit 120 / (d -
    // 100): 120 / 240 = 0.5 at 340 and 120 / 1200 = 0.1 at 1300.
    const struct {
        float d, q;
    } cases[] = {{0, 1}, {220, 1}, {340, 0.5f}, {1300, 0.1f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(call_f("CActor::float RenderQuality()", at("A", c.d, 0, 0)), c.q) << c.d;
    EXPECT_EQ(call_f("CActor::float RenderQuality()", nullptr), 0.0f);
    // At distance 10 a live camera would give 1, so the 0 can only come from the camera being
    // gone. The test leaves renderer_camera as it was and only destroys the object.
    GameObject* near = at("Near", 10, 0, 0);
    w.destroy(camera);
    EXPECT_EQ(call_f("CActor::float RenderQuality()", near), 0.0f) << "destroyed camera";
}

TEST_F(SceneNatives, PositionsAndSlots) {
    GameObject* parent = at("P", 10, 0, 0);
    GameObject* child = at("C", 1, 2, 3, parent);
    child->actor_flags = 0xE;
    const std::uint32_t world_slot = call("CActor::class CVector WorldPosition()", child);
    // The native returns the address of a slot inside the actor's own block, at 112 bytes for the
    // world position and 128 for the local one. The world value is the parent's 10 plus the local
    // 1, which gives 11.
    EXPECT_EQ(world_slot, child->handle + 112);
    EXPECT_EQ(game::read_vec(w.memory, world_slot), (std::array<float, 3>{11, 2, 3}));
    const std::uint32_t local_slot = call("CActor::class CVector LocalPosition()", child);
    EXPECT_EQ(local_slot, child->handle + 128);
    EXPECT_EQ(game::read_vec(w.memory, local_slot), (std::array<float, 3>{1, 2, 3}));
    frame("CActor::SetLocalPosition(float,float,float)").self(child->handle).arg_f32(0, 4).arg_f32(1, 5).arg_f32(2, 6).call();
    // The slot keeps its address after the move, and once the native has been called again it
    // holds the new position: 10 + 4 = 14.
    EXPECT_EQ(call("CActor::class CVector WorldPosition()", child), world_slot);
    EXPECT_EQ(game::read_vec(w.memory, world_slot), (std::array<float, 3>{14, 5, 6}));
    EXPECT_EQ(call("CActor::class CVector WorldPosition()", nullptr), 0u);
}

TEST_F(SceneNatives, AFighterIsPlacedOnceAndOnlyDuringASession) {
    GameObject* f = make("Bot", nullptr, "Actor\\Creature\\Fighter");
    f->has_fighter_stats = true;
    // Uses the overload that takes a vector, the one that can place a fighter. The overload with
    // three floats is called separately below to show that it only moves.
    const auto set = [&](float x) { frame("CActor::SetLocalPosition(class CVector)").self(f->handle).arg_vec(0, x, 0, 0).call(); };
    set(1);
    EXPECT_FALSE(f->fighter_placed);
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), f), 0);
    frame("CActor::SetLocalPosition(float,float,float)").self(f->handle).arg_f32(0, 2).arg_f32(1, 0).arg_f32(2, 0).call();
    // From here on the fighter has a session to be placed in. Both overloads were tried before
    // this point and left it unplaced.
    const auto s = start_session("Match");
    frame("CActor::SetLocalPosition(float,float,float)").self(f->handle).arg_f32(0, 2).arg_f32(1, 0).arg_f32(2, 0).call();
    EXPECT_FALSE(f->fighter_placed) << "three floats never place";
    set(3);
    EXPECT_TRUE(f->fighter_placed);
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), f), 1);
    // Placement also records which session the fighter belongs to.
    EXPECT_EQ(w.scene_sessions.at(f), s->root);
    set(4);
    // A second vector call still moves the fighter, to x = 4, but must not enter it into the scene
    // roots again.
    EXPECT_EQ(std::count(w.scene_roots.begin(), w.scene_roots.end(), f), 1);
    EXPECT_EQ(f->local.m[9], 4.0f);
}

TEST_F(SceneNatives, AddCopyToScenePlacesUnderTheCaller) {
    GameObject* caller = at("Caller", 10, 0, 0);
    GameObject* item = at("Item", 5, 0, 0);
    const std::size_t roots = w.scene_roots.size();
    call("CActor::AddCopyToScene(class CActor)", caller, item->handle);
    ASSERT_EQ(w.scene_roots.size(), roots + 1);
    GameObject* copy = w.scene_roots.back();
    EXPECT_NE(copy, item);
    EXPECT_EQ(copy->name, "Item");
    // The copy is a scene root, so its local position holds the caller's and the item's together:
    // 10 + 5 = 15 on x.
    EXPECT_EQ((std::array<float, 3>{copy->local.m[9], copy->local.m[10], copy->local.m[11]}),
              (std::array<float, 3>{15, 0, 0}));
}

TEST_F(SceneNatives, OrientationAndWorldToLocal) {
    GameObject* o = make("O");
    // Room for nine floats, filled with 1 to 9 so that a swapped row or column would show up in
    // the matrix.
    const std::uint32_t rows = v.block(36);
    for (std::uint32_t i = 0; i < 9; ++i) {
        const float f = float(i + 1);
        std::memcpy(w.memory.ptr(rows + 4 * i, 4), &f, 4);
    }
    call("CActor::SetLocalOrientation(class CCoordinateSystem)", o, rows);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(o->local.m[std::size_t(i)], float(i + 1));
    GameObject* target = at("T", 7, 8, 9);
    // The target's whole world matrix replaces the local one, so the orientation of 1 to 9 set
    // above is overwritten along with the position.
    call("CActor::CopyWorldToLocal(class CActor)", o, target->handle);
    EXPECT_EQ(o->local.m, target->world().m);

    testkit::ScriptFrame f = frame("CActor::SetLocalOrientation(class CCoordinateSystem)");
    const std::uint32_t top = w.memory.top();
    // Only two of the nine floats fit in the last 8 bytes. The error names the top itself, the
    // address of the third float, and not the address that was passed.
    testkit::expect_error<vm::MemoryError>([&] { f.self(o->handle).arg_u32(0, top - 8).call(); },
                                           "vm: bad address " + std::to_string(top));
}

TEST_F(SceneNatives, BranchRenderingAndMeshProperties) {
    GameObject* o = make("O");
    // Builds a chain three levels deep below O, so reaching D3 takes a walk over the whole branch
    // and not just the direct children.
    GameObject* deep = make("D3", make("D2", make("D1", o)));
    call("CActor::SetBranchUnrendered()", o);
    EXPECT_FALSE(o->rendered);
    EXPECT_FALSE(deep->rendered);
    call("CActor::SetBranchRendered()", o);
    EXPECT_TRUE(deep->rendered);
    // The flag has the opposite sense to the enabling native: true means disabled.
    call("CActor::DisableAllMeshProperties()", o);
    EXPECT_TRUE(o->mesh_properties_disabled);
    call("CActor::EnableAllMeshProperties()", o);
    EXPECT_FALSE(o->mesh_properties_disabled);
}

TEST_F(SceneNatives, ImagesCaptureFiltersAndPhases) {
    GameObject* image = make("Img", nullptr, "Image");
    GameObject* filter = make("Filter", nullptr, "ImageFilter");
    GameObject* actor = make("A");
    const testkit::FakeRenderer& renderer = testkit::fake_renderer(w);
    call("CRenderTargetImage::Capture(class CActor)", image, actor->handle);
    call("CRenderTargetImage::Capture(class CActor)", image, actor->handle);
    // Both identical captures must reach the renderer, since requests are not merged.
    EXPECT_EQ(renderer.captures, (std::vector<std::pair<std::uint32_t, std::uint32_t>>(2, {image->handle, actor->handle})));
    // Adding a filter only sets the image's own filter pointer: the change counter and the world's
    // filter table stay as they were. Setting a phase likewise leaves the phase table empty.
    const std::uint32_t changes = w.image_changes;
    call("CImage::AddFilter(class CImageFilter)", image, filter->handle);
    EXPECT_EQ(image->image_filter, filter);
    EXPECT_EQ(w.image_changes, changes);
    EXPECT_TRUE(w.image_filters.empty());
    frame("CImage::SetPhase(float)").self(image->handle).arg_f32(0, 0.5f).call();
    EXPECT_TRUE(w.image_phases.empty());
}

TEST_F(SceneNatives, ControlAndTimeScale) {
    GameObject* creature = make("C", nullptr, "Actor\\Creature");
    GameObject* part = make("Part", creature, "Folder");
    // The answer follows computer_controlled directly, whatever the two names suggest: 0 before
    // the flag is set and 1 after.
    EXPECT_EQ(call("CCreature::bool IsUserControlled()", creature), 0u);
    creature->computer_controlled = true;
    EXPECT_EQ(call("CCreature::bool IsUserControlled()", creature), 1u);
    // An object with no creature above it has a time scale of 0, while the part, itself only a
    // folder, takes the rate of the creature it hangs under.
    EXPECT_EQ(call_f("CCreature::float LocalTimeScale()", make("Lone")), 0.0f);
    EXPECT_EQ(call_f("CCreature::float LocalTimeScale()", part), float(w.creature_rate(creature)));
}

TEST_F(SceneNatives, IdleNativesAreRegisteredAndLeaveTheFrame) {
    for (const char* key : {"CQRV2Fighter::ResetCurrentHitList()", "CScene::PreCacheObject(class CObject)",
                            "CCreature::InvalidateOrientation()", "CParticleGenerator::Update()"}) {
        // These natives write no result, so the word read back is still the self handle: 0 without
        // an object and the object's own handle with one.
        EXPECT_EQ(call(key, nullptr, 0), 0u);
        const GameObject* x = make("X");
        EXPECT_EQ(call(key, x, 0), x->handle) << key;
    }
    // Rules out that the calls passed merely because the keys were unknown and had been noted as
    // missing.
    EXPECT_TRUE(w.missing_natives.empty());
}

}  // namespace
