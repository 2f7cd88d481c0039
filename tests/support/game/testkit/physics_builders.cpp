/*
 * Builds physics fixtures at two levels. The add_ functions write objects into a SampleData that
 * is later loaded from a file, while PhysicsScene creates live objects under one root actor of its
 * own world. live_fighter joins the two by copying a fighter loaded from a file into a running
 * one. TesterCalls drives the collision natives through ScriptFrame and decodes what they leave in
 * script memory. Positions are written to the local transform, so they are relative to the parent.
 */
#include "testkit/physics_builders.h"

#include <bit>
#include <cmath>

#include "data/contents.h"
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

namespace testkit {

using authoring::write_chunk;

namespace {

void put_block(qb::ContentsWriter& w, const std::string& text) {
    qb::Bytes b(text.begin(), text.end());
    // The terminator is part of the block, so empty text still gives a block of one zero byte.
    b.push_back(0);
    w.block(b);
}

}  // namespace

Bytes MonitorRecord::contents() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        put_block(w, "");
        // Only version 2 carries the enabled byte and the rate; with other versions the chunk ends
        // after the empty text, and both fields are ignored.
        if (version == 2) {
            w.data.push_back(enabled ? 1 : 0);
            w.u32(std::uint32_t(rate));
        }
    });
    return std::move(w.data);
}

std::vector<Point> hinge_vertices(float fold_degrees) {
    const float a = fold_degrees * 0.017453292f;
    // First triangle in the plane y = 0 facing up; the second shares the
    // edge 0-1 and turns about it.
    return {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, std::sin(a), std::cos(a)}};
}

// The second face runs along the shared edge in the opposite direction, 1 to 0, which makes both
// faces point up when the fold is 0.
std::vector<qb::Mesh::Face> hinge_faces() { return {face(0, 1, 2), face(1, 0, 3)}; }

SampleData::Object add_navigation_area(SampleData& d, const std::string& name, const game::Vec3& at, float radius,
                                       SampleData::Object parent) {
    qb::Transform placed;
    // Elements 9 to 11 of a transform hold its translation.
    placed.m[9] = at[0];
    placed.m[10] = at[1];
    placed.m[11] = at[2];
    AffectorRecord r;
    r.actor = Actor{}.flags(0xE).transform(placed);
    r.groups = 0x2000;
    r.shape = {0.0f, radius};
    return d.object(name, "Actor\\Affector\\Sphere", parent).contents(r.bytes());
}

SampleData::Object add_navigation_link(SampleData& d, SampleData::Object from, SampleData::Object to) {
    // The link is a child of its start and names its end in the third list, so it describes one
    // direction. The local reference requires both areas to be in the same file.
    return d.object("Link", "UniqueActorProperty\\NavigationLink", from)
        .links(reference_lists_links({{}, {}, {{Ref::local(to.index())}}}));
}

PhysicsScene::PhysicsScene(const GameFolder& folder) : world_(make_world(folder)) {
    scene_ = world_->create_child(nullptr, "Scene", "Actor");
    // The root is registered by hand, since it was made in code and not loaded from a file.
    world_->scene_roots.push_back(scene_);
}

game::GameObject* PhysicsScene::affector(const std::string& name, const std::string& class_path, std::uint8_t shape,
                                         const game::Vec3& at, std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = world_->create_child(parent ? parent : scene_, name, class_path);
    // The callers below pass 1 for a sphere, 2 for a cone, 3 for a mesh and 4 for a box, and fill
    // in the matching dimensions after this returns.
    o->shape = shape;
    o->set_listed(true);
    o->groups = groups;
    o->encompasser_resolved = true;
    move(o, at);
    // Numbering runs again over the whole scene, so each new affector is included as soon as it is
    // added.
    world_->number_affectors(scene_);
    return o;
}

game::GameObject* PhysicsScene::sphere(const std::string& name, const game::Vec3& at, float hotspot, float falloff,
                                       std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = affector(name, "Actor\\Affector\\Sphere", 1, at, groups, parent);
    o->sphere = {hotspot, falloff};
    return o;
}

