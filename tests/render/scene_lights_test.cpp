/*
 * Checks how a scene light fades with distance and angle, whom it applies to, how the strongest
 * lights are picked for a point, and how the light list is gathered from a game world. The tests
 * that come first build SceneLight values by hand and need no world. The Gathering fixture writes
 * an arena file, enters it as a scene root and adds render affectors in code; collect_lights then
 * fills the lighting of the shared render context. Its tests look the results up by name in that
 * context, so a lookup has to follow the collect_lights call it belongs to.
 */
#include "render/scene_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/particles/particle_system.h"
#include "render/context.h"
#include "render/switches.h"
#include "render/textures.h"
#include "render/world_tables.h"
#include "testkit/gl_context.h"
#include "testkit/lighting_builders.h"
#include "testkit/physics_builders.h"
#include "testkit/render_builders.h"

namespace {

using game::GameObject;
using render::SceneLight;

// Leaves the other fields at their defaults, and the tests count on those: the light sits at the
// origin, is white with intensity 1, and lights everything.
SceneLight sphere(float inner, float outer) {
    SceneLight l;
    l.inner_range = inner;
    l.outer_range = outer;
    return l;
}

// A cone at the origin whose axis is +z.
SceneLight cone(float inner, float outer, float inner_angle, float outer_angle) {
    SceneLight l = sphere(inner, outer);
    // Kind 1 is a cone; gathering is expected to give the same value to a light under a cone
    // affector, and 0 under a sphere.
    l.kind = 1;
    l.inner_angle = inner_angle;
    l.outer_angle = outer_angle;
    return l;
}

// The radial factor falls linearly from 1 at the inner range to 0 at the outer: at distance 6
// between 2 and 10 it is (10 - 6) / (10 - 2) = 0.5. A cone multiplies this by an angular factor
// that is linear in the cosine, not in the angle. Equal ranges or equal angles leave no band to
// fade over, so those cases expect a hard edge.
TEST(SceneLights, Falloff) {
    // Used for a point exactly on the edge of a 30 degree cone: with x = 1, z = cos 30 / sin 30 =
    // 1.732. The edge itself counts as outside, so that case expects 0.
    const float c30 = std::cos(30.0f * 0.017453292f);
    const struct {
        const char* name;
        SceneLight light;
        std::array<float, 3> point;
        float expected;
    } cases[] = {
        {"sphere inside the inner range", sphere(2, 10), {0, 1, 0}, 1.0f},
        {"sphere half way", sphere(2, 10), {0, 6, 0}, 0.5f},
        {"sphere at exactly the outer range", sphere(2, 10), {0, 10, 0}, 0.0f},
        {"sphere beyond", sphere(2, 10), {0, 0, 11}, 0.0f},
        {"hard sphere: outer not above inner", sphere(5, 5), {0, 4.5f, 0}, 1.0f},
        {"cone on its axis", cone(0, 10, 10, 20), {0, 0, 5}, 0.5f},
        {"cone point with a = 0 is dark", cone(0, 10, 10, 20), {1, 0, 0}, 0.0f},
        {"cone behind", cone(0, 10, 10, 20), {0, 0, -1}, 0.0f},
        {"cone outside its outer angle", cone(0, 10, 10, 20), {5, 0, 5}, 0.0f},
        // Half way between the angles' cosines at 15 degrees, radial factor 1 - 5/10.
        {"cone between its angles", cone(0, 10, 10, 20), {5.0f * std::sin(0.2617994f), 0, 5.0f * std::cos(0.2617994f)},
         0.5f * (std::cos(0.2617994f) - std::cos(20 * 0.017453292f)) /
             (std::cos(10 * 0.017453292f) - std::cos(20 * 0.017453292f))},
        {"hard-edged cone inside", cone(0, 10, 30, 30), {0, 1, 2}, 1.0f - std::sqrt(5.0f) / 10.0f},
        {"hard-edged cone at its edge", cone(0, 10, 30, 30), {1, 0, c30 / std::sin(30.0f * 0.017453292f)}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A tolerance is needed because the expected values come from float cosines and square
        // roots.
        EXPECT_NEAR(c.light.affector_intensity(c.point), c.expected, 1e-5f);
    }
}

TEST(SceneLights, WhoALightApplies) {
    SceneLight l;
    // Only the two addresses matter. The ints are never read as game objects, they just give one
    // pointer that is in the list and one that is not.
    int a = 0, b = 0;
    EXPECT_TRUE(l.lights(nullptr));
    l.lights_all = false;
    l.reaches = {reinterpret_cast<const GameObject*>(&a)};
    EXPECT_TRUE(l.lights(&a));
    EXPECT_FALSE(l.lights(&b));
    // Null is looked up like any other object, so once lights_all is off it is lit only if the
    // list holds it.
    EXPECT_FALSE(l.lights(nullptr));
}

TEST(SceneLights, TheBrightestEightVertexLightsAreTaken) {
    std::vector<SceneLight> lights;
    for (int i = 0; i < 9; ++i) {
        // With an inner range of 100 even the light at x = 8 gives the origin its full strength,
        // so distance cannot break the tie. The x coordinate doubles as the light's index, which
        // lets the checks tell which lights were picked.
        SceneLight l = sphere(100, 200);
        l.position = {float(i), 0, 0};
        lights.push_back(l);
    }
    // Nine equal lights: the eight with the lowest indices.
    std::vector<render::VertexLightPick> picks;
    render::VertexLights v = render::select_vertex_lights(lights, {0, 0, 0}, false, nullptr, picks);
    ASSERT_EQ(v.count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v.position[std::size_t(i)][0], float(i));

    lights[8].intensity = 2.0f;  // the brightest goes first
    lights[3].mask = 4;          // projector kinds are no vertex lights
    lights[5].is_static = true;
    lights[6].lights_all = false;
    lights[6].reaches = {};
    lights[7].colour = {0, 0, 0};  // reaches the point, so it counts, darkest last
    // Passing true leaves out static lights, here number 5. Number 3 drops out by its mask and
    // number 6 because its empty list does not hold the null object, so six of the nine remain.
    v = render::select_vertex_lights(lights, {0, 0, 0}, true, nullptr, picks);
    ASSERT_EQ(v.count, 6);
    // Number 8 leads with twice the intensity, the equal ones follow by index, and the black one
    // comes last.
    const float order[] = {8, 0, 1, 2, 4, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.position[std::size_t(i)][0], order[i]) << i;
    EXPECT_EQ(v.diffuse[0], (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(v.position[6], (std::array<float, 3>{}));  // unused entries stay zero
    EXPECT_EQ(v.diffuse[7], (std::array<float, 3>{}));

    // Falloff and intensity scale the diffuse.
    std::vector<SceneLight> one{sphere(0, 10)};
    one[0].intensity = 0.5f;
    one[0].colour = {1, 0.5f, 0};
    // At distance 5 of 10 the falloff is 0.5, and times intensity 0.5 that is 0.25, which scales
    // the colour {1, 0.5, 0} to {0.25, 0.125, 0}. These values are exact in float, so the check
    // can ask for equality.
    v = render::select_vertex_lights(one, {5, 0, 0}, false, nullptr, picks);
    EXPECT_EQ(v.diffuse[0], (std::array<float, 3>{0.25f, 0.125f, 0}));
}

// ---- gathering from a world -------------------------------------------------------------

// An arena file with lights under its affectors, entered as a scene root of
// a world whose render affectors are made in code.
class Gathering : public ::testing::Test {
protected:
    Gathering() {
        // The GL context has to exist before any gathering, which makes a texture for the spot's
        // image.
        testkit::gl();
        render::set_switches({});
        testkit::SampleData d;
        const auto arena = d.actor("Arena");
        const auto image = testkit::add_solid_image(d.builder(), "Slide", 2, 2, {9, 9, 9, 255});
        const auto lamp = sphere_affector(d, "Lamp", arena, {0, 10, 0}, {2, 20});
        // The light is the next object added after the lamp, so the tests find it at lamp_index_ +
        // 1. Adding an object between the two would break them.
        lamp_index_ = lamp.index();
        light(d, "Light", lamp, testkit::Light{}.colour({1, 0.5f, 0.25f, 0.5f}).intensity(2));
        const auto fixed = d.actor("Fixed", arena);
        // Placement mode 1 makes this actor static, and the lamp below it takes that over.
        d.builder().object(fixed.index()).contents(testkit::Actor{}.flags(0xE).dynamic(1).bytes());
        // Placement mode 0: the actor above decides.
        light(d, "Light", sphere_affector(d, "StaticLamp", fixed, {0, -10, 0}, {0, 20}, 0), testkit::Light{});
        // Its parent is the plain Arena actor, which is no affector, so the light can only be
        // gathered through the property links of an affector. Prop and Both link to it, but Both
        // also has a child light, which wins.
        const auto prop_light = light(d, "PropLight", arena, testkit::Light{}, testkit::Ref::local(image.index()));
        const auto prop = sphere_affector(d, "Prop", arena, {30, 0, 0}, {0, 5});
        d.builder().object(prop.index()).links(testkit::property_links({testkit::Ref::local(prop_light.index())}));
        const auto both = sphere_affector(d, "Both", arena, {60, 0, 0}, {0, 5});
        d.builder().object(both.index()).links(testkit::property_links({testkit::Ref::local(prop_light.index())}));
        light(d, "BothLight", both, testkit::Light{});
        // Stored cone values: inner and outer range, near, axial start, inner and outer angle.
        const auto spot = d.object("Spot", "Actor\\Affector\\Cone", arena);
        d.builder().object(spot.index()).contents(testkit::affector_contents(
            testkit::Actor{}.flags(0xE).transform(testkit::moved(0, 0, 90)).bytes(), {1, 40, 2, 3, 10, 25}));
        // The stored kind 2 comes out of gathering as blend 2, while the gathered kind follows
        // from the shape of the affector.
        light(d, "SpotLight", spot, testkit::Light{}.kind(2), testkit::Ref::local(image.index()));
        const auto boxed = d.object("Boxed", "Actor\\Affector\\Box", arena);
        d.builder().object(boxed.index()).contents(
            testkit::affector_contents(testkit::Actor{}.flags(0xE).bytes(), {-1, -1, -1, 1, 1, 1}));
        light(d, "BoxLight", boxed, testkit::Light{});
        folder_.add("L", d);

        scene_ = std::make_unique<testkit::PhysicsScene>(folder_);
        game::World& w = world();
        root_ = w.instantiate_file("L");
        root_->template_root = false;
        w.scene_roots.push_back(root_);
        // Told last, when the new root is already among the scene roots.
        w.affectors_changed();
        cx_.world = &w.data;

        bot_ = scene_->actor("Bot");
        pole_ = scene_->actor("Pole");
        // Lamp and StaticLamp lie 10 above and 10 below the origin with an outer range of 20, so
        // both touch Near and Pinned. Prop's range of 5 at x = 30 touches neither.
        near_ = render_affector("Near", {0, 0, 0}, bot_);
        pinned_ = render_affector("Pinned", {0, -5, 0}, pole_);
        pinned_->actor_value = 1;  // position-static
        // Out of range of every light in the arena. It shares its owner with Near, so three render
        // affectors make only two owners.
        render_affector("Far", {500, 0, 0}, bot_);
    }
    // The body runs while scene_ still holds the world, whose tables are needed to release the
    // textures. After that the context must not keep pointing at the world's data.
    ~Gathering() override {
        render::release_world_textures(cx_, world().data);
        cx_.world = nullptr;
        cx_.lighting = {};
    }

    // The default placement mode 2 gives a moving affector whatever its parent is; mode 0 leaves
    // the choice to the parent.
    static testkit::SampleData::Object sphere_affector(testkit::SampleData& d, const char* name,
                                                       testkit::SampleData::Object parent, const game::Vec3& at,
                                                       std::vector<float> radii, std::uint32_t dynamic = 2) {
        const auto o = d.object(name, "Actor\\Affector\\Sphere", parent);
        d.builder().object(o.index()).contents(testkit::affector_contents(
            testkit::Actor{}.flags(0xE).dynamic(dynamic).transform(testkit::moved(at[0], at[1], at[2])).bytes(),
            radii));
        return o;
    }
    static testkit::SampleData::Object light(testkit::SampleData& d, const char* name,
                                             testkit::SampleData::Object parent, const testkit::Light& data,
                                             std::optional<testkit::Ref> image = std::nullopt) {
        const auto o = d.object(name, "Light", parent);
        d.builder().object(o.index()).contents(data.bytes()).links(testkit::light_links(3, std::nullopt, image));
        return o;
    }
    // Gathering pairs each of these with its owner, and a light's reaches list holds those owners,
    // not the affectors.
    GameObject* render_affector(const char* name, const game::Vec3& at, GameObject* owner) {
        GameObject* a = scene_->sphere(name, at, 1.0f);
        a->affector_flags = 0x20;
        a->assigned_owner = owner;
        return a;
    }

    game::World& world() { return scene_->world(); }
    // Returns null when no gathered light has the name. The pointer leads into the context's list,
    // so it should not be kept across another collect_lights call.
    const SceneLight* light_named(const std::string& name) {
        for (const SceneLight& l : cx_.lighting.lights)
            if (l.name == name) return &l;
        return nullptr;
    }

    // Declared before scene_ so that the folder outlives the scene made from it, as members are
    // destroyed in reverse order.
    testkit::GameFolder folder_;
    std::unique_ptr<testkit::PhysicsScene> scene_;
    render::Context cx_;
    std::uint32_t lamp_index_ = 0;
    GameObject *root_ = nullptr, *bot_ = nullptr, *pole_ = nullptr, *near_ = nullptr, *pinned_ = nullptr;
};

TEST_F(Gathering, LightsComeFromTheirAffectors) {
    // Any non-null pointer would do here; it is set so that the check below can see gathering
    // clear it.
    cx_.lighting.scene = this;
    const render::FrameLights frame = render::collect_lights(cx_, world(), 0, {}, 1, 7);
    ASSERT_EQ(frame.render_affectors.size(), 3u);
    EXPECT_EQ(frame.render_affectors[0], std::pair(near_, bot_));
    EXPECT_EQ(frame.owners, (std::set<GameObject*>{bot_, pole_}));
    EXPECT_EQ(cx_.lighting.mode, 1);
    EXPECT_EQ(cx_.lighting.settings_serial, 7);
    EXPECT_EQ(cx_.lighting.scene, nullptr);

    std::vector<std::string> names;
    for (const SceneLight& l : cx_.lighting.lights) names.push_back(l.name);
    // In the scene's breadth-first order. A box's light, and a light whose
    // parent is no affector, give nothing; an affector with a child light
    // ignores its property lights.
    EXPECT_EQ(names, (std::vector<std::string>{"Prop/PropLight (property) under Arena", "Lamp/Light under Arena",
                                               "Both/BothLight under Arena", "Spot/SpotLight under Arena",
                                               "StaticLamp/Light under Fixed"}));

    const SceneLight& lamp = *light_named("Lamp/Light under Arena");
    EXPECT_EQ(lamp.kind, 0u);
    EXPECT_EQ(lamp.position, (std::array<float, 3>{0, 10, 0}));
    EXPECT_EQ(lamp.inner_range, 2.0f);
    EXPECT_EQ(lamp.outer_range, 20.0f);
    EXPECT_EQ(lamp.colour, (std::array<float, 3>{0.5f, 0.25f, 0.125f}));  // rgb times alpha
    EXPECT_EQ(lamp.intensity, 2.0f);
    EXPECT_EQ(lamp.mask, 6u);
    EXPECT_FALSE(lamp.is_static);
    EXPECT_FALSE(lamp.lights_all);
    EXPECT_EQ(lamp.reaches, (std::vector<const GameObject*>{bot_, pole_}));
    EXPECT_EQ(lamp.object_handle, world().object_for(root_->file, lamp_index_ + 1)->handle);

    // A static light skips static render affectors, touching or not.
    const SceneLight& fixed = *light_named("StaticLamp/Light under Fixed");
    EXPECT_TRUE(fixed.is_static);
    // Pinned is only 5 away from this lamp, well inside its range of 20, yet its owner is missing
    // because both are static.
    EXPECT_EQ(fixed.reaches, (std::vector<const GameObject*>{bot_}));

    // A sphere light names its image but throws none.
    const SceneLight& prop = *light_named("Prop/PropLight (property) under Arena");
    EXPECT_TRUE(prop.has_image);
    EXPECT_EQ(prop.own_image, 0u);
    EXPECT_TRUE(prop.reaches.empty());
    // PropLight was added to the file just before Prop, so the index after the light's own is that
    // of the affector carrying it.
    EXPECT_EQ(prop.object_handle, world().object_for(root_->file, prop.data_index + 1)->handle);  // the affector's

    const SceneLight& spot = *light_named("Spot/SpotLight under Arena");
    EXPECT_EQ(spot.kind, 1u);
    EXPECT_EQ(spot.inner_range, 1.0f);
    EXPECT_EQ(spot.outer_range, 40.0f);
    EXPECT_EQ(spot.near_distance, 2.0f);
    EXPECT_EQ(spot.axial_start, 3.0f);
    EXPECT_EQ(spot.inner_angle, 10.0f);
    EXPECT_EQ(spot.outer_angle, 25.0f);
    EXPECT_EQ(spot.mask, 16u);
    EXPECT_EQ(spot.blend, 2u);
    EXPECT_TRUE(spot.has_image);
    EXPECT_NE(spot.own_image, 0u);
    // Two gathered lights name the same image, but only the cone had a texture made, so there is
    // one entry.
    EXPECT_EQ(render::world_tables(world().data).light_images.size(), 1u);
}

TEST_F(Gathering, OverridesFiltersAndSerials) {
    render::collect_lights(cx_, world(), 0, {}, 0);
    // The serial is compared with its own earlier value, since only the step of one per gathering
    // matters.
    const int first = cx_.lighting.gathering;
    GameObject* lamp_light = world().object_for(root_->file, lamp_index_ + 1);
    ASSERT_NE(lamp_light, nullptr);
    // Guards the index arithmetic: the override below must be keyed by the light, not by its
    // affector.
    ASSERT_EQ(lamp_light->class_path, "Light");
    // The state marks its intensity 5 as given and its colour as not given, so the light takes the
    // new intensity and keeps the colour from the file.
    world().particles->light_states[lamp_light] = {5.0f, 1, {0.1f, 0.2f, 0.3f}, 0};
    const auto frame = render::collect_lights(
        cx_, world(), 0, [](const GameObject* o) { return o->name != "Prop"; }, 2);
    EXPECT_EQ(cx_.lighting.gathering, first + 1);
    EXPECT_EQ(cx_.lighting.mode, 2);
    EXPECT_EQ(cx_.lighting.lights.size(), 4u);  // the filter takes Prop's light away
    const SceneLight& lamp = *light_named("Lamp/Light under Arena");
    EXPECT_EQ(lamp.intensity, 5.0f);
    EXPECT_EQ(lamp.colour, (std::array<float, 3>{0.5f, 0.25f, 0.125f}));  // no colour given
    // A filter that rejects the render affectors leaves no reaches.
    render::collect_lights(
        cx_, world(), 0, [&](const GameObject* o) { return o != near_ && o != pinned_; }, 0);
    // Far still passes this filter, but it lies beyond the lamp's range, so the list ends up empty
    // while the light itself stays.
    EXPECT_TRUE(light_named("Lamp/Light under Arena")->reaches.empty());
    (void)frame;
}

}  // namespace
