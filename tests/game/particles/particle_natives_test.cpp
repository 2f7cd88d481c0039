// The particle natives as compiled scripts call them: spawn values set
// before and after an instance exists, manual requests, generator instance
// handles, colours, trails, attack trailers and lights.
#include <gtest/gtest.h>

#include <bit>
#include <climits>

#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "particle_fixture.h"
#include "testkit/game_scripts.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using particles_test::modifier;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// Runs small compiled scripts against a particle world and checks the state that their native
// calls leave behind. Each state of a script is one scenario: run() attaches a brain in that state
// to an object and starts it, and the test then reads the controls, trails, colour overrides,
// light states or trailer sets of the particle system. Values that a script reads come back
// through the Note and NoteHandle natives, in call order. Some tests run a state before an actor
// has entered the scene and some after, because a control is filled from its definition only once
// an instance exists. A few natives are called directly through a ScriptFrame, to pass handles and
// addresses chosen by the test.
constexpr const char* kDriver = R"(class Driver Actor
behavior Drive
globals Box Manual Quad Tint Lamp Streamer Generator Emitter Nothing
members
  instance CVector v;
end
state Before
  Box.SetLifeSpan(250.0);
  Note(Box.LifeSpan());
end
state Values
  Note(Box.SpawnTime());
  Box.SetSpawnTime(7.0);
  Box.SetSpawnTimeVariation(1.0);
  Box.SetLifeSpanVariation(2.0);
  Box.SetSpawnSize(3.0);
  Box.SetSpawnSizeVariation(4.0);
  Note(Box.SpawnTime());
  Note(Box.SpawnTimeVariation());
  Note(Box.LifeSpanVariation());
  Note(Box.SpawnSize());
  Note(Box.SpawnSizeVariation());
  Note(Nothing.SpawnTime());
  ((CParticleModifier)Box).SpawningOff();
end
state Switches
  ((CParticleModifier)Box).SpawningOn();
  Box.Spawn(2147483647);
  Box.Spawn(2147483647);
  ((CRandomEllipsoidSpawner)Box).SetRadius(2.0);
  ((CBeamSpawner)Box).SetTotalLength(9.0);
  ((CBeamSpawner)Box).SetInitialSpawnLength(1.5);
  ((CActor)Emitter).DisableParticleSpawning();
  ((CPointStreamer)Streamer).Disable();
end
state Requests
  v.Set(1.0, 2.0, 3.0);
  ((CManualParticleSpawner)Manual).SetLastIntensity(0.5);
  ((CManualParticleSpawner)Manual).Spawn(2.0, 100.0);
  ((CManualParticleSpawner)Manual).Spawn(v, 1.0, 50.0);
  ((CManualParticleSpawner)Manual).SetLastIntensity(0.25);
  ((CManualParticleSpawner)Manual).SetLastRotation(0.75);
  ((CManualParticleSpawner)Manual).Spawn((CActor)Emitter, 3.0, 60.0);
  ((CManualParticleSpawner)Manual).Spawn(v, ((CActor)Emitter).WorldOrientation(), 4.0, 70.0);
end
state Colours
  ((CBillboardedQuadParticleRenderer)Quad).SetColor(1.0, 0.0, 0.0);
  ((CBillboardedQuadParticleRenderer)Quad).SetHeightScale(2.5);
end
state Recolour
  ((CValueRGBA)Tint).Set(0.0, 1.0, 0.0, 0.5);
end
state Lights
  ((CLight)Lamp).SetColor(1.0, 0.5, 0.25);
end
state Bright
  ((CLight)Lamp).SetIntensity(0.75);
end
state Handles
  NoteHandle(((CParticleGenerator)Generator).Instance((CActor)Emitter));
  NoteHandle(((CParticleGenerator)Generator).AssureInstance((CActor)Emitter, 3.0));
  NoteHandle(((CParticleGenerator)Generator).Instance((CActor)Lamp));
  NoteHandle(((CParticleGenerator)Generator).Instance((CActor)Nothing));
  NoteHandle(((CParticleGenerator)Nothing).Instance((CActor)Emitter));
end
)";

