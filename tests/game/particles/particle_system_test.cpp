// The particle system's containers: instances made, found and shared,
// switches, the shown-object test, requests, live values, the census and
// forgetting destroyed objects.
#include <gtest/gtest.h>

#include <bit>

#include "game/world/brain.h"
#include "particle_fixture.h"
#include "testkit/asset_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::ParticleInstance;
using particles_test::modifier;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// A box spawner that emits every 10 ms, particles living 500 ms.
qb::ParticleModifierDef emitter() {
    // A spawn_size of 1 lets a size multiplier be read straight off a particle's size.
    qb::ParticleModifierDef m = modifier("RandomBoxSpawner");
    m.spawn_time = 10;
    m.life_span = 500;
    m.spawn_size = 1;
    m.spawning = true;
    return m;
}

// The renderers are linked in the order A, B, T, which gives the instance numbers 0, 1 and 2. All
// three use one generator: B, coming after A, borrows A's particles, while T emits a set of its
// own.
TEST(ParticleInstances, QuadsOfOneGeneratorShareTheirParticlesTrianglesNever) {
    ParticleData d;
    const auto gen = d.generator({d.modifier(emitter())});
    auto a = d.renderer("BillboardedQuad", gen);
    a.name("A");
    auto b = d.renderer("BillboardedQuad", gen);
    b.name("B");
    auto t = d.renderer("FourFaceTriangle", gen);
    t.name("T");
    d.actor("Smoker", {a, b, t});
    ParticleScene s(d);
    GameObject* o = s.enter("Smoker");
    s.tick(3);
    ParticleInstance& ia = s.instance(o, 0);
    ParticleInstance& ib = s.instance(o, 1);
    ParticleInstance& it = s.instance(o, 2);
    EXPECT_EQ(s.ps().instances.size(), 3u);
    EXPECT_EQ(ia.shared, nullptr);
    // The pointer leads to the instance that holds the particles; one that emits for itself has
    // null here. B's own list stays empty, so a reader of its particles has to follow the pointer.
    EXPECT_EQ(ib.shared, &ia);
    EXPECT_EQ(it.shared, nullptr) << "a FourFaceTriangle never shares";
    EXPECT_FALSE(ia.particles.empty());
    EXPECT_TRUE(ib.particles.empty()) << "the shared one shows the first one's particles";
    EXPECT_FALSE(it.particles.empty());
    // B is still stepped although it emits nothing: its step time equals A's and it carries the
    // current frame number.
    EXPECT_EQ(ib.last_step_time, ia.last_step_time);
    EXPECT_EQ(ib.step_frame, s.w().frame);
    EXPECT_EQ(s.ps().instance(o, ia.definition), &ia) << "found again, not made twice";
}

TEST(ParticleInstances, SwitchesReachLaterInstancesAndAGeneratorSwitchWins) {
    ParticleData d;
    const auto gen = d.generator({d.modifier(emitter())});
    d.actor("Smoker", {d.renderer("BillboardedQuad", gen)});
    ParticleScene s(d);
    game::ParticleSystem& ps = s.ps();
    const qb::ObjectRef generator = s.data_ref("Generator");
    GameObject* off = s.enter("Smoker");
    GameObject* back_on = s.enter("Smoker");
    // No tick has run, so neither object has an instance to switch yet. The system has to remember
    // these calls and apply them when the first step makes the instances.
    ps.set_spawning(off, false);
    ps.set_spawning(back_on, false);
    // back_on is now off as an object but on for this one generator, and the generator's setting
    // decides. If the object's switch won, its particle list would stay empty below.
    ps.set_generator_spawning(generator, back_on, true);
    ps.set_generator_size_multiplier(generator, back_on, 2.5f);
    s.tick(3);
    EXPECT_FALSE(s.instance(off).spawning);
    EXPECT_TRUE(s.instance(off).particles.empty()) << "no timed emission while switched off";
    EXPECT_TRUE(s.instance(back_on).spawning);
    EXPECT_EQ(s.instance(back_on).size_multiplier, 2.5f);
    ASSERT_FALSE(s.instance(back_on).particles.empty());
    // spawn_size 1 times the multiplier 2.5 gives 2.5, so a multiplier set before the instance
    // existed was not lost.
    EXPECT_EQ(s.instance(back_on).particles.front().size, 2.5f);

    // Later calls reach the existing instances.
    ps.set_spawning(off, true);
    // Checked without a tick in between: the call itself changes the instance and does not wait
    // for a step.
    EXPECT_TRUE(s.instance(off).spawning);
    ps.set_generator_spawning(generator, back_on, false);
    EXPECT_FALSE(s.instance(back_on).spawning);
    // The ref has to match the instance's generator. Picture is a different data object, so this
    // false leaves the switch at true.
    ps.set_generator_spawning(s.data_ref("Picture"), off, false);
    EXPECT_TRUE(s.instance(off).spawning) << "another generator's switch";
}

