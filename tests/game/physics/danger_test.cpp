/*
 * Checks how much danger reaches a point in the world, and what script calls and the debug trace
 * report of it. A source is a shape in the danger group with a child property that holds its
 * level; `danger_at` weighs the level by where the point lies in the shape and adds up the
 * sources. Given a fighter, it leaves out that fighter's own sources and can also name the
 * strongest single threat. Sources are built shape first, since the property hangs from the shape.
 * The trace is tested in two halves: a disabled test produces the output in a child process, and
 * another compares the text.
 */
#include <gtest/gtest.h>

#include "game/physics/danger.h"
#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;

// Hangs a danger property under a source shape and returns the property, not the shape, because
// the greatest-threat results are compared with the property.
GameObject* danger(game::World& w, GameObject* source, float level) {
    GameObject* d = w.create_child(source, "Danger", "UniqueActorProperty\\Danger");
    d->danger = level;
    return d;
}

// An entered scene root, and a sphere of the danger group in it (hotspot
// 2, falloff 6) to carry a danger property.
GameObject* scene_root(game::World& w) {
    // The null parent makes it a root; adding it to `scene_roots` is a separate step that
    // `create_child` is not relied on to do.
    GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(scene);
    return scene;
}

// Left at the scene's origin, so a creature's own offset is also its distance from the source.
GameObject* danger_sphere(game::World& w, GameObject* scene) {
    GameObject* source = w.create_child(scene, "Source", "Actor\\Affector\\Sphere");
    source->shape = 1;
    source->groups = game::kDangerGroup;
    source->sphere = {2, 6};
    return source;
}

