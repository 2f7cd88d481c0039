#include "authoring/game/sample_art.h"

#include <algorithm>
#include <cmath>

#include "authoring/assets/asset_records.h"
#include "authoring/assets/bitmap_font.h"
#include "authoring/assets/material_records.h"
#include "authoring/game/physics_records.h"
#include "data/contents.h"

namespace authoring {

namespace {

constexpr int kSide = 64;

// One plane of a side x side picture from a function of the pixel.
template <class F>
Bytes plane(F value) {
    Bytes out(std::size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) out[std::size_t(y * kSide + x)] = value(x, y);
    return out;
}

// 1 at the centre falling to 0 at the edge's middle, squared for a soft rim.
std::uint8_t ramp(int x, int y) {
    const float dx = (float(x) + 0.5f) / (kSide / 2) - 1.0f, dy = (float(y) + 0.5f) / (kSide / 2) - 1.0f;
    const float r = std::min(1.0f, std::sqrt(dx * dx + dy * dy));
    const float v = (1.0f - r) * (1.0f - r);
    return std::uint8_t(std::lround(v * 255.0f));
}

void add_ramp(ObjectsBuilder& b, const char* name) {
    const Bytes grey = plane(ramp);
    add_image(b, name, ImageHeader().name(name).width(kSide).height(kSide), raw_planes({{0, grey}, {1, grey}, {2, grey}}));
}

// A horizontal square of side 2 * half at height 0, facing up (wound
// counter-clockwise seen from above).
qb::Mesh floor_quad(float half) {
    qb::Mesh mesh;
    mesh.vertices = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
    mesh.faces = {face(0, 1, 2), face(0, 2, 3)};
    return mesh;
}

Bytes light_contents(const std::array<float, 4>& colour, float intensity) {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(5);
    w.u32(0);  // no name block
    const Bytes c = embedded_color(colour);
    w.data.insert(w.data.end(), c.begin(), c.end());
    w.f32(intensity);
    w.u32(0);  // kind: sphere
    w.u32(0);  // blend
    w.end_chunk(at);
    return std::move(w.data);
}

// A camera's lens record, version 4: an empty block, the field of view,
// near and far.
Bytes lens_contents(float field_of_view, float near, float far) {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(4);
    w.u32(0);
    w.f32(field_of_view);
    w.f32(near);
    w.f32(far);
    w.end_chunk(at);
    return std::move(w.data);
}

}  // namespace

Bytes core_meshes_file(std::uint32_t guid_base) {
    ObjectsBuilder b(guid_base);
    add_bitmap_fonts(b);
    return b.bytes();
}

Bytes core_images_file(std::uint32_t guid_base) {
    ObjectsBuilder b(guid_base);
    add_ramp(b, "LightMap");
    add_ramp(b, "ShadowAttenuation");
    return b.bytes();
}

void add_arena_art(SampleData& data, SampleData::Object arena, const Bytes& contents) {
    ObjectsBuilder& b = data.builder();
    // The ambient colour: the environment's last chunk, a colour and a
    // multiplier.
    qb::ContentsWriter ambient;
    const auto at = ambient.begin_chunk(2);
    const Bytes colour = embedded_color({0.55f, 0.5f, 0.45f, 1.0f});
    ambient.data.insert(ambient.data.end(), colour.begin(), colour.end());
    ambient.f32(1.0f);
    ambient.end_chunk(at);
    Bytes with_ambient = contents;
    with_ambient.insert(with_ambient.end(), ambient.data.begin(), ambient.data.end());
    arena.contents(with_ambient);

    // The checker: squares of 8 pixels in two sandy tones, repeated 16
    // times across the floor.
    const auto tone = [](std::uint8_t light, std::uint8_t dark) {
        return plane([=](int x, int y) { return ((x / 8 + y / 8) % 2) ? dark : light; });
    };
    const auto checker = add_image(b, "Checker", ImageHeader().name("Checker").width(kSide).height(kSide),
                                   raw_planes({{0, tone(196, 120)}, {1, tone(182, 104)}, {2, tone(150, 80)}}));
    const float half = 1000.0f, repeats = 16.0f;
    const qb::Mesh floor = floor_quad(half);
    std::vector<qb::FaceUv> uvs;
    for (std::uint32_t f = 0; f < floor.faces.size(); ++f) {
        qb::FaceUv entry{f, {}};
        for (int corner = 0; corner < 3; ++corner) {
            const auto& v = floor.vertices[floor.faces[f].vertex[std::size_t(corner)]];
            entry.uv[std::size_t(corner)] = {(v[0] + half) / (2 * half) * repeats, (v[2] + half) / (2 * half) * repeats};
        }
        uvs.push_back(entry);
    }
    const auto mesh = add_textured_mesh(b, "FloorMesh", floor, uvs, Ref::local(checker.index()));
    data.actor("Floor Model", arena).links(property_links({Ref::local(mesh.index())}));
    // What the fighters stand on in window runs: the same square, never drawn.
    b.add("FightingSurfaceCollision", "Mesh\\Standard")
        .contents(MeshHeader().name("FightingSurfaceCollision").bytes())
        .ex("ObjExtCon", 0, MeshGeometry().vertices(floor.vertices).faces(floor.faces).bytes());

    // A warm light high over the centre that reaches the whole floor; no
    // collision group, so nothing meets it.
    AffectorRecord sun;
    sun.actor = Actor{}.flags(0xE).transform(moved(0, 900, 0));
    sun.groups = 0;
    sun.shape = {2500.0f, 3500.0f};
    const auto light = data.object("Sun", "Actor\\Affector\\Sphere", arena).contents(sun.bytes());
    data.object("Sun Light", "Light", light).contents(light_contents({1.0f, 0.95f, 0.85f, 1.0f}, 1.0f));

    // The camera: behind the fight, up and looking down at its middle, so
    // that the first faction (at negative x) is on the left.
    const float dy = -220.0f, dz = -650.0f, length = std::sqrt(dy * dy + dz * dz);
    const float fy = dy / length, fz = dz / length;
    qb::Transform placed;
    placed.m = {-1, 0, 0, 0, -fz, fy, 0, fy, fz, 0, 260, 650};
    const auto camera = data.actor("Camera", arena).contents(Actor{}.flags(0xE).transform(placed).bytes());
    data.object("Lens", "Camera", camera).contents(lens_contents(60.0f, 10.0f, 20000.0f));
}

}  // namespace authoring