// The handles are noted in the order left hand, right hand, left foot, right foot, which is also
// the order of the trailer set. The setups differ from limb to limb, so a mix-up between trailers
// would show in their lives.
constexpr const char* kFighter = R"(class Fists Actor\Creature\QRV2Fighter
behavior Punch
state Main
  NoteHandle(LeftHandTrailer());
  NoteHandle(RightHandTrailer());
  NoteHandle(LeftFootTrailer());
  NoteHandle(RightFootTrailer());
  RightHandTrailer().SetupHardAttack();
  RightHandTrailer().Continue();
  LeftHandTrailer().SetColor(1.0, 0.0, 0.0);
  LeftHandTrailer().SetDestColor(0.0, 0.0, 1.0);
  LeftFootTrailer().SetupLightAttack();
  RightFootTrailer().SetupMediumAttack();
end
state Heavy
  RightFootTrailer().SetupHeavyAttack();
end
)";

// A world of particle definitions, driven by the scripts above; Note and
// NoteHandle collect what the scripts read.
struct ParticleNatives : testing::Test {
    ParticleData d;
    std::unique_ptr<ParticleScene> s;
    // Grows with each Note and is not cleared between runs, so a test that runs a state twice
    // finds both sets of values here.
    std::vector<float> notes;
    std::vector<std::uint32_t> handles;

    ParticleNatives() {
        qb::ParticleModifierDef box = modifier("RandomBoxSpawner");
        box.spawn_time = 10;
        box.life_span = 500;
        box.spawning = true;
        const auto box_object = d.modifier(box);
        const auto manual = d.modifier(modifier("ManualParticleSpawner"));
        // Both spawners share one generator, so a single instance of the emitter initialises the
        // controls of both.
        const auto gen = d.generator({box_object, manual});
        const auto tint =
            d.data().object("Tint", "Value\\RGBA").contents(testkit::color_value({0.2f, 0.3f, 0.4f, 0.9f}));
        const auto quad = d.renderer("BillboardedQuad", gen, {}, true, tint);
        // Placed away from the origin, so that a request made at the actor can be told from one
        // with no position.
        const auto emitter = d.actor("Emitter", {quad}, {}, {5, 0, 0}, 6);
        const auto lamp = d.data().object("Lamp", "Light");
        const auto streamer = d.streamer({});
        d.actor("Runner", {streamer}, {}, {0, 0, 0}, 6);
        std::vector<std::string> keys = testkit::registry_signatures();
        // Declares the two collecting natives to the script compiler. The text must equal the keys
        // given to insert_native below, or the calls would find no implementation.
        keys.push_back("CObject::Note(float)");
        keys.push_back("CObject::NoteHandle(dword)");
        testkit::add_registry_interface(d.builder(), keys);
        // Binds the script's globals to data objects. Nothing is left out on purpose and stays
        // null, which is how the scripts reach the cases without an object.
        testkit::add_script_class(d.builder(), kDriver,
                                  {{"Box", box_object},
                                   {"Manual", manual},
                                   {"Quad", quad},
                                   {"Tint", tint},
                                   {"Lamp", lamp},
                                   {"Streamer", streamer},
                                   {"Generator", gen},
                                   {"Emitter", emitter}});
        testkit::add_script_class(d.builder(), kFighter);
        d.data().fighter("Bot", {});
        s = std::make_unique<ParticleScene>(d);
        // Needs the world, so it comes after the scene is made. The lambda holds the fixture's
        // address and writes into its vectors.
        game::insert_native(w(), "CObject::Note(float)",
                            [this](const game::NativeContext& c) { notes.push_back(c.arg<float>(0)); });
        game::insert_native(w(), "CObject::NoteHandle(dword)",
                            [this](const game::NativeContext& c) { handles.push_back(c.arg<unsigned>(0)); });
    }

