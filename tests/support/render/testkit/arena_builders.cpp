/*
 * Assembles small arena files in memory for renderer tests, along with the images, meshes and
 * camera they need. Objects are appended to one builder and tied together by index: a drawn actor
 * links to its mesh, the mesh has its material as a child, and the material leads through a
 * texture manager to an image, while lights hang under affectors that hold their placement and
 * reach. Child lists go through one shared map, because a parent's list is replaced at each write.
 * An arena can also be read back as scene lights.
 */
#include "testkit/arena_builders.h"

#include <algorithm>
#include <cmath>

#include "assets/lighting.h"
#include "testkit/field_writer.h"
#include "testkit/octree_builders.h"
#include "testkit/render_builders.h"

namespace testkit {

namespace {

constexpr std::uint16_t kNoFace = 0xFFFF;

Bytes image_plane(int width, int height, const std::function<std::uint8_t(int x, int y)>& value) {
    Bytes pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[std::size_t(y * width + x)] = value(x, y);
    return pixels;
}

// uv of a corner: the x-z position in tiles.
std::vector<qb::FaceUv> planar_uvs(const qb::Mesh& mesh, float tile) {
    std::vector<qb::FaceUv> uvs;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        qb::FaceUv entry{std::uint32_t(f), {}};
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& v = mesh.vertices[mesh.faces[f].vertex[c]];
            // Height is ignored, so the texture does not vary along y on an upright side.
            // Positions are the mesh's own, before the actor's transform: with tile 50, x 25 and z
            // -25 give (0.5, -0.5).
            entry.uv[c] = {v[0] / tile, v[2] / tile};
        }
        uvs.push_back(entry);
    }
    return uvs;
}

Object affector(ObjectsBuilder& b, const std::string& name, const char* class_path, const qb::Transform& at,
                const std::vector<float>& shape) {
    return b.add(name, class_path).contents(affector_contents(Actor{}.flags(0xE).transform(at).bytes(), shape));
}

}  // namespace

// The environment is added while b_ is still empty, which makes it entry 0; b_ must therefore stay
// declared before environment_ in the class.
ArenaBuilder::ArenaBuilder(const std::string& name, const std::array<float, 4>& ambient)
    : environment_(b_.add(name, "Actor\\Creature\\Environment").contents(environment_contents(ambient, 1.0f))) {}

Object ArenaBuilder::solid_image(const std::string& name, const std::array<std::uint8_t, 4>& rgba) {
    std::vector<Plane> planes;
    for (std::int32_t c = 0; c < 3; ++c) planes.emplace_back(c, Bytes(16, rgba[std::size_t(c)]));
    return add_image(b_, name, ImageHeader().name(name).width(4).height(4).mipmapped(false),
                     ImagePlanes().planes(planes));
}

Object ArenaBuilder::checker_image(const std::string& name, const std::array<std::uint8_t, 4>& a,
                                   const std::array<std::uint8_t, 4>& b) {
    std::vector<Plane> planes;
    // Halving x and y picks the square: pixel (1, 1) sums to 0 and takes a, (2, 1) sums to 1 and
    // takes b. The fourth colour value is not stored.
    for (std::int32_t c = 0; c < 3; ++c)
        planes.emplace_back(
            c, image_plane(8, 8, [&](int x, int y) { return ((x / 2 + y / 2) % 2 == 0 ? a : b)[std::size_t(c)]; }));
    return add_image(b_, name, ImageHeader().name(name).width(8).height(8).mipmapped(false),
                     ImagePlanes().planes(planes));
}

Object ArenaBuilder::material_of(const std::string& name, const qb::Mesh& mesh, const PieceOptions& options) {
    Stage stage;
    // One white image is shared by the whole arena. It is made with the first material, even if
    // that piece brings its own image, so it takes up an object index either way.
    if (!white_) white_ = solid_image("White", {255, 255, 255, 255});
    const Object image = options.image_.value_or(*white_);
    {
        const auto texture = b_.add(name + " Texture", "TextureManager")
                                 .ex("ObjExtCon", 0, texture_uvs(planar_uvs(mesh, options.tile_)))
                                 .links(texture_manager_links({Ref::local(image.index())}));
        stage.texture(Ref::local(texture.index()));
    }
    return b_.add(name + " Material", "TextureProcess\\MultiStage").links(multistage_links(5, {stage}));
}