// The three sources stand 100 apart, far beyond their reach, so every expected total comes from a
// single shape.
TEST(Danger, ShapesSpreadTheirLevel) {
    struct Case {
        const char* what;
        Vec3 point;
        float total;
    };
    testkit::PhysicsScene s;
    game::World& w = s.world();
    GameObject* sphere = s.sphere("Sphere", {0, 0, 0}, 2, 6, game::kDangerGroup);
    danger(w, sphere, 3);
    GameObject* cone = s.cone("Cone", {100, 0, 0}, 0, 30, game::kDangerGroup);
    // Replaces the cone's record: near distance 5, no far distance, and angles of 10 and 30
    // degrees from the axis, between which the level fades.
    cone->cone = {0, 0, 5, 0, 10, 30};
    danger(w, cone, 1);
    GameObject* box = s.box("Box", {200, 0, 0}, {-1, -1, -1}, {1, 1, 1}, game::kDangerGroup);
    danger(w, box, 2);
    // The sphere fades linearly from hotspot to falloff: at distance 4 the weight is (6 - 4) / (6
    // - 2) = 0.5, so level 3 gives 1.5. For the cone, 0.36397023 is the tangent of 20 degrees,
    // midway between 10 and 30, hence 0.5. A box has no fade: its faces still count in full, and
    // 0.01 beyond them gives 0.
    const Case cases[] = {
        {"sphere, inside the hotspot", {1, 0, 0}, 3},
        {"sphere, halfway", {0, 4, 0}, 1.5f},
        {"sphere, at the falloff", {0, 0, 6}, 0},
        {"cone, on the axis within near", {100, 0, 4}, 1},
        {"cone, past near without far", {100, 0, 6}, 0},
        {"cone, behind the apex", {100, 0, -4}, 0},
        {"cone, between the angles", {100, 4 * 0.36397023f, 4}, 0.5f},
        {"box, inside", {200.5f, 0, 0}, 2},
        {"box, on a face", {201, 1, -1}, 2},
        {"box, outside", {201.01f, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(w.danger_at(c.point), c.total, 1e-3f) << c.what;
}

// Six sources overlap at the origin, so whatever is missing from the total was excluded by a rule
// and not by distance.
TEST(Danger, GreatestThreatTiesAndExclusions) {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    GameObject* fighter = s.actor("Fighter", nullptr, "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    GameObject* first = s.sphere("First", {0, 0, 0}, 5, 10, game::kDangerGroup);
    GameObject* d1 = danger(w, first, 1);
    GameObject* second = s.sphere("Second", {0, 0, 0}, 5, 10, game::kDangerGroup);
    danger(w, second, 1);
    GameObject* own = s.sphere("Own", {0, 0, 0}, 5, 10, game::kDangerGroup, fighter);
    danger(w, own, 4);
    GameObject* owned = s.sphere("Owned", {0, 0, 0}, 5, 10, game::kDangerGroup);
    // Ownership by assignment counts like parentage: this source has no fighter above it, yet it
    // is left out of the fighter's total just as "Own" is.
    owned->assigned_owner = fighter;
    danger(w, owned, 4);
    GameObject* hidden = s.sphere("Hidden", {0, 0, 0}, 5, 10, game::kDangerGroup);
    danger(w, hidden, 0);
    danger(w, hidden, 9);  // only the first property counts
    GameObject* other_group = s.sphere("Other", {0, 0, 0}, 5, 10, 1);
    danger(w, other_group, 9);

    GameObject* threat = nullptr;
    float level = -1;
    // For the fighter, only First and Second remain, 1 + 1 = 2. They tie at level 1, and the
    // earlier one is kept as the threat.
    EXPECT_FLOAT_EQ(w.danger_at({0, 0, 0}, fighter, &threat, &level), 2);
    EXPECT_EQ(threat, d1);
    EXPECT_FLOAT_EQ(level, 1);
    // Without a fighter nothing is excluded by owner, so the two sources of level 4 return: 1 + 1
    // + 4 + 4 = 10.
    EXPECT_FLOAT_EQ(w.danger_at({0, 0, 0}), 10);
    // Distance 50 is past the falloff of 10. Both outputs still hold the earlier answer, so this
    // shows that they are reset when nothing threatens.
    EXPECT_FLOAT_EQ(w.danger_at({50, 0, 0}, nullptr, &threat, &level), 0);
    EXPECT_EQ(threat, nullptr);
    EXPECT_EQ(level, 0);
}

TEST(Danger, NativesAndDelays) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = scene_root(w);
    GameObject* source = danger_sphere(w, scene);
    GameObject* d = danger(w, source, 3);
    GameObject* creature = w.create_child(scene, "Creature", "Actor\\Creature");
    // Moves the creature 1 away from the source, still inside the hotspot of 2, so it gets the
    // full level 3.
    creature->local.m[9] = 1;
    auto frame = [&](std::string_view key) {
        return testkit::ScriptFrame(w, key);
    };
    EXPECT_FLOAT_EQ(frame("CDanger::float DangerLevel()").self(d->handle).call().result_f32(), 3);
    EXPECT_FLOAT_EQ(frame("CCreature::float TotalDangerLevel()").self(creature->handle).call().result_f32(), 3);
    EXPECT_FLOAT_EQ(frame("CCreature::float GreatestThreatLevel()").self(creature->handle).call().result_f32(), 3);
    EXPECT_EQ(frame("CCreature::class CDanger GreatestThreat()").self(creature->handle).call().result_u32(), d->handle);
    // The source here hangs from the scene and not from a fighter;
    // `HiddenDestroyedAndOtherFighters` has the case that answers 1.
    EXPECT_EQ(frame("CQRV2Fighter::bool IsGreatestThreatBlockable()").self(creature->handle).call().result_u32(), 0u);
    // The overload with a point works with no object at all. Its first 0 is the argument's index;
    // the point is (0, 4, 0), halfway through the fade, so 1.5.
    EXPECT_FLOAT_EQ(
        frame("CCreature::float TotalDangerLevel(class CVector)").self(0).arg_vec(0, 0, 4, 0).call().result_f32(), 1.5f);
    frame("CDanger::SetDangerLevel(float)").self(d->handle).arg_f32(0, 0).call();
    EXPECT_EQ(d->danger, 0.0f);
    EXPECT_FLOAT_EQ(frame("CCreature::float TotalDangerLevel()").self(creature->handle).call().result_f32(), 0);

    EXPECT_EQ(frame("CDanger::float DangerDelay(class CActor)").self(d->handle).call().result_f32(), 0.0f);
    // The clock is set before the delay because the delay runs from the scene time of the call:
    // 1000 + 500 ends at 1500.
    w.scene_ms = 1000;
    frame("CDanger::SetDangerDelay(float)").self(d->handle).arg_f32(0, 500).call();
    struct Case {
        std::uint32_t ms;
        float left;
    };
    // What is left is the end time minus the scene time, so 1200 leaves 300. From 1500 on it stays
    // at 0 and does not go negative or wrap.
    for (const Case& c : {Case{1000, 500}, Case{1200, 300}, Case{1500, 0}, Case{9000, 0}}) {
        w.scene_ms = c.ms;
        EXPECT_FLOAT_EQ(frame("CDanger::float DangerDelay(class CActor)").self(d->handle).call().result_f32(), c.left)
            << c.ms;
    }
    EXPECT_EQ(frame("CDanger::float DangerLevel()").self(0).call().result_f32(), 0.0f);
}

// Box sources over a 4 x 2 grey picture: the image map picks two of the
// box's axes, scales the byte, and answers 0 without a grey level.
TEST(Danger, ImageMapsOfBoxes) {
    // Divided by 255, row 0 reads 0, 0.2, 0.4, 0.6, and row 1 starts with 0.8 and 1.
    const testkit::Bytes grey{0, 51, 102, 153, 204, 255, 10, 20};  // row 0, then row 1
    testkit::SampleData d;
    auto& b = d.builder();
    const auto picture = testkit::add_image(b, "Picture", testkit::ImageHeader{}.width(4).height(2),
                                            testkit::ImagePlanes{}.planes({{qb::Image::kGrey, grey}}));
    // The same bytes in a red plane, so a wrong fallback to another plane would show up as a total
    // above 0.
    const auto colour = testkit::add_image(b, "Colour", testkit::ImageHeader{}.width(4).height(2),
                                           testkit::ImagePlanes{}.planes({{qb::Image::kRed, grey}}));
    // The image goes in the fourth reference list. Of the `axes` values used below, 0 picks x and
    // y, 2 picks y and z, and 7 picks x and z; the first axis runs along columns, the second along
    // rows.
    auto map = [&](const char* name, float scale, std::uint32_t axes, const testkit::SampleData::Object& image) {
        return d.object(name, "Value\\FLOAT\\ImageMap")
            .contents(testkit::ImageMapRecord{scale, axes}.bytes())
            .links(testkit::reference_lists_links({{}, {}, {}, {{testkit::Ref::local(image.index())}}}));
    };
    // A row without an image map gets no links, which stands for a plain box that keeps its full
    // level.
    auto box_row = [&](const char* name, std::optional<testkit::SampleData::Object> image_map) {
        auto o = d.object(name, "Thing");
        if (image_map) o.links(testkit::reference_lists_links({{}, {}, {}, {{testkit::Ref::local(image_map->index())}}}));
        return o.index();
    };
    struct Source {
        const char* name;
        std::uint32_t row;
    };
    // The cases refer to these entries by position, so the order here must match their box
    // numbers.
    const Source sources[] = {
        {"xy", box_row("xy", map("Map xy", 1, 0, picture))},   {"yz", box_row("yz", map("Map yz", 1, 2, picture))},
        {"xz", box_row("xz", map("Map xz", 1, 7, picture))},   {"scaled", box_row("scaled", map("Map x2", 2, 0, picture))},
        {"no grey", box_row("no grey", map("Map colour", 1, 0, colour))}, {"no map", box_row("no map", std::nullopt)},
    };
    testkit::GameFolder folder;
    folder.add("D", d);
    testkit::PhysicsScene s(folder);
    game::World& w = s.world();
    // Boxes 2 wide stand 10 apart, so a point in one gets nothing from its neighbours.
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        // Boxes made in code that stand for the data rows holding their maps.
        GameObject* box = s.box(sources[i].name, {float(i) * 10, 0, 0}, {-1, -1, -1}, {1, 1, 1}, game::kDangerGroup);
        box->file = w.data.file("D");
        box->index = sources[i].row;
        danger(w, box, 1);
    }
    struct Case {
        std::size_t box;
        Vec3 local;
        float total;
    };
    // The box's span of -1 to 1 is stretched over the picture. For "xy" at x 0.6, (0.6 + 1) / 2 *
    // 4 = 3.2 gives column 3, and y -0.9 gives row 0: byte 153, or 0.6. A scale of 2 makes that
    // 1.2, so totals may pass the source's level. The last case lies outside in z, which the map
    // ignores but the box does not.
    const Case cases[] = {
        {0, {-0.9f, -0.9f, 0}, 0},         {0, {0.6f, -0.9f, 0}, 0.6f},  {0, {-0.4f, 0.5f, 0}, 1},
        {0, {1, 1, 0}, 20 / 255.0f},       // on the far faces: the last column and row
        {1, {0, -0.9f, 0.6f}, 0.8f},       {2, {0.6f, 0, -0.9f}, 0.6f},  {3, {0.6f, -0.9f, 0}, 1.2f},
        {4, {0.6f, -0.9f, 0}, 0},          {5, {0.6f, -0.9f, 0}, 1},     {0, {0.6f, -0.9f, 1.01f}, 0},
    };
    for (const Case& c : cases) {
        const Vec3 at{float(c.box) * 10 + c.local[0], c.local[1], c.local[2]};
        EXPECT_NEAR(w.danger_at(at), c.total, 1e-5f) << sources[c.box].name << " at " << c.local[0] << ","
                                                      << c.local[1] << "," << c.local[2];
    }
}

// Every source sits at the origin with both fighters, so distance plays no part in which ones
// count.
TEST(Danger, HiddenDestroyedAndOtherFighters) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(scene);
    auto fighter = [&](const char* name) {
        GameObject* f = w.create_child(scene, name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        return f;
    };
    GameObject* me = fighter("Me");
    GameObject* foe = fighter("Foe");
    auto source = [&](const char* name, GameObject* parent, float level) {
        GameObject* o = w.create_child(parent, name, "Actor\\Affector\\Sphere");
        o->shape = 1;
        o->groups = game::kDangerGroup;
        o->sphere = {5, 10};
        danger(w, o, level);
        return o;
    };
    source("Mine", me, 8);
    GameObject* theirs = source("Theirs", foe, 2);
    GameObject* hidden = source("Hidden", scene, 4);
    GameObject* gone = source("Gone", scene, 4);
    // An unlisted source still exists but adds nothing, the same result as for the destroyed one.
    hidden->set_listed(false);
    w.destroy(gone);
    auto call = [&](std::string_view key) { return testkit::ScriptFrame(w, key).self(me->handle).call().result_u32(); };
    EXPECT_EQ(call("CQRV2Fighter::bool IsGreatestThreatBlockable()"), 1u);
    // Of 8, 2, 4 and 4, only the foe's 2 is left for this fighter; without a fighter its own 8
    // comes back, making 10.
    EXPECT_FLOAT_EQ(w.danger_at(game::focal_point(*me), me), 2);
    EXPECT_FLOAT_EQ(w.danger_at(game::focal_point(*me)), 10);
    // Once the foe's source is gone, nothing threatens.
    w.destroy(theirs);
    EXPECT_EQ(call("CQRV2Fighter::bool IsGreatestThreatBlockable()"), 0u);
}

// TARNEK_DEBUG_DANGER is read once: the trace runs in a child process.
TEST(DangerTraceChild, DISABLED_Run) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = scene_root(w);
    GameObject* source = danger_sphere(w, scene);
    danger(w, source, 3);
    GameObject* near = w.create_child(scene, "Near", "Actor\\Creature");
    GameObject* far = w.create_child(scene, "Far", "Actor\\Creature");
    far->local.m[9] = 50;
    w.frame = 12;
    // Near is asked twice in one frame to show that repeats are not merged, with Far between them
    // as a call whose total is 0. Nothing is asserted here; the parent test checks the printed
    // text.
    for (GameObject* c : {near, far, near})
        testkit::ScriptFrame(w, "CCreature::float TotalDangerLevel()").self(c->handle).call();
}

// The first argument sets up the child's environment, with `-u` removing a variable, so settings
// of the outer run cannot change the result.
TEST(DangerTrace, TotalsAboveZeroOnly) {
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_ADDONS TARNEK_DEBUG_DANGER=1", "DangerTraceChild"),
              "[danger] frame 12 Near total 3.00\n[danger] frame 12 Near total 3.00\n");
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_ADDONS -u TARNEK_DEBUG_DANGER", "DangerTraceChild"), "");
}

}  // namespace
