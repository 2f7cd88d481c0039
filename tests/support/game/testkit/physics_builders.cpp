#include "testkit/physics_builders.h"

#include <cmath>

#include "data/contents.h"

namespace testkit {

namespace {

template <class F>
void in_chunk(qb::ContentsWriter& w, std::uint8_t id, F&& body) {
    const auto at = w.begin_chunk(id);
    body();
    w.end_chunk(at);
}

void put_block(qb::ContentsWriter& w, const std::string& text) {
    qb::Bytes b(text.begin(), text.end());
    b.push_back(0);
    w.block(b);
}

}  // namespace

Bytes ByteChannel::contents() const {
    qb::ContentsWriter w;
    in_chunk(w, 1, [&] {
        put_block(w, "");
        put_block(w, type);
        put_block(w, name);
    });
    in_chunk(w, 1, [&] {
        w.u32(1);
        w.u32(count.value_or(std::uint32_t(bytes.size())));
        for (std::uint8_t b : bytes) w.data.push_back(b);
    });
    return std::move(w.data);
}

namespace {

void put_optional_ref(qb::ContentsWriter& w, const std::optional<Ref>& r) {
    if (!r) {
        w.data.push_back(0);
        return;
    }
    w.data.push_back(1);
    w.data.insert(w.data.end(), r->bytes.begin(), r->bytes.end());
}

}  // namespace

Bytes MaterialRecord::contents() const {
    qb::ContentsWriter w;
    in_chunk(w, 1, [] {});
    in_chunk(w, surface_version, [&] {
        qb::Bytes b(surface.begin(), surface.end());
        b.push_back(0);
        w.block(b);
        if (surface_version > 2) {
            w.u32(incident_window);
            w.f32(traction);
        }
    });
    in_chunk(w, particle_version, [&] {
        w.u32(orientation);
        if (particle_version > 2) w.f32(normal_offset);
    });
    in_chunk(w, force_version, [&] {
        for (float f : ranges) w.f32(f);
        w.u32(force_mask);
        w.data.push_back(uses_mesh_heights ? 1 : 0);
    });
    return std::move(w.data);
}

Bytes MaterialRecord::links() const {
    qb::ContentsWriter w;
    for (int i = 0; i < 3; ++i) in_chunk(w, 1, [] {});
    in_chunk(w, 1, [&] {
        put_optional_ref(w, renderer);
        put_optional_ref(w, spawner);
    });
    in_chunk(w, 1, [&] { put_optional_ref(w, element); });
    return std::move(w.data);
}

Bytes ForceRecord::contents() const {
    qb::ContentsWriter w;
    in_chunk(w, 1, [] {});
    in_chunk(w, 1, [] {});
    in_chunk(w, version, [&] {
        w.u32(groups);
        if (version == 1) w.f32(strength);
        if (version == 2) {
            const Bytes value = embedded_float(strength);
            w.data.insert(w.data.end(), value.begin(), value.end());
            w.f32(size);
            w.u32(speed_mode);
            w.u32(period);
        }
    });
    return std::move(w.data);
}

SampleData::Object add_collision_mesh(SampleData& d, const std::string& name, const std::vector<Point>& vertices,
                                      const std::vector<qb::Mesh::Face>& faces,
                                      const std::vector<ByteChannel>& channels) {
    auto mesh = d.object(name, "Mesh\\Standard")
                    .contents(MeshHeader{}.bytes())
                    .ex("ObjExtCon", 0, MeshGeometry{}.vertices(vertices).faces(faces).bytes());
    for (const ByteChannel& c : channels) d.object(c.name, "DataChannel\\Generic", mesh).contents(c.contents());
    return mesh;
}

std::vector<Point> hinge_vertices(float fold_degrees) {
    const float a = fold_degrees * 0.017453292f;
    // First triangle in the plane y = 0 facing up; the second shares the
    // edge 0-1 and turns about it.
    return {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, std::sin(a), std::cos(a)}};
}

std::vector<qb::Mesh::Face> hinge_faces() { return {face(0, 1, 2), face(1, 0, 3)}; }

SampleData::Object add_navigation_area(SampleData& d, const std::string& name, const game::Vec3& at, float radius,
                                       SampleData::Object parent) {
    qb::Transform placed;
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
    return d.object("Link", "UniqueActorProperty\\NavigationLink", from)
        .links(reference_lists_links({{}, {}, {{Ref::local(to.index())}}}));
}

PhysicsScene::PhysicsScene(const GameFolder& folder) : world_(make_world(folder)) {
    scene_ = world_->create_child(nullptr, "Scene", "Actor");
    world_->scene_roots.push_back(scene_);
}

game::GameObject* PhysicsScene::affector(const std::string& name, const std::string& class_path, std::uint8_t shape,
                                         const game::Vec3& at, std::uint32_t groups, game::GameObject* parent) {
    game::GameObject* o = world_->create_child(parent ? parent : scene_, name, class_path);
    o->shape = shape;
    o->listed = true;
    o->groups = groups;
    o->encompasser_resolved = true;
    move(o, at);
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
    o->listed = true;
    return o;
}

void PhysicsScene::turn(game::GameObject* o, const game::Vec3& x, const game::Vec3& y, const game::Vec3& z) {
    for (int i = 0; i < 3; ++i) {
        o->local.m[i] = x[i];
        o->local.m[3 + i] = y[i];
        o->local.m[6 + i] = z[i];
    }
}

void PhysicsScene::move(game::GameObject* o, const game::Vec3& at) {
    o->local.m[9] = at[0];
    o->local.m[10] = at[1];
    o->local.m[11] = at[2];
}

}  // namespace testkit