Piece ArenaBuilder::piece(const std::string& name, const qb::Mesh& mesh, const qb::Transform& at,
                          const PieceOptions& options) {
    const Object material = material_of(name, mesh, options);
    auto mesh_object = b_.add(name + " Mesh", "Mesh\\Standard")
                           .contents(MeshHeader().name(name).flags(options.mesh_flags_).bytes())
                           .ex("ObjExtCon", 0, MeshGeometry().vertices(mesh.vertices).faces(mesh.faces).bytes())
                           .children({material});
    if (options.octree_)
        mesh_object.ex("D3DProjectedTargetOctree", 0, octree_payload(stored_from(qb::build_octree(mesh, 100.0f))));
    const Object a = actor(name, at, options.parent_, options.dynamic_);
    b_.object(a.index()).links(components({Ref::local(mesh_object.index())}));
    return {a, mesh_object};
}

Object ArenaBuilder::actor(const std::string& name, const qb::Transform& at, std::optional<Object> parent,
                           std::uint32_t dynamic) {
    const Object a = b_.add(name, "Actor").contents(Actor{}.flags(0xE).dynamic(dynamic).transform(at).bytes());
    adopt(parent.value_or(environment_), a);
    return a;
}

// Keeps a running child list per parent index: adopting 3 and then 7 writes {3} and then {3, 7}.
// Children set directly on an object are not in the map, so adopting under a piece's mesh would
// replace its material.
void ArenaBuilder::adopt(Object parent, Object child) {
    // Children bytes are written whole: the earlier children stay listed.
    std::vector<std::uint32_t>& kids = children_[parent.index()];
    kids.push_back(child.index());
    b_.object(parent.index()).children(kids);
}

Object ArenaBuilder::fighting_surface(const std::string& name, const std::vector<Point>& vertices,
                                      const std::vector<qb::Mesh::Face>& faces) {
    const Object mesh = b_.add(name, "Mesh\\Standard")
                            .contents(MeshHeader().name(name).bytes())
                            .ex("ObjExtCon", 0, MeshGeometry().vertices(vertices).faces(faces).bytes());
    adopt(environment_, mesh);
    return mesh;
}

// Makes two objects, the affector with position and radii and, as its child, the light. The handle
// returned is the affector's, not the light's.
Object ArenaBuilder::sphere_light(const std::string& name, const Point& at, float inner, float outer,
                                  const Light& light, std::optional<Object> parent) {
    const Object a = affector(b_, name, "Actor\\Affector\\Sphere", moved(at[0], at[1], at[2]), {inner, outer});
    adopt(parent.value_or(environment_), a);
    const Object l = b_.add(name + " Light", "Light").contents(light.bytes()).links(light_links(3, std::nullopt));
    adopt(a, l);
    return a;
}

Object ArenaBuilder::cone_light(const std::string& name, const qb::Transform& placement, const ConeShape& shape,
                                const Light& light, std::optional<Object> parent) {
    // Takes a full placement, since the cone points along its z axis. The six values must keep
    // this order, which is how they are stored.
    const Object a =
        affector(b_, name, "Actor\\Affector\\Cone", placement,
                 {shape.inner_, shape.outer_, shape.near_, shape.axial_start_, shape.inner_angle_, shape.outer_angle_});
    adopt(parent.value_or(environment_), a);
    const Object l = b_.add(name + " Light", "Light").contents(light.bytes()).links(light_links(3, std::nullopt));
    adopt(a, l);
    return a;
}

Bytes environment_cube_contents(const std::vector<std::optional<Ref>>& slots, std::uint8_t id) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("environment"); });
    w.chunk(id, [&](FieldWriter& w) {
        w.bytes(embedded_color({0.3f, 0.3f, 0.3f, 1}));
        for (const auto& slot : slots) {
            // A slot is a flag byte, followed by the reference's bytes when it is 1. No slot count
            // is written, so the caller's list decides how many there are.
            if (!slot) {
                w.u8(0);
                continue;
            }
            w.u8(1).bytes(slot->bytes);
        }
    });
    return w.take();
}

