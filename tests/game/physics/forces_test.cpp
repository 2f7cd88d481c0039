/*
 * Checks how materials, forces and contacts work together on a small mesh floor, mostly through
 * hand-made contacts instead of real collisions. A material decides whether it covers the touched
 * face, and a force that reaches it is processed, which leaves values on the force, incidents in a
 * recorder or a higher delivery count. The tests of periodic forces set scene_ms themselves before
 * they call tick, so time runs just as far as each step says. Others check per-actor copies of
 * shared properties, the split between walls and floors, and the intensity of a shape at a point.
 */
#include <gtest/gtest.h>

#include <bit>

#include "game/physics/forces.h"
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
#include "testkit/physics_builders.h"
#include "testkit/scoped_env.h"

namespace {

using game::Contact;
using game::GameObject;
using game::Vec3;

GameObject* material(game::World& w, GameObject* under, const char* class_path = "UniqueActorProperty\\Material") {
    return w.create_child(under, "Mat", class_path);
}

// Group 1 is what the force masks in the range test are matched against. A null parent gives a
// force that belongs to no affector, enough for calling process directly.
GameObject* common_force(game::World& w, GameObject* under) {
    GameObject* f = w.create_child(under, "Force", "UniqueActorProperty\\Force\\Common");
    w.forces->force(*f).groups = 1;
    return f;
}

// Values are stored as 32-bit words, so the float is read back from its bits. An object without
// values and a name that was not set both give nullopt, which lets a test see that nothing was
// written.
std::optional<float> named_float(game::World& w, const GameObject* o, const char* name) {
    auto it = w.object_values.find(o);
    if (it == w.object_values.end()) return std::nullopt;
    auto v = it->second.find(name);
    if (v == it->second.end()) return std::nullopt;
    return std::bit_cast<float>(v->second.word);
}

// A mesh floor of two triangles at y 0 with the byte channel "Slippery"
// set on triangle 0 only.
class Surfaces : public ::testing::Test {
protected:
    Surfaces() {
        testkit::SampleData d;
        testkit::ByteChannel slippery;
        slippery.bytes = {1, 0};
        auto m = testkit::add_collision_mesh(d, "Square", testkit::hinge_vertices(0), testkit::hinge_faces(), {slippery});
        folder_.add("M", d);
        scene_ = std::make_unique<testkit::PhysicsScene>(folder_);
        floor = scene_->mesh("Floor", {0, 0, 0}, qb::ObjectRef{w().data.file("M"), m.index()});
    }
    game::World& w() { return scene_->world(); }
    game::ForceSystem& forces() { return *w().forces; }
    // Makes a contact with the floor without running a collision, so a test can choose face
    // numbers that no collision would give, such as -1 or 7. The point lies over triangle 0 and
    // the normal is straight up.
    Contact on_floor(std::int32_t face) {
        Contact c;
        c.hit = true;
        c.affector = floor;
        c.face = face;
        c.point = {0.25f, 0, -0.25f};
        c.normal = c.face_normal = {0, 1, 0};
        return c;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<testkit::PhysicsScene> scene_;
    GameObject* floor = nullptr;
};

// A material without a surface name covers any face, even -1. A named one needs its channel on the
// mesh and a set byte for the face: with bytes {1, 0}, face 0 passes and face 1 fails, as do -1
// and 7, which have no byte, and a channel the mesh lacks.
TEST_F(Surfaces, ValidSurfaceByChannel) {
    GameObject* any = material(w(), floor);
    GameObject* slippery = material(w(), floor);
    forces().material(*slippery).surface = "Slippery";
    GameObject* missing = material(w(), floor);
    forces().material(*missing).surface = "Missing";
    struct Case {
        GameObject* m;
        std::int32_t face;
        bool valid;
    };
    const Case cases[] = {
        {any, 0, true},       {any, -1, true},       {slippery, 0, true},  {slippery, 1, false},
        {slippery, -1, false}, {slippery, 7, false}, {missing, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forces().valid_surface(*c.m, on_floor(c.face)), c.valid) << c.m << " face " << c.face;
    // The first covering material in child order.
    EXPECT_EQ(forces().material_of(on_floor(1)), any);
    // Any surface on shapes other than meshes.
    GameObject* box = scene_->box("Box", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    Contact on_box = on_floor(5);
    on_box.affector = box;
    EXPECT_TRUE(forces().valid_surface(*missing, on_box));
    EXPECT_EQ(forces().material_of(on_box), nullptr);
    EXPECT_EQ(forces().materials_of(*floor), (std::vector<GameObject*>{any, slippery, missing}));
}

// A shared property is copied once for each actor that asks, and asking again gives the same copy,
// so a change made for one actor doesn't reach another. A property already under the actor is
// returned as it is.
TEST_F(Surfaces, UniqueCopiesPerActor) {
    GameObject* shared = w().create_child(nullptr, "Shared", "UniqueActorProperty\\Material");
    GameObject* a = scene_->box("A", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    GameObject* b = scene_->box("B", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    GameObject* ca = forces().unique_property(*a, *shared);
    GameObject* cb = forces().unique_property(*b, *shared);
    EXPECT_NE(ca, shared);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(forces().unique_property(*a, *shared), ca);
    EXPECT_EQ(forces().actor_of(*ca), a);
    GameObject* own = material(w(), a);
    EXPECT_EQ(forces().unique_property(*a, *own), own);
    EXPECT_EQ(forces().actor_of(*own), a);
    EXPECT_EQ(forces().actor_of(*shared), nullptr);
}

// A contact is a wall when traction times the normal's y is at most 0.75: 0.5 * 0.9 = 0.45 is one,
// 1 * 0.9 is not, and exactly 0.75 still is.
TEST_F(Surfaces, WallsByTraction) {
    struct Case {
        float traction, normal_y;
        bool wall;
    };
    for (const Case& c : {Case{0.5f, 0.9f, true}, Case{1, 0.9f, false}, Case{1, 0.75f, true}, Case{0.1f, 1, true}}) {
        GameObject* f = scene_->actor("Fighter");
        auto& s = forces().surfaces(*f);
        EXPECT_FALSE(s.built);  // no data: never built
        s.traction = c.traction;
        Contact k;
        k.normal = {0, c.normal_y, 0};
        s.contacts = {k};
        EXPECT_EQ(forces().walls(*f).size(), c.wall ? 1u : 0u) << c.traction << " " << c.normal_y;
    }
}

// Entries without a brain are passed over but stay in the list.
TEST_F(Surfaces, CallHooksSkipsMissingBrains) {
    game::HookList hooks{{nullptr, 5}, {nullptr, 6}};
    game::call_hooks(w(), hooks, {1, 2, 3, 4});
    EXPECT_EQ(hooks.size(), 2u);
}

// The sphere has full intensity up to radius 2 and falls off evenly to 0 at 6: at distance 4 it is
// (6 - 4) / (6 - 2) = 0.5. The box is all or nothing, with its corner still inside. A value named
// "Intensity" scales the result, so 4 * 0.5 gives 2.
TEST_F(Surfaces, IntensityAtAPoint) {
    GameObject* sphere = scene_->sphere("Sphere", {10, 0, 0}, 2, 6);
    GameObject* box = scene_->box("Box", {0, 10, 0}, {-1, -1, -1}, {1, 1, 1});
    GameObject* cone = scene_->cone("Cone", {0, 0, 0}, 10, 0);
    struct Case {
        GameObject* a;
        Vec3 point;
        float intensity;
    };
    const Case cases[] = {
        {sphere, {10, 0, 0}, 1},  {sphere, {12, 0, 0}, 1},   {sphere, {14, 0, 0}, 0.5f}, {sphere, {16.5f, 0, 0}, 0},
        {box, {1, 11, -1}, 1},    {box, {1.01f, 10, 0}, 0},  {cone, {0, 0, 1}, 0},       {floor, {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(game::affector_intensity_at(w(), *c.a, c.point), c.intensity) << c.a->name;
    w().object_values[sphere]["Intensity"].word = std::bit_cast<std::uint32_t>(4.0f);
    EXPECT_FLOAT_EQ(game::affector_intensity_at(w(), *sphere, {14, 0, 0}), 2);
}

// Both ends of the size range belong to it, so a range of 5 to 5 accepts exactly 5. The mask must
// also share a bit with the force's groups. BeginX on the force serves as the sign that the
// material reacted.
TEST_F(Surfaces, CommonForceRangesAndTriangleExtent) {
    struct Case {
        const char* what;
        float size;
        float size_min, size_max;
        std::uint32_t mask;
        bool reacts;
    };
    const Case cases[] = {
        {"inside", 500, 0, 1000, 1, true},      {"at size_max", 1000, 0, 1000, 1, true},
        {"above", 1001, 0, 1000, 1, false},     {"negative", -1, 0, 1000, 1, false},
        {"no shared group", 5, 0, 1000, 2, false}, {"empty range, on it", 5, 5, 5, 1, true},
        {"empty range, off it", 6, 5, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* m = material(w(), floor, "UniqueActorProperty\\Material\\ParticleSpawningMaterial\\CommonForce");
        game::MaterialDef& md = forces().material(*m);
        ASSERT_TRUE(md.common_force);
        md.size_min = c.size_min;
        md.size_max = c.size_max;
        md.force_mask = c.mask;
        md.uses_mesh_heights = true;
        // A new force for each case, so that a BeginX written in an earlier case can't pass for a
        // reaction in this one.
        GameObject* f = common_force(w(), nullptr);
        forces().force(*f).size = c.size;
        forces().process(*m, *f, on_floor(0));
        const auto begin = named_float(w(), f, "BeginX");
        ASSERT_EQ(begin.has_value(), c.reacts);
        if (!begin) continue;
        // Along e, (1, 0, 0) under a face normal (0, 1, 0), triangle 0 spans x 0..1.
        const float end = *named_float(w(), f, "EndX");
        EXPECT_FLOAT_EQ(end - *begin, 1);
    }
}

// The window is kept per owner: at 1150 the other owner is recorded although the floor's window
// from 1000 is still open. At 1200 exactly 200 ms have passed and that is still too early; 1201 is
// recorded. The refused step at 1100 doesn't restart the window, or 1201 would be refused too.
TEST_F(Surfaces, IncidentWindowPerOwner) {
    GameObject* m = material(w(), floor);
    forces().material(*m).incident_window = 200;
    GameObject* other = scene_->box("Other", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    other->set_listed(true);
    GameObject* f = common_force(w(), nullptr);
    auto incidents = [&] { return forces().incident_recorders()[m].incidents.size(); };
    struct Step {
        std::uint32_t ms;
        GameObject* owner;
        std::size_t after;
    };
    for (const Step& s : {Step{1000, floor, 1}, Step{1100, floor, 1}, Step{1150, other, 2}, Step{1200, floor, 2},
                          Step{1201, floor, 3}}) {
        w().scene_ms = s.ms;
        floor->assigned_owner = s.owner == floor ? nullptr : s.owner;
        forces().process(*m, *f, on_floor(0));
        EXPECT_EQ(incidents(), s.after) << s.ms;
    }
    EXPECT_EQ(forces().incident_recorders()[m].time_threshold, 200u);
}

// The first tick that sees the force starts its clock at 100 without applying it, so with a period
// of 500 it is due at 600 and again at 1100. While the pad is hidden at 1700 nothing is applied
// and the clock isn't restarted.
TEST_F(Surfaces, PeriodicForces) {
    // Touches triangle 0 only.
    GameObject* pad = scene_->sphere("Pad", {0.25f, 0.5f, -0.25f}, 0.55f);
    GameObject* f = common_force(w(), pad);
    forces().force(*f).period = 500;
    material(w(), floor);
    floor->groups = 0x200;  // the tick's mask
    struct Step {
        std::uint32_t ms;
        bool hidden;
        std::uint32_t deliveries;
    };
    const Step steps[] = {
        {100, false, 0},   // first seen
        {599, false, 0},  {600, false, 1}, {1099, false, 1}, {1100, false, 2},
        {1700, true, 2},  {2500, false, 3},  // hidden keeps its time: due at once when shown
    };
    for (const Step& s : steps) {
        w().scene_ms = s.ms;
        pad->set_listed(!s.hidden);
        forces().tick();
        EXPECT_EQ(forces().deliveries, s.deliveries) << s.ms;
    }
    // No strength: the period restarts without an application.
    forces().force(*f).strength.constant = 0;
    w().scene_ms = 3000;
    forces().tick();
    EXPECT_EQ(forces().deliveries, 3u);
}

// The tick looks only at the affectors that carried forces when the tree
// last changed: a force made, moved or destroyed shows at the next tick.
TEST_F(Surfaces, PeriodicForcesFollowTheTree) {
    GameObject* pad = scene_->sphere("Pad", {0.25f, 0.5f, -0.25f}, 0.55f);  // on the floor
    GameObject* away = scene_->sphere("Away", {50, 50, 50}, 1);               // touches nothing
    material(w(), floor);
    floor->groups = 0x200;
    w().scene_ms = 100;
    // This tick runs before any force exists, so the one made next has to be noticed as a change
    // in the tree. Moving a force keeps its clock: applied without a contact at 700 and then moved
    // to the pad, it is due at 1200, not merely first seen there.
    forces().tick();  // no force anywhere
    GameObject* f = common_force(w(), away);
    forces().force(*f).period = 500;
    const auto tick_at = [&](std::uint32_t ms) {
        w().scene_ms = ms;
        forces().tick();
        return forces().deliveries;
    };
    EXPECT_EQ(tick_at(200), 0u);  // first seen
    EXPECT_EQ(tick_at(700), 0u);  // applied where it touches nothing
    game::reparent(w(), pad, f);
    EXPECT_EQ(tick_at(1200), 1u);
    EXPECT_EQ(tick_at(1700), 2u);
    game::reparent(w(), away, f);
    EXPECT_EQ(tick_at(2200), 2u);
    game::reparent(w(), pad, f);
    w().destroy(f);
    EXPECT_EQ(tick_at(2700), 2u);
    GameObject* g = common_force(w(), pad);
    forces().force(*g).period = 500;
    EXPECT_EQ(tick_at(2800), 2u);  // first seen
    EXPECT_EQ(tick_at(3300), 3u);
}

// The affector passed in decides where the force acts, not the force's parent: the force stays
// under Pad, yet applying it from Far touches nothing, returns false and leaves the count alone.
TEST_F(Surfaces, ApplyCountsContacts) {
    GameObject* pad = scene_->sphere("Pad", {0.25f, 0.5f, -0.25f}, 0.55f);
    GameObject* f = common_force(w(), pad);
    material(w(), floor);
    EXPECT_TRUE(forces().apply(*pad, *f, 1));
    EXPECT_EQ(forces().deliveries, 1u);
    GameObject* far = scene_->sphere("Far", {50, 50, 50}, 1);
    EXPECT_FALSE(forces().apply(*far, *f, 1));
    EXPECT_EQ(forces().deliveries, 1u);
}

}  // namespace