    game::World& w() { return s->w(); }
    game::ParticleSystem& ps() { return s->ps(); }
    void run(const std::string& cls, const std::string& state, GameObject* on = nullptr) {
        // Without a given object each run gets a fresh actor, so the brain of an earlier run is
        // not reused.
        if (!on) on = w().create("Driver", "Actor");
        game::Brain* brain = w().attach_brain(on, w().data.find("Class", cls), state);
        ASSERT_NE(brain, nullptr);
        w().start_brain(brain);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list. A failed ASSERT leaves run() but not the calling test.
        ASSERT_TRUE(w().script_errors.empty()) << w().script_errors.front();
        ASSERT_TRUE(w().missing_natives.empty()) << w().missing_natives.begin()->first;
    }
    // Yields the same object that the script's globals refer to, which makes it the right key for
    // the controls and light states.
    GameObject* global(const std::string& name) { return w().global_object(s->data_ref(name)); }
};

TEST_F(ParticleNatives, TheGroupRegistersItsFortyNineSignatures) {
    // Removes what the world and the fixture have registered, so that the count below belongs to
    // this group alone.
    w().natives.clear();
    game::register_particle_natives(w());
    EXPECT_EQ(w().natives.size(), 49u);
    // Spot checks of the key format: the return type stands between the class and the method name,
    // and a method without one has nothing there.
    for (const char* name : {"CManualParticleSpawner::Spawn(class CVector,class CCoordinateSystem,float,float)",
                             "CParticleModifier::float SpawnSizeVariation()", "CActor::EnableParticleSpawning()",
                             "CQRV2Fighter::class CAttackTrailer RightFootTrailer()"})
        EXPECT_EQ(w().natives.count(name), 1u) << name;
}

TEST_F(ParticleNatives, ALifeSpanSetBeforeTheInstanceIsReplacedByTheDefinitions) {
    run("Driver", "Before");
    EXPECT_EQ(notes, (std::vector<float>{250}));
    // at() throws if the script's setter made no control. The reference is read again after the
    // later runs, so the entry has to stay in place.
    const game::ModifierControl& c = ps().controls.at(global("RandomBoxSpawner"));
    EXPECT_FALSE(c.initialised);
    s->enter("Emitter");
    // Making the instance copies the definition's values into the control, and that overwrites the
    // 250 set by the script.
    s->tick();
    EXPECT_TRUE(c.initialised);
    EXPECT_EQ(c.LifeSpan, 500.0f) << "the first instance initialised it";
    run("Driver", "Before");
    EXPECT_EQ(c.LifeSpan, 250.0f) << "after the instance exists it changes at once";
}

TEST_F(ParticleNatives, AnUninitialisedControlTakesTheValuesOfAnInstancesDefinition) {
    s->enter("Emitter");
    s->tick();
    game::ModifierControl& c = ps().control(global("RandomBoxSpawner"));
    // Puts the control back to its uninitialised state while an instance exists. The first native
    // that touches it then has to fetch the values from that instance's definition.
    c = {};
    run("Driver", "Values");
    ASSERT_EQ(notes.size(), 7u);
    EXPECT_EQ(notes[0], 10.0f) << "from the definition";
    EXPECT_EQ((std::vector<float>(notes.begin() + 1, notes.end())), (std::vector<float>{7, 1, 2, 3, 4, 0}))
        << "the last getter has no calling object: 0";
    // The definition has spawning on, so this comes from SpawningOff and not from the values
    // fetched before it.
    EXPECT_FALSE(c.emitting);
    // The script sets only the variation of the life span, so 500 shows that the whole definition
    // was taken over and not just the value first asked for.
    EXPECT_EQ(c.LifeSpan, 500.0f);
}

TEST_F(ParticleNatives, SwitchesBurstsAndOverrides) {
    run("Driver", "Switches");
    const game::ModifierControl& c = ps().controls.at(global("RandomBoxSpawner"));
    EXPECT_TRUE(c.emitting);
    // Two bursts of 2147483647 would overflow a signed int if they were simply added.
    EXPECT_EQ(c.bursts, INT_MAX) << "the count saturates";
    EXPECT_EQ(c.radius_override, 2.0f);
    // The radius and beam natives are called on a box spawner through casts. The control stores
    // the overrides whatever the spawner's class is.
    EXPECT_EQ(c.beam_length_override, 9.0f);
    EXPECT_EQ(c.beam_start_override, 1.5f);
    GameObject* emitter = s->enter("Emitter");
    (void)emitter;
    GameObject* streamer = global("Streamer");
    s->enter("Runner");
    // The trail is made only now, after the script has disabled its streamer, so the switch must
    // have been remembered until then.
    s->tick();
    ASSERT_EQ(ps().trails.size(), 1u);
    EXPECT_FALSE(ps().trails[0]->enabled) << "disabled before its trail existed";
    EXPECT_EQ(ps().trails[0]->streamer, streamer);
}