Bytes core_images() {
    ObjectsBuilder b(0x70000);
    constexpr int n = 32;
    const Bytes spot = image_plane(n, n, [](int x, int y) {
        // The half pixel measures from pixel centres, and the clamp below keeps the corners from
        // going negative: pixel (15, 15) has r of about 0.04 and value 244, pixel (0, 0) has r of
        // about 1.37 and value 0.
        const float dx = (float(x) + 0.5f) / n - 0.5f, dy = (float(y) + 0.5f) / n - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
        return std::uint8_t(std::lround(255.0f * std::clamp(1.0f - r, 0.0f, 1.0f)));
    });
    add_image(b, "LightMap", ImageHeader().name("LightMap").width(n).height(n).mipmapped(false),
              ImagePlanes().planes({{0, spot}, {1, spot}, {2, spot}}));
    // Sampled at (s, t) with t the distance from near to far: rows darken downwards in t.
    const Bytes ramp = image_plane(n, n, [](int, int y) { return std::uint8_t(255 - y * 255 / (n - 1)); });
    add_image(b, "ShadowAttenuation", ImageHeader().name("ShadowAttenuation").width(n).height(n).mipmapped(false),
              ImagePlanes().planes({{0, ramp}, {1, ramp}, {2, ramp}, {3, ramp}}));
    return b.bytes();
}

std::vector<render::SceneLight> arena_lights(const qb::World& world, const qb::ObjectsFile& file) {
    std::vector<render::SceneLight> out;
    const std::vector<std::uint32_t> parents = file.parents();
    for (const qb::PlacedLight& p : qb::read_scene_lights(world, file)) {
        render::SceneLight l;
        l.kind = p.cone ? 1 : 0;
        l.placement = p.placement;
        l.position = {p.placement.m[9], p.placement.m[10], p.placement.m[11]};
        l.inner_range = p.range[0];
        l.outer_range = p.range[1];
        if (p.cone) {
            l.near_distance = p.near[0];
            l.axial_start = p.near[1];
            l.inner_angle = p.angle[0];
            l.outer_angle = p.angle[1];
        }
        // Evaluated at 0, with a callback that answers nullopt for whatever object it is asked
        // about. Alpha is then multiplied into the colour: (1, 0.5, 0, 0.5) becomes (0.5, 0.25,
        // 0).
        const std::array<float, 4> c = p.light.colour.eval(0.0f, [](const qb::ObjectRef&) { return std::nullopt; });
        l.colour = {c[0] * c[3], c[1] * c[3], c[2] * c[3]};
        l.intensity = p.light.intensity;
        l.mask = std::uint32_t(p.light.mask());
        l.has_image = bool(p.light.image);
        l.lights_all = true;
        out.push_back(l);
    }
    // Handles and names from the light objects, in the reader's order.
    std::size_t next = 0;
    // Pairs the nth light read with the nth "Light" object that has a parent, so the names hold
    // only if the reader follows file order and passes over parentless lights. Index 12 gets
    // handle 13.
    for (std::uint32_t i = 0; i < file.objects.size() && next < out.size(); ++i) {
        if (file.objects[i].class_path != "Light") continue;
        const std::uint32_t a = parents[i];
        if (a >= file.objects.size()) continue;
        out[next].object_handle = i + 1;
        out[next].data_index = i;
        out[next].name = file.objects[a].name + "/" + file.objects[i].name;
        ++next;
    }
    return out;
}

// The translation comes last in the matrix. x cross y gives (0, -1, 0), the z column, so this is a
// rotation without mirroring; changing one axis means changing another to match.
qb::Transform spot_placement() {
    qb::Transform t;
    // Columns: x stays, y turns to +z, z (the cone's axis) points down.
    t.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, -60, 150, -40};
    return t;
}

Bytes lit_arena() {
    ArenaBuilder a("Arena", {0.35f, 0.35f, 0.4f, 1});
    const Object checker = a.checker_image("Checker", {225, 225, 215, 255}, {70, 80, 90, 255});
    const Object orange = a.solid_image("Orange", {230, 140, 40, 255});
    const Object blue = a.solid_image("Blue", {70, 110, 220, 255});
    // With tile 75 the uvs run from -2 to 2 across the floor's 300 units, which is four repeats of
    // the checker a side, so one of its squares measures 18.75 units.
    a.piece("Floor", quad_mesh(150.0f), moved(0, 0, 0),
            PieceOptions().image(checker).mesh_flags(0x08).tile(75.0f).dynamic(1));
    a.piece("Crate", box_mesh(25, 25, 25), moved(60, 25, -40), PieceOptions().image(orange));
    a.piece("Pillar", box_mesh(15, 40, 15), moved(-70, 40, 30), PieceOptions().image(blue));
    a.fighting_surface("FightingSurfaceCollision", {{-150, 0, -150}, {150, 0, -150}, {150, 0, 150}, {-150, 0, 150}},
                       {face(0, 3, 2), face(0, 2, 1)});
    a.sphere_light("Lamp", {0, 80, 60}, 40, 220, Light().colour({1, 0.9f, 0.75f, 1}).intensity(1).kind(0));
    a.cone_light("Spot", spot_placement(), ConeShape().inner(100).outer(250).inner_angle(15).outer_angle(25),
                 Light().colour({0.5f, 0.7f, 1, 1}).intensity(1).kind(2));
    return a.bytes();
}