// Each row makes one change to a small tree, asks shown() and puts the fields back. Several rows
// change one object and ask about a descendant, because the answer depends on the chain up to the
// top and not only on the object itself.
TEST(ParticleInstances, TheShownObjectTest) {
    ParticleData d;
    const auto quad = d.renderer("BillboardedQuad", d.generator({d.modifier(emitter())}));
    const auto root = d.actor("Root", {quad}, {}, {0, 0, 0}, 6);
    const auto child = d.actor("Child", {quad}, root);
    d.actor("Grandchild", {quad}, child);
    // Shelf becomes Root's second child, after Child, and holds Filed; the lookups by index below
    // depend on that order.
    const auto folder = d.data().object("Shelf", "Folder", root);
    d.actor("Filed", {quad}, folder);
    ParticleScene s(d);
    GameObject* top = s.enter("Root");
    GameObject* mid = top->children.at(0);
    GameObject* low = mid->children.at(0);
    GameObject* filed = top->children.at(1)->children.at(0);
    // The object expressions run while the table is built, so the run-time child Made exists
    // before the first row is tested. The lambdas hold references and act only when their row
    // comes up. Flags of 2 | 8 hide at high detail and show at low detail. The destroyed row comes
    // last because restore cannot bring an object back.
    const struct {
        const char* what;
        GameObject* object;
        std::function<void()> change;
        bool shown;
    } rows[] = {
        {"a root actor from the data", top, [] {}, true},
        {"a child actor", mid, [] {}, true},
        {"a grandchild", low, [] {}, true},
        {"below a Folder", filed, [] {}, false},
        {"a deactivated ancestor", low, [&] { mid->set_inactive(true); }, false},
        {"a deactivated top", low, [&] { top->set_inactive(true); }, false},
        {"a global top", s.data_object("Grandchild"), [] {}, false},
        {"switched off", mid, [&] { mid->mesh_properties_disabled = true; }, false},
        {"hidden", mid, [&] { mid->rendered = false; }, false},
        {"not active", low, [&] { mid->set_listed(false); }, false},
        {"kept active", low, [&] { mid->set_listed(false), mid->set_listed_2(true); }, true},
        {"no high-detail bit", low, [&] { mid->actor_flags = 2 | 8; }, false},
        {"only the low-detail bit at low detail", low, [&] { mid->actor_flags = 2 | 8, s.w().set_high_detail(false); },
         true},
        {"a top without the detail bit", mid, [&] { top->actor_flags = 2; }, false},
        {"made at run time", s.w().create_child(top, "Made", "Actor"), [] {}, false},
        {"not an actor", top->children.at(1), [] {}, false},
        {"destroyed", mid, [&] { s.w().destroy(mid); }, false},
    };
    for (const auto& row : rows) {
        // Copies the six fields that the rows change. A row that changes another field needs it
        // added here and in restore, at the same tuple position, or the change leaks into later
        // rows.
        const auto keep = [](GameObject* o) {
            return std::tuple(bool(o->inactive), o->mesh_properties_disabled, o->rendered, bool(o->listed),
                              bool(o->listed_2), o->actor_flags);
        };
        // inactive, listed and listed_2 go back through their setters, just as the rows change
        // them. The tie assigns the other three, with std::ignore holding the places 0, 3 and 4,
        // so its order must match keep's.
        const auto restore = [](GameObject* o, const decltype(keep(o))& was) {
            o->set_inactive(std::get<0>(was));
            o->set_listed(std::get<3>(was));
            o->set_listed_2(std::get<4>(was));
            std::tie(std::ignore, o->mesh_properties_disabled, o->rendered, std::ignore, std::ignore,
                     o->actor_flags) = was;
        };
        // Taken before the change, and only for these three: no row alters Filed, the Folder or
        // the global object.
        const auto before = std::array{keep(top), keep(mid), keep(low)};
        row.change();
        EXPECT_EQ(s.ps().shown(row.object), row.shown) << row.what;
        // Detail belongs to the world and not to an object, so keep does not hold it. Without this
        // line the low-detail row would change the answers of the rows after it.
        s.w().set_high_detail(true);
        restore(top, before[0]);
        restore(mid, before[1]);
        restore(low, before[2]);
    }
}