TEST_F(ParticleNatives, ManualRequests) {
    run("Driver", "Requests");
    // Nothing has entered the scene, so no step has emptied the queue. The four entries stand in
    // the order of the Spawn calls.
    const auto& queue = ps().controls.at(global("ManualParticleSpawner")).requests;
    ASSERT_EQ(queue.size(), 4u) << "SetLastIntensity without a request did nothing";
    EXPECT_TRUE(queue[0].relative);
    EXPECT_EQ(queue[0].size, 2.0f);
    EXPECT_EQ(queue[0].life, 100.0f);
    EXPECT_EQ(queue[0].alpha, 1.0f);
    EXPECT_FALSE(queue[1].relative);
    EXPECT_EQ(queue[1].position, (game::Vec3{1, 2, 3}));
    // The SetLast natives change only the newest request: 0.25 and 0.75 land here, while the entry
    // before it keeps its alpha of 1.
    EXPECT_EQ(queue[1].alpha, 0.25f);
    EXPECT_EQ(queue[1].rotation, 0.75f);
    EXPECT_EQ(queue[2].position, (game::Vec3{5, 0, 0})) << "at the actor";
    EXPECT_EQ(queue[2].size, 3.0f);
    // The request carries the scene time at which it was made.
    EXPECT_EQ(queue[2].time, float(w().scene_ms));
    EXPECT_EQ(queue[3].size, 4.0f);
    EXPECT_EQ(queue[3].life, 70.0f);
    // The emitter is not turned, so its world orientation is the identity.
    EXPECT_EQ(queue[3].orientation, game::kIdentityAxes);
}

TEST_F(ParticleNatives, ABadCoordinateSystemEndsTheBrainAndQueuesNothing) {
    GameObject* manual = global("ManualParticleSpawner");
    const std::uint32_t vector = w().memory.alloc(12, 4);
    testkit::ScriptFrame f(w(), "CManualParticleSpawner::Spawn(class CVector,class CCoordinateSystem,float,float)");
    // The vector is valid, but the coordinate system starts 8 bytes below the top of memory, so
    // reading it runs past the end.
    f.self(manual->handle).arg_u32(0, vector).arg_u32(1, w().memory.top() - 8).arg_f32(2, 1).arg_f32(3, 2);
    EXPECT_THROW(f.call(), vm::MemoryError);
    // The arguments must be read in full before the request is queued; otherwise a half-filled
    // entry would remain after the throw.
    EXPECT_TRUE(ps().control(manual).requests.empty());
}

TEST_F(ParticleNatives, RendererAndValueColours) {
    run("Driver", "Colours");
    const qb::ObjectRef tint = s->data_ref("Tint");
    // The override is keyed by the Tint value that the renderer refers to, not by the renderer.
    // SetColor passes no alpha, and -1 marks it as not given.
    EXPECT_EQ(ps().colour_overrides.at({tint.file, tint.index}), (game::Rgba{1, 0, 0, -1})) << "the alpha stays";
    EXPECT_EQ(ps().renderer(s->data_ref("BillboardedQuad")).height_scale, 2.5f);
    run("Driver", "Recolour");
    // Set on the value itself writes to the same entry and brings an alpha, so 0.5 takes the place
    // of the -1.
    EXPECT_EQ(ps().colour_overrides.at({tint.file, tint.index}), (game::Rgba{0, 1, 0, 0.5f}));
}

TEST_F(ParticleNatives, ALightsColourLeavesItsIntensityUnset) {
    run("Driver", "Lights");
    const auto& light = ps().light_states.at(global("Lamp"));
    EXPECT_EQ(light.color, (std::array<float, 3>{1, 0.5f, 0.25f}));
    // Colour and intensity have a flag each, so setting one does not pass off the other's stored
    // number as a chosen value.
    EXPECT_EQ(light.color_given, 1);
    EXPECT_EQ(light.intensity_given, 0);
    run("Driver", "Bright");
    EXPECT_EQ(light.intensity, 0.75f);
    EXPECT_EQ(light.intensity_given, 1);
}