// Builds the view axes from the line of sight and world up. The eye and target must differ and
// must not lie one straight above the other: either case gives a vector of length 0, and
// normalising divides by it.
ViewCamera::ViewCamera(const Point& eye_at, const Point& target, int w, int h, float fov_degrees, float near, float far)
    : eye(eye_at), width(w), height(h) {
    const auto normalised = [](Point v) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return Point{v[0] / l, v[1] / l, v[2] / l};
    };
    const auto cross = [](const Point& a, const Point& b) {
        return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    forward = normalised({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    right = normalised(cross(forward, {0, 1, 0}));
    up = cross(right, forward);
    f = 1.0f / std::tan(0.5f * fov_degrees * 0.017453292f);
    glu::look_view(view, eye.data(), forward.data(), up.data());
    glu::perspective(projection, f, float(w) / float(h), near, far);
    glu::mul(vp, projection, view);
}

std::optional<Point> ViewCamera::plane_point(int x, int y, float plane) const {
    const float aspect = float(width) / float(height);
    // Undoes the projection for the pixel's centre: the pixel becomes a value from -1 to 1, then
    // dividing by f, and for x multiplying by the aspect, gives the slope against forward.
    const float sx = (2.0f * (float(x) + 0.5f) / float(width) - 1.0f) * aspect / f;
    const float sy = (2.0f * (float(y) + 0.5f) / float(height) - 1.0f) / f;
    Point d;
    for (std::size_t k = 0; k < 3; ++k) d[k] = forward[k] + sx * right[k] + sy * up[k];
    // Written as a negated comparison so that NaN is turned away as well as a ray level with the
    // plane.
    if (!(std::fabs(d[1]) > 1e-9f)) return std::nullopt;
    // d need not have unit length, because the result scales the same d: from eye height 100 with
    // d[1] at -0.5, plane 0 gives t = 200. Zero or less means the plane is at or behind the eye.
    const float t = (plane - eye[1]) / d[1];
    if (!(t > 0.0f)) return std::nullopt;
    return Point{eye[0] + t * d[0], eye[1] + t * d[1], eye[2] + t * d[2]};
}

qb::Mesh box_mesh(float hx, float hy, float hz) {
    qb::Mesh mesh;
    mesh.name = "Box";
    // Bits 0, 1 and 2 of the index choose the signs of x, y and z, so corner 5 is (hx, -hy, hz).
    // The side table below relies on this numbering.
    for (int i = 0; i < 8; ++i) mesh.vertices.push_back({i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
    // Each side as two counter-clockwise triangles seen from outside.
    const std::uint16_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& s : sides) {
        qb::Mesh::Face a = face(s[0], s[1], s[2]), b = face(s[0], s[2], s[3]);
        a.aux = b.aux = {kNoFace, kNoFace, kNoFace};
        mesh.faces.push_back(a);
        mesh.faces.push_back(b);
    }
    return mesh;
}

qb::Mesh grid_mesh(int n, float step) {
    qb::Mesh mesh;
    mesh.name = "Grid";
    const float half = 0.5f * float(n) * step;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) mesh.vertices.push_back({float(x) * step - half, 0.0f, float(z) * step - half});
    // Vertex indices are 16 bits wide, which bounds n: at 180 there are 181 x 181 = 32761 vertices
    // and 64800 faces.
    const auto at = [n](int x, int z) { return std::uint16_t(z * (n + 1) + x); };
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // Counter-clockwise seen from above (+y).
            qb::Mesh::Face a = face(at(x, z), at(x, z + 1), at(x + 1, z + 1));
            qb::Mesh::Face b = face(at(x, z), at(x + 1, z + 1), at(x + 1, z));
            a.aux = b.aux = {kNoFace, kNoFace, kNoFace};
            mesh.faces.push_back(a);
            mesh.faces.push_back(b);
        }
    return mesh;
}

}  // namespace testkit