TEST(ParticleInstances, OnlyShownObjectsAreStepped) {
    ParticleData d;
    const auto quad = d.renderer("BillboardedQuad", d.generator({d.modifier(emitter())}));
    d.actor("Smoker", {quad});
    ParticleScene s(d);
    GameObject* o = s.enter("Smoker");
    // Set before the first tick, so the object has never been stepped. The empty list afterwards
    // shows that entering the scene is not enough to get an instance; the object must be shown.
    o->mesh_properties_disabled = true;
    s.tick(3);
    EXPECT_TRUE(s.ps().instances.empty());
    o->mesh_properties_disabled = false;
    s.tick(3);
    EXPECT_EQ(s.ps().instances.size(), 1u);
}

// The step keeps the scene's emitters from tick to tick: every change of the
// scene, of what an object carries and of what is shown must reach it.
TEST(ParticleInstances, TheStepFollowsTheSceneAndWhatItsObjectsCarry) {
    ParticleData d;
    const auto manual = d.modifier(modifier("ManualParticleSpawner"));
    // No actor links this renderer, so an object can get it only through requests(). Its generator
    // has just a manual spawner, so its particles come from requests and not from a timer.
    auto requested = d.renderer("BillboardedQuad", d.generator({manual}));
    requested.name("Requested");
    d.actor("Smoker", {d.renderer("BillboardedQuad", d.generator({d.modifier(emitter())}))});
    d.actor("Bare", {});
    ParticleScene s(d);
    game::ParticleSystem& ps = s.ps();
    GameObject* first = s.enter("Smoker");
    GameObject* bare = s.enter("Bare");
    s.tick(2);
    ASSERT_EQ(ps.instances.size(), 1u);
    EXPECT_TRUE(ps.renderers_of(bare).empty());

    // An object known to carry nothing is given a renderer by a request.
    auto* queue = ps.requests(bare, s.data_ref("Requested"), s.data_ref("ManualParticleSpawner"));
    ASSERT_NE(queue, nullptr);
    game::SpawnRequest r;
    r.size = 3;
    // The request only waits in the list; the next step turns it into one particle of the
    // requested size 3.
    queue->push_back(r);
    s.tick();
    ASSERT_EQ(s.instance(bare).particles.size(), 1u);
    EXPECT_EQ(s.instance(bare).particles.front().size, 3.0f);

    // An object entered later is stepped from its first tick in the scene.
    GameObject* second = s.enter("Smoker");
    s.tick();
    // One for each Smoker and one that the request gave to Bare.
    EXPECT_EQ(ps.instances.size(), 3u);
    EXPECT_EQ(s.instance(second).step_frame, s.w().frame);

    // Being shown is asked every tick.
    first->set_inactive(true);
    s.tick();
    // The frame number went up by one while first stood still, so it is one behind. Its instance
    // is kept, not dropped.
    EXPECT_EQ(s.instance(first).step_frame, s.w().frame - 1);
    EXPECT_EQ(s.instance(second).step_frame, s.w().frame);
    first->set_inactive(false);
    first->rendered = false;
    s.tick();
    // Hidden by rendered now instead of inactive, with no stepped tick in between, so the gap
    // grows to two frames.
    EXPECT_EQ(s.instance(first).step_frame, s.w().frame - 2);
    first->rendered = true;
    s.tick();
    EXPECT_EQ(s.instance(first).step_frame, s.w().frame);

    // A destroyed object's entries go; the others go on.
    s.w().destroy(second);
    s.tick(2);
    EXPECT_EQ(ps.instances.size(), 2u);
    EXPECT_EQ(s.instance(first).step_frame, s.w().frame);
    queue = ps.requests(bare, s.data_ref("Requested"), s.data_ref("ManualParticleSpawner"));
    ASSERT_NE(queue, nullptr);
    // The same request once more, in a list asked for again after the destruction. The earlier
    // particle is still alive, so the count goes from 1 to 2.
    queue->push_back(r);
    s.tick();
    EXPECT_EQ(s.instance(bare).particles.size(), 2u);
}