TEST_F(ParticleNatives, OneHandlePerGeneratorAndActor) {
    run("Driver", "Handles");
    ASSERT_EQ(handles.size(), 5u);
    EXPECT_NE(handles[0], 0u);
    // AssureInstance for the same generator and actor returns the handle that Instance already
    // gave out.
    EXPECT_EQ(handles[1], handles[0]);
    EXPECT_NE(handles[2], handles[0]);
    EXPECT_NE(handles[2], 0u);
    EXPECT_EQ(handles[3], 0u) << "no actor";
    EXPECT_EQ(handles[4], 0u) << "no generator";
    // One entry for the emitter and one for the lamp. The repeated request adds none, and neither
    // do the two calls with a null side.
    EXPECT_EQ(ps().generator_instances.size(), 2u);
    ParticleData other_data;
    ParticleScene other(other_data);
    EXPECT_TRUE(other.ps().generator_instances.empty()) << "each world has its own table";

    // The handle's natives reach the instances of that generator on that actor.
    GameObject* emitter = s->enter("Emitter");
    s->tick();
    const std::uint32_t h = handles[0];
    // The handle was made for the data object that the script's global names, not for the copy
    // that has entered the scene.
    GameObject* actor = global("Emitter");
    testkit::ScriptFrame(w(), "CParticleGenerator::CInstance::SetParticleSizeMultiplier(float)")
        .self(h)
        .arg_f32(0, 3)
        .call();
    testkit::ScriptFrame(w(), "CParticleGenerator::CInstance::SpawningOff()").self(h).call();
    // The setting reaches this actor's own instance of the renderer, while the copy below goes on
    // spawning although both share the generator.
    EXPECT_EQ(ps().instance(actor, &ps().renderer(s->data_ref("BillboardedQuad")))->size_multiplier, 3.0f);
    EXPECT_TRUE(s->instance(emitter).spawning) << "another actor's instance";
    testkit::ScriptFrame(w(), "CParticleGenerator::CInstance::SpawningOn()").self(h + 8).call();
}

TEST_F(ParticleNatives, TrailerGettersMakeFourObjectsEvenOnAnotherObject) {
    // A plain actor, although the script's class derives from the fighter. The getters must work
    // from the object they are called on, without needing it to be a fighter.
    GameObject* plain = w().create("Plain", "Actor");
    run("Fists", "Main", plain);
    ASSERT_EQ(handles.size(), 4u);
    const auto& set = ps().trailer_sets.at(plain);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(handles[i], set[i].object->handle);
    // Index 1 is the right hand, set up as a hard attack. The light and medium setups below give
    // 20 and 30.
    EXPECT_EQ(set[1].life, 50.0f);
    EXPECT_TRUE(set[1].continuing);
    EXPECT_EQ(set[1].target, (game::Rgba{0.1f, 0.1f, 0.3f, 0}));
    // SetDestColor came after SetColor, so its blue is the colour the ramp now heads for.
    EXPECT_EQ(set[0].requested, (game::Rgba{0, 0, 1, 0})) << "the running ramp redirected";
    EXPECT_EQ(set[0].steps_left, 1);
    EXPECT_EQ(set[2].life, 20.0f);
    EXPECT_EQ(set[3].life, 30.0f);
    run("Fists", "Heavy", plain);
    // The second run changes the set made by the first, so the getter returns the existing trailer
    // and makes no new one.
    EXPECT_EQ(set[3].life, 50.0f);

    testkit::ScriptFrame none(w(), "CQRV2Fighter::class CAttackTrailer LeftHandTrailer()");
    // A null calling object gives a handle of 0 instead of making trailers.
    none.self(0).call();
    EXPECT_EQ(none.result_u32(), 0u);
    testkit::ScriptFrame(w(), "CAttackTrailer::Continue()").self(plain->handle).call();  // not a trailer: nothing
}

}  // namespace