game::GameObject* PhysicsScene::box(const std::string& name, const game::Vec3& at, const game::Vec3& lo,
                                    const game::Vec3& hi, std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = affector(name, "Actor\\Affector\\Box", 4, at, groups, parent);
    o->box = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    return o;
}

game::GameObject* PhysicsScene::cone(const std::string& name, const game::Vec3& at, float far, float penumbra,
                                     std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = affector(name, "Actor\\Affector\\Cone", 2, at, groups, parent);
    // The near extents are 0 and each remaining value is given twice, so the cone is the same
    // across both axes.
    o->cone = {0.0f, 0.0f, far, far, penumbra, penumbra};
    return o;
}

game::GameObject* PhysicsScene::mesh(const std::string& name, const game::Vec3& at, const qb::ObjectRef& mesh,
                                     std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = affector(name, "Actor\\Affector\\Mesh", 3, at, groups, parent);
    o->mesh = mesh;
    return o;
}

game::GameObject* PhysicsScene::actor(const std::string& name, game::GameObject* parent, const std::string& class_path) {
    game::GameObject* o = world_->create_child(parent ? parent : scene_, name, class_path);
    // Listed like an affector, but given no shape or groups, and the scene is not renumbered.
    o->set_listed(true);
    return o;
}

// Stores the axes as the three rows of the rotation, exactly as given, so the caller supplies unit
// vectors at right angles if it wants a pure rotation. The translation is untouched, so turn and
// move can come in either order.
void PhysicsScene::turn(game::GameObject* o, const game::Vec3& x, const game::Vec3& y, const game::Vec3& z) {
    for (int i = 0; i < 3; ++i) {
        o->local.m[i] = x[i];
        o->local.m[3 + i] = y[i];
        o->local.m[6 + i] = z[i];
    }
}

// Replaces the local position instead of adding to it, and keeps the rotation.
void PhysicsScene::move(game::GameObject* o, const game::Vec3& at) {
    o->local.m[9] = at[0];
    o->local.m[10] = at[1];
    o->local.m[11] = at[2];
}

namespace {

qb::Transform placed_at(const game::Vec3& at) {
    qb::Transform t;
    for (std::size_t i = 0; i < 3; ++i) t.m[9 + i] = at[i];
    return t;
}

}  // namespace

SampleData::Object add_grounded_fighter(SampleData& d, const GroundedFighter& robot) {
    SampleData::Object f = d.fighter(robot.name, robot.record);
    AffectorRecord ground;
    ground.actor.transform(placed_at(robot.ground_at));
    ground.groups = 0;
    // The ground sphere puts its radius in the first shape value, whereas the push sphere below
    // uses the second.
    ground.shape = {robot.ground_radius, 0.0f};
    SampleData::Object sphere = d.object("GroundSphere", "Actor\\Affector\\Sphere", f).contents(ground.bytes());
    // A radius of zero or less leaves the push sphere out altogether.
    if (robot.push_radius > 0.0f) {
        AffectorRecord push;
        push.actor.transform(placed_at(robot.push_at));
        push.groups = 0;
        push.shape = {0.0f, robot.push_radius};
        d.object("OtherFighterPushSphere", "Actor\\Affector\\Sphere", f).contents(push.bytes());
    }
    // Chunk 1 of version 3: 28 bytes, a byte and three floats before the groups.
    qb::ContentsWriter w;
    write_chunk(w, 1, [] {});
    write_chunk(w, 3, [&] {
        // The 29 zeros are the 28 bytes and the single byte together. With the 12 bytes of floats
        // after them, the groups word starts at offset 41 of the chunk's payload.
        w.data.insert(w.data.end(), 29, 0);
        for (int i = 0; i < 3; ++i) w.f32(0.0f);
        w.u32(robot.groups);
    });
    // The physics object comes after the ground sphere because its third list needs the sphere's
    // index; the fighter's own link then needs the physics object's index.
    SampleData::Object physics = d.object(robot.name + "Physics", "Physics\\Simple\\Fighter")
                                     .contents(w.data)
                                     .links(reference_lists_links({{}, {}, {{Ref::local(sphere.index())}}}));
    f.links(property_links({Ref::local(physics.index())}));
    return f;
}