TEST(ParticleInstances, DestroyedObjectsAreForgottenAtTheNextStep) {
    ParticleData d;
    d.actor("Smoker", {d.renderer("BillboardedQuad", d.generator({d.modifier(emitter())}))});
    ParticleScene s(d);
    GameObject* o = s.enter("Smoker");
    s.tick(3);
    s.ps().set_spawning(o, true);
    // A light state keyed by the object gives the cleanup more to find than an instance: the last
    // check wants lights back at 0.
    s.ps().light_states[o].intensity = 1;
    // The first 44 characters end at the closing bracket. The counts behind it are compared only
    // at the end, with the whole line.
    EXPECT_EQ(s.ps().debug_counts().substr(0, 44), "particle instances 1 (of destroyed actors 0)");
    // The instance outlives its object until the next step removes it; meanwhile the census counts
    // it under destroyed actors.
    s.w().destroy(o);
    EXPECT_EQ(s.ps().debug_counts().substr(0, 44), "particle instances 1 (of destroyed actors 1)");
    s.tick();
    // Read back rather than written out: the text has to agree with the container, whatever its
    // size.
    const std::size_t controls = s.ps().controls.size();
    EXPECT_EQ(s.ps().debug_counts(), "particle instances 0 (of destroyed actors 0), particles 0, controls " +
                                         std::to_string(controls) + ", lights 0, sparks 0, trails 0, actor lists 0");
}

TEST(ParticleInstances, DefinitionsThatAreNotLiveAreNeitherSteppedNorGivenRequests) {
    ParticleData d;
    const auto manual = d.modifier(modifier("ManualParticleSpawner"));
    const auto gen = d.generator({manual});
    // Two ways of not being live: no image, and no generator. Plain carries both, while Live is
    // only defined and has to be requested.
    auto no_image = d.renderer("BillboardedQuad", gen, {}, false);
    no_image.name("NoImage");
    auto no_generator = d.renderer("BillboardedQuad", std::nullopt);
    no_generator.name("NoGenerator");
    auto live = d.renderer("BillboardedQuad", gen);
    live.name("Live");
    d.actor("Plain", {no_image, no_generator});
    ParticleScene s(d);
    GameObject* o = s.enter("Plain");
    s.tick(2);
    EXPECT_TRUE(s.ps().instances.empty());
    const qb::ObjectRef spawner = s.data_ref("ManualParticleSpawner");
    // Each refusal is a null, so a caller must test the result before pushing. The empty list
    // after these calls shows that a refusal makes no instance either.
    EXPECT_EQ(s.ps().requests(o, s.data_ref("NoImage"), spawner), nullptr);
    EXPECT_EQ(s.ps().requests(o, s.data_ref("NoGenerator"), spawner), nullptr);
    EXPECT_EQ(s.ps().requests(o, s.data_ref("Picture"), spawner), nullptr) << "not a renderer";
    EXPECT_EQ(s.ps().requests(nullptr, s.data_ref("Live"), spawner), nullptr);
    EXPECT_TRUE(s.ps().instances.empty());

    // A live one joins the object's renderers and always answers the same list.
    auto* list = s.ps().requests(o, s.data_ref("Live"), spawner);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(s.ps().requests(o, s.data_ref("Live"), spawner), list);
    EXPECT_EQ(s.ps().requests(o, s.data_ref("Live"), s.data_ref("Generator")), nullptr) << "not one of its modifiers";
    // The three include NoImage and NoGenerator: they stay in the object's list without being
    // live. Only Live has an instance, made by the request before any tick.
    EXPECT_EQ(s.ps().renderers_of(o).size(), 3u);
    EXPECT_EQ(s.ps().instances.size(), 1u);
    game::SpawnRequest r;
    r.size = 2;
    list->push_back(r);
    // Two ticks but one particle: a request is spent by the step that serves it.
    s.tick(2);
    ASSERT_EQ(s.ps().instances.front()->particles.size(), 1u);
    EXPECT_EQ(s.ps().instances.front()->particles.front().size, 2.0f);
}