void set_surface_motion(game::World& world, game::GameObject* object, const game::Vec3& momentum,
                        const game::Vec3& turn) {
    game::GameObject* monitor = world.create_child(object, "Motion", "Physics\\MomentumMonitor");
    game::SimplePhysicsSystem& physics = *world.simple_physics;
    // Discards the list held for this object, which may predate the monitor just created.
    physics.physics_lists.erase(object);
    game::MomentumMonitor& m = physics.monitors[monitor];
    // The state is filled in by hand as though two samples had been taken, so no simulation step
    // is needed first.
    m.loaded = m.enabled = m.sampled = true;
    m.rate = 1;
    m.previous = object->world();
    m.current = game::rotation_of(turn).then(m.previous);
    // The new position is the old one plus momentum: from (10, 0, 0) with momentum (0, 0, 2) it
    // becomes (10, 0, 2). Turn therefore changes only the orientation.
    for (std::size_t k = 0; k < 3; ++k) m.current.m[9 + k] = m.previous.m[9 + k] + momentum[k];
}

game::GameObject* PhysicsScene::live_fighter(const std::string& file_key, std::uint32_t index, const game::Vec3& at) {
    game::GameObject* source = world_->object_for(world_->data.file(file_key), index);
    if (!source) return nullptr;
    // Works on a copy, so the loaded source keeps its place and can serve for several fighters.
    game::GameObject* f = world_->copy_tree(*source, false);
    move(f, at);
    // These flags and the fixed interest put the copy directly into the state of a registered,
    // ready fighter.
    f->creature_registered = true;
    f->fighter_ready = true;
    f->creature_mut().own_interest = 1.0f;
    f->creature_mut().own_interest_read = true;
    world_->number_affectors(f);
    return f;
}

std::uint32_t TesterCalls::make() {
    // The temporary frame lasts until the end of this expression, so its result is read before it
    // is destroyed.
    return call("CScene::class CCollisionTester NewCollisionTester()", 0)->call().result_u32();
}

std::unique_ptr<ScriptFrame> TesterCalls::call(std::string_view key, std::uint32_t self) {
    // Only the receiver is set here; the caller adds the arguments and invokes call(). The frame
    // is held by pointer because ScriptFrame cannot be copied.
    auto f = std::make_unique<ScriptFrame>(world_, key);
    f->self(self);
    return f;
}

std::unique_ptr<ScriptFrame> TesterCalls::on(std::uint32_t tester, const std::string& signature) {
    // The signature starts with the return type, since a key has the form class, two colons,
    // return type, name and parameters.
    return call("CCollisionTester::" + signature, tester);
}

std::unique_ptr<ScriptFrame> TesterCalls::event(std::uint32_t event, const std::string& signature) {
    return call("CCollisionEvent::" + signature, event);
}

std::unique_ptr<ScriptFrame> TesterCalls::results(std::uint32_t results, const std::string& signature) {
    return call("CAffector::CCollisionResults::" + signature, results);
}

std::unique_ptr<ScriptFrame> TesterCalls::single(std::uint32_t info, const std::string& signature) {
    return call("CAffector::CCollisionResults::CSingleCollisionInfo::" + signature, info);
}

std::vector<std::uint32_t> TesterCalls::words(std::uint32_t address, std::size_t n) const {
    std::vector<std::uint32_t> out;
    // Words are four bytes apart: three from 0x100 are read at 0x100, 0x104 and 0x108.
    for (std::size_t i = 0; i < n; ++i) out.push_back(values.word(address + std::uint32_t(4 * i)));
    return out;
}

game::Vec3 TesterCalls::vec(std::uint32_t address) const {
    const std::vector<std::uint32_t> w = words(address, 3);
    // The words hold float bit patterns, so they are reinterpreted and not converted: 0x3F800000
    // must become 1.0, not 1065353216.
    return {std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])};
}

}  // namespace testkit