TEST(ParticleInstances, LiveValuesReadTheReferentsParentsValues) {
    ParticleData d;
    auto spin = modifier("Rotator");
    const auto rotator = d.modifier(spin);
    const auto speed = d.data().object("Speed", "Value\\FLOAT", rotator).contents(testkit::float_value(2));
    (void)speed;
    d.actor("Spinner", {d.renderer("BillboardedQuad", d.generator({rotator}))});
    ParticleScene s(d);
    GameObject* generator = s.w().global_object(s.data_ref("Rotator"));
    // Fetched once, before a run-time value exists. The same function later gives 7.5, so it looks
    // the value up at each call. It does not fall back to the 2 in the data.
    const qb::ValueResolver values = s.ps().live_values(generator);
    const qb::ObjectRef ref = s.data_ref("Speed");
    EXPECT_FALSE(values(ref).has_value()) << "no run-time value yet";
    // The value is stored as a raw 32-bit word under the parent object and the referent's name.
    // bit_cast keeps the float's bits, 0x40F00000 for 7.5, where a plain conversion would store
    // the integer 7.
    s.w().object_values[generator]["Speed"].word = std::bit_cast<std::uint32_t>(7.5f);
    EXPECT_EQ(values(ref), 7.5f);
    EXPECT_FALSE(values(s.data_ref("Picture")).has_value()) << "a referent without a parent";
    EXPECT_FALSE(s.ps().live_values(nullptr)) << "an empty function";
}

TEST(ParticleInstances, AnUnreadableDefinitionIsReportedOnceAndLeftOut) {
    // The broken renderer lives in a file of its own: its record cannot be
    // read, so its file could not be instantiated.
    testkit::ObjectsBuilder other(0x20000);
    const qb::Guid broken =
        other.add("Broken", "Mesh\\ParticleRenderer\\BillboardedQuad").packed_stream(testkit::Bytes{7, 1, 2}).guid();
    ParticleData d;
    const auto good = d.renderer("BillboardedQuad", d.generator({d.modifier(emitter())}));
    // The broken link stands before the good one, so the good renderer emits only if the step
    // carries on after the failure.
    d.data()
        .object("Smoker", "Actor")
        .contents(testkit::Actor{}.bytes())
        .links(testkit::property_links({testkit::Ref::pool(d.builder().pool(broken)), particles_test::ref(good)}));
    ParticleScene s(d, {{"Q", other.bytes()}});
    s.enter("Smoker");
    testing::internal::CaptureStderr();
    // Five ticks, so a report repeated at each step would show up as more than one line.
    EXPECT_NO_THROW(s.tick(5));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start, so this tests the prefix. The first
    // newline must then be the last character, which leaves room for a single line.
    EXPECT_EQ(err.rfind("particles: Broken is left out: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    ASSERT_EQ(s.ps().instances.size(), 1u);
    EXPECT_FALSE(s.ps().instances.front()->particles.empty());
    const qb::ObjectRef ref{s.w().data.file("Q"), 0};
    EXPECT_THROW(s.ps().renderer(ref), qb::FormatError) << "asked directly, it still fails";
    // So do the natives that read it: the error ends only the calling brain.
    GameObject* renderer = s.w().create("Broken", "Mesh\\ParticleRenderer\\BillboardedQuad");
    // File and index make this run-time object stand for the broken record, so the natives called
    // on it meet the same unreadable definition.
    renderer->file = ref.file;
    renderer->index = ref.index;
    for (const char* native : {"CBillboardedQuadParticleRenderer::SetColor(float,float,float)",
                               "CBillboardedQuadParticleRenderer::SetHeightScale(float)"})
        EXPECT_THROW(testkit::ScriptFrame(s.w(), native).self(renderer->handle).call(), qb::FormatError) << native;
}

TEST(ParticleInstances, SceneTimeIsTheClockInUse) {
    ParticleData d;
    ParticleScene s(d);
    s.tick(3);
    EXPECT_EQ(game::scene_time_ms(s.w()), float(s.w().scene_ms));
}

}  // namespace
