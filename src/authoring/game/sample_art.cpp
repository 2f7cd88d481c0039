#include "authoring/game/sample_art.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "authoring/assets/anim_records.h"
#include "authoring/assets/asset_records.h"
#include "authoring/assets/bitmap_font.h"
#include "authoring/assets/material_records.h"
#include "authoring/game/fighter_records.h"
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

// A cone's splash is sampled at (across, t) with t its depth from the
// cone's near to its far distance: full over the first three quarters, then
// falling to 0 at far, whatever the column. (A radial ramp there darkens
// the spot's footprint to nothing: half of it samples the rim.)
void add_attenuation(ObjectsBuilder& b, const char* name) {
    const Bytes grey = plane([](int, int y) {
        const float t = (float(y) + 0.5f) / kSide;
        return std::uint8_t(std::lround(std::clamp((1.0f - t) * 4.0f, 0.0f, 1.0f) * 255.0f));
    });
    add_image(b, name, ImageHeader().name(name).width(kSide).height(kSide), raw_planes({{0, grey}, {1, grey}, {2, grey}}));
}

// A horizontal square of side 2 * half at height 0, facing up (wound
// counter-clockwise seen from above), in cells x cells squares of two
// triangles each.
qb::Mesh floor_quad(float half, int cells = 1) {
    qb::Mesh mesh;
    const float side = 2.0f * half / float(cells);
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j) mesh.vertices.push_back({-half + side * float(i), 0, -half + side * float(j)});
    const auto at = [cells](int i, int j) { return std::uint16_t(i * (cells + 1) + j); };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            mesh.faces.push_back(face(at(i, j), at(i, j + 1), at(i + 1, j + 1)));
            mesh.faces.push_back(face(at(i, j), at(i + 1, j + 1), at(i + 1, j)));
        }
    return mesh;
}

// kind 0: a point light that lights meshes and throws splashes; 1: a
// projector that throws the light map only.
Bytes light_contents(const std::array<float, 4>& colour, float intensity, std::uint32_t kind = 0) {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(5);
    w.u32(0);  // no name block
    const Bytes c = embedded_color(colour);
    w.data.insert(w.data.end(), c.begin(), c.end());
    w.f32(intensity);
    w.u32(kind);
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

struct Box {
    std::array<float, 3> min, max;
    bool body;  // weighted to "Body", else to "Pelvis"
};

// The robot, standing on y = 0 and facing +z.
constexpr Box kRobot[] = {
    {{-18, 30, -10}, {18, 45, 10}, false},  // pelvis
    {{-16, 5, -8}, {-4, 30, 8}, false},     // legs
    {{4, 5, -8}, {16, 30, 8}, false},
    {{-17, 0, -8}, {-3, 5, 14}, false},     // feet
    {{3, 0, -8}, {17, 5, 14}, false},
    {{-22, 45, -12}, {22, 80, 12}, true},   // torso
    {{-16, 55, 12}, {16, 75, 16}, true},    // chest plate
    {{-9, 80, -9}, {9, 96, 9}, true},       // head
    {{-7, 86, 9}, {7, 90, 11}, true},       // visor
    {{-1, 96, -1}, {1, 108, 1}, true},      // antenna
    {{-32, 48, -6}, {-22, 74, 6}, true},    // arms
    {{22, 48, -6}, {32, 74, 6}, true},
    {{-33, 38, -7}, {-21, 48, 7}, true},    // fists
    {{21, 38, -7}, {33, 48, 7}, true},
    {{-34, 74, -8}, {-20, 84, 8}, true},    // shoulders
    {{20, 74, -8}, {34, 84, 8}, true},
    {{-12, 40, -14}, {12, 70, -12}, true},  // back pack
};

// Eight corners per box (bit 0 x, bit 1 y, bit 2 z: max when set), six
// faces wound counter-clockwise seen from outside, each face the whole
// paint picture.
void add_box(const Box& box, qb::Mesh& mesh, std::vector<qb::FaceUv>& uvs, Bytes& body, Bytes& pelvis) {
    const auto first = std::uint16_t(mesh.vertices.size());
    for (int i = 0; i < 8; ++i) {
        mesh.vertices.push_back({(i & 1) ? box.max[0] : box.min[0], (i & 2) ? box.max[1] : box.min[1],
                                 (i & 4) ? box.max[2] : box.min[2]});
        body.push_back(box.body ? 255 : 0);
        pelvis.push_back(box.body ? 0 : 255);
    }
    constexpr int kQuads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& q : kQuads) {
        const auto at = [&](int k) { return std::uint16_t(first + q[k]); };
        const auto f = std::uint32_t(mesh.faces.size());
        mesh.faces.push_back(face(at(0), at(1), at(2)));
        mesh.faces.push_back(face(at(0), at(2), at(3)));
        uvs.push_back({f, {{{0, 1}, {1, 1}, {1, 0}}}});
        uvs.push_back({f + 1, {{{0, 1}, {1, 0}, {0, 0}}}});
    }
}

// A weight channel: an empty leading chunk, then (chunk 1) the stride 1,
// the count and a byte per vertex.
Bytes weight_channel(const Bytes& weights) {
    qb::ContentsWriter w;
    w.end_chunk(w.begin_chunk(1));
    const auto at = w.begin_chunk(1);
    w.u32(1);
    w.u32(std::uint32_t(weights.size()));
    w.data.insert(w.data.end(), weights.begin(), weights.end());
    w.end_chunk(at);
    return std::move(w.data);
}

// The hip, where the pelvis bone turns the legs.
constexpr float kHip = 38.0f;

// An environment's ambient colour, its last chunk: a colour and a
// multiplier (1).
Bytes ambient_chunk(const std::array<float, 4>& rgba) {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(2);
    const Bytes colour = embedded_color(rgba);
    w.data.insert(w.data.end(), colour.begin(), colour.end());
    w.f32(1.0f);
    w.end_chunk(at);
    return w.data;
}

// A rectangle of the GUI scene at depth z, facing the eye (wound
// counter-clockwise seen from +z), its picture stretched across it with v
// down the screen.
ObjectsBuilder::Object add_gui_quad(ObjectsBuilder& b, const std::string& name, std::array<float, 4> lbrt, float z,
                                    Ref image, std::uint32_t flags) {
    const auto [l, bottom, r, top] = lbrt;
    qb::Mesh mesh;
    mesh.vertices = {{l, bottom, z}, {r, bottom, z}, {r, top, z}, {l, top, z}};
    mesh.faces = {face(0, 1, 2), face(0, 2, 3)};
    const std::array<std::array<float, 2>, 4> uv{{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
    std::vector<qb::FaceUv> uvs;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        qb::FaceUv entry{f, {}};
        for (std::size_t corner = 0; corner < 3; ++corner) entry.uv[corner] = uv[mesh.faces[f].vertex[corner]];
        uvs.push_back(entry);
    }
    return add_textured_mesh(b, name, mesh, uvs, image).contents(MeshHeader().name(name).flags(flags).bytes());
}

// An actor of the GUI scene that carries one mesh.
void add_gui_model(SampleData& gui, SampleData::Object parent, const std::string& name, ObjectsBuilder::Object mesh) {
    gui.actor(name, parent).links(property_links({Ref::local(mesh.index())}));
}

// A render affector round the GUI scene, owned by `owner`, through which the
// menu light reaches its meshes.
void add_gui_lit_area(SampleData& gui, SampleData::Object owner) {
    AffectorRecord area;
    area.actor = Actor{}.flags(0xE | 0x20).transform(moved(0.5f, 0.375f, 0));
    area.groups = 0;
    area.shape = {2.0f, 0.0f};
    gui.object("Lit Area", "Actor\\Affector\\Sphere", owner)
        .contents(area.bytes())
        .links(reference_lists_links({{}, {}, {{Ref::local(owner.index())}}}));
}

constexpr std::uint32_t kLit = 0x18;  // mesh flags: drawn with the ambient and the lights

}  // namespace

void add_menu_art(SampleData& gui, SampleData::Object environment, SampleData::Object backdrop,
                  SampleData::Object frame) {
    ObjectsBuilder& b = gui.builder();
    // The file's ambient is that of its first environment object: a dim blue.
    CreatureRecord ambient_record;
    ambient_record.rate = 0;
    Bytes ambient = ambient_record.bytes();
    const Bytes chunk = ambient_chunk({0.3f, 0.32f, 0.4f, 1.0f});
    ambient.insert(ambient.end(), chunk.begin(), chunk.end());
    gui.object("Menu Ambient", "Actor\\Creature\\Environment").contents(ambient);

    // The light, over the top middle of the screen and in front of it; it
    // throws no splash.
    AffectorRecord lamp;
    lamp.actor = Actor{}.flags(0xE).transform(moved(0.5f, 0.9f, 0.8f)).visible(false);
    lamp.groups = 0;
    lamp.shape = {0.6f, 2.2f};
    const auto light = gui.object("Menu Light", "Actor\\Affector\\Sphere", environment).contents(lamp.bytes());
    gui.object("Menu Light Source", "Light", light).contents(light_contents({1.0f, 0.92f, 0.8f, 1.0f}, 1.0f));

    // The backdrop: deep blue, darker towards the bottom, with a faint line
    // every eighth row; big enough to fill the view from behind.
    const Bytes red = plane([](int, int y) { return std::uint8_t(12 + (63 - y) / 4 + (y % 8 == 0 ? 6 : 0)); });
    const Bytes green = plane([](int, int y) { return std::uint8_t(18 + (63 - y) / 3 + (y % 8 == 0 ? 8 : 0)); });
    const Bytes blue = plane([](int, int y) { return std::uint8_t(40 + (63 - y) + (y % 8 == 0 ? 12 : 0)); });
    const auto backdrop_image =
        add_image(b, "MenuBackdrop", ImageHeader().name("MenuBackdrop").width(kSide).height(kSide),
                  raw_planes({{0, red}, {1, green}, {2, blue}}));
    add_gui_lit_area(gui, backdrop);
    add_gui_model(gui, backdrop, "Backdrop Model",
                  add_gui_quad(b, "BackdropMesh", {-0.25f, -0.2f, 1.25f, 0.95f}, -0.2f,
                               Ref::local(backdrop_image.index()), kLit));

    // The frame: brushed bronze bars across the top and the bottom.
    const auto brushed = [](int base, int spread) {
        return plane([=](int x, int y) { return std::uint8_t(base + ((x * 7 + y * 13) % 5) * spread - 2 * spread); });
    };
    const auto bronze = add_image(b, "MenuBronze", ImageHeader().name("MenuBronze").width(kSide).height(kSide),
                                  raw_planes({{0, brushed(178, 4)}, {1, brushed(128, 3)}, {2, brushed(70, 2)}}));
    add_gui_lit_area(gui, frame);
    add_gui_model(gui, frame, "Top Bar",
                  add_gui_quad(b, "TopBarMesh", {0.02f, 0.69f, 0.98f, 0.735f}, 0, Ref::local(bronze.index()), kLit));
    add_gui_model(gui, frame, "Bottom Bar",
                  add_gui_quad(b, "BottomBarMesh", {0.02f, 0.015f, 0.98f, 0.06f}, 0, Ref::local(bronze.index()), kLit));
}

ObjectsBuilder::Object add_menu_panel_image(SampleData& gui) {
    // Slate, with a lighter rim two pixels wide.
    const auto slate = [](int inside, int rim) {
        return plane([=](int x, int y) { return std::uint8_t(x < 2 || y < 2 || x >= 62 || y >= 62 ? rim : inside); });
    };
    return add_image(gui.builder(), "MenuPanel", ImageHeader().name("MenuPanel").width(kSide).height(kSide),
                     raw_planes({{0, slate(22, 90)}, {1, slate(26, 96)}, {2, slate(38, 120)}}));
}

void add_menu_panel(SampleData& gui, SampleData::Object parent, Ref image, float left, float top, float width,
                    float height) {
    // Window fractions, y down, to the scene's unit width and 0.75 height, y up.
    const std::array<float, 4> lbrt{left, (1.0f - (top + height)) * 0.75f, left + width, (1.0f - top) * 0.75f};
    add_gui_model(gui, parent, "Panel Model", add_gui_quad(gui.builder(), "PanelMesh", lbrt, -0.05f, image, 0));
}

void add_menu_highlight(SampleData& gui, SampleData::Object visual, float left, float top, float width,
                        float height) {
    // Bronze like the frame's bars, brighter at the rim.
    const auto glow = [](int inside, int rim) {
        return plane([=](int x, int y) { return std::uint8_t(x < 3 || y < 6 || x >= 61 || y >= 58 ? rim : inside); });
    };
    const auto image = add_image(gui.builder(), "MenuHighlight",
                                 ImageHeader().name("MenuHighlight").width(kSide).height(kSide),
                                 raw_planes({{0, glow(120, 230)}, {1, glow(78, 170)}, {2, glow(34, 80)}}));
    const float margin = 0.01f;
    const std::array<float, 4> lbrt{left - margin, (1.0f - (top + height)) * 0.75f - margin, left + width + margin,
                                    (1.0f - top) * 0.75f + margin};
    const auto glow_actor =
        gui.object("Highlight", "Actor", visual).contents(Actor{}.flags(0xE).visible(false).bytes());
    add_gui_model(gui, glow_actor, "Highlight Model",
                  add_gui_quad(gui.builder(), "HighlightMesh", lbrt, -0.045f, Ref::local(image.index()), 0));
}

void add_menu_caption(SampleData& gui, SampleData::Object parent, const std::string& text, float left, float top,
                      float width, float height) {
    // The text in the fonts' 5 x 7 letters, each pixel drawn 2 x 2, white on
    // the panels' slate, centred in a picture of 512 x 32.
    constexpr int kWidth = 512, kHeight = 32, kScale = 2, kCell = 6 * kScale;
    const int length = int(std::min<std::size_t>(text.size(), kWidth / kCell));
    const int x0 = (kWidth - length * kCell) / 2, y0 = (kHeight - 7 * kScale) / 2;
    const auto pixels = [&](std::uint8_t slate) {
        Bytes out(std::size_t(kWidth * kHeight), slate);
        for (int i = 0; i < length; ++i)
            for (int y = 0; y < 7 * kScale; ++y)
                for (int x = 0; x < 5 * kScale; ++x)
                    if (glyph_pixel(static_cast<unsigned char>(text[std::size_t(i)]), x / kScale, y / kScale))
                        out[std::size_t((y0 + y) * kWidth + x0 + i * kCell + x)] = 235;
        return out;
    };
    const auto image = add_image(gui.builder(), "Caption", ImageHeader().name("Caption").width(kWidth).height(kHeight),
                                 raw_planes({{0, pixels(22)}, {1, pixels(26)}, {2, pixels(38)}}));
    const std::array<float, 4> lbrt{left, (1.0f - (top + height)) * 0.75f, left + width, (1.0f - top) * 0.75f};
    add_gui_model(gui, parent, "Caption Model",
                  add_gui_quad(gui.builder(), "CaptionMesh", lbrt, -0.04f, Ref::local(image.index()), 0));
}

SampleData::Object add_robot_rig(SampleData& data, SampleData::Object fighter) {
    ObjectsBuilder& b = data.builder();
    // The bones' names: actors of their own, outside the fighter's tree (so
    // that no actor of the fighter follows them) and never active.
    const auto body_name = data.actor("Body", std::nullopt, "Actor", 0u);
    const auto pelvis_name = data.actor("Pelvis", std::nullopt, "Actor", 0u);
    DeformRecord deform;
    deform.bones = {qb::Transform{}, moved(0, kHip, 0)};
    b.add("Rig", "ActorDeformInfo")
        .contents(deform.bytes())
        .links(deform_links({Ref::local(body_name.index()), Ref::local(pelvis_name.index())}));

    qb::AnimBank bank;
    bank.name = "Robot";
    bank.channels = {{"Body", 0xFFFF, {0, 0, 0}, {0, 0, 0, 1}}, {"Pelvis", 0, {0, kHip, 0}, {0, 0, 0, 1}}};
    // A stride of 800 ms: the pelvis swings the legs 14 degrees forward and
    // back about the x axis and dips a little at each end.
    qb::AnimSequence stride;
    stride.name = "Stride";
    qb::AnimSequence::Stream pelvis;
    pelvis.channel = 1;
    for (int k = 0; k <= 8; ++k) {
        const float t = float(k) * 100.0f;
        const float swing = 0.122f * std::sin(float(k) * 3.14159265f / 4.0f);  // half of 14 degrees
        pelvis.rotations.push_back({t, std::sin(swing), 0.0f, 0.0f, std::cos(swing)});
        pelvis.positions.push_back({t, 0.0f, kHip - 2.0f * std::fabs(std::sin(float(k) * 3.14159265f / 4.0f)), 0.0f});
    }
    stride.streams.push_back(pelvis);
    bank.sequences.push_back(stride);
    SequenceGroup group;
    group.bank = bank;
    const auto animations = b.add("Robot Animations", "AnimationSequenceGroup").contents(group.bytes());

    AffectorRecord shadow;
    shadow.actor = Actor{}.flags(0xE | 0x20).transform(moved(0, 54, 0));
    shadow.groups = 0;  // meets nothing
    shadow.shape = {60.0f, 0.0f};
    data.object("ShadowSphere", "Actor\\Affector\\Sphere", fighter).contents(shadow.bytes());
    return animations;
}

namespace {

// One box robot model in the file: its "FighterModel", the hull mesh
// skinned to the two bones, and the paint image.
ObjectsBuilder::Object add_robot_model(SampleData& data, const std::string& name, const std::string& hull_name,
                                       bool striped) {
    ObjectsBuilder& b = data.builder();
    const auto model = data.object(name, "FighterModel");
    qb::Mesh mesh;
    std::vector<qb::FaceUv> uvs;
    Bytes body, pelvis;
    for (const Box& box : kRobot) add_box(box, mesh, uvs, body, pelvis);
    // The paint: red panels with green trim and blue rivets, so that each of
    // the three paint colours shows somewhere.
    const Bytes red = plane([striped](int x, int y) {
        const bool panel = !(x < 4 || y < 4 || x >= 60 || y >= 60);
        return std::uint8_t(panel && (!striped || (y / 8) % 2 == 0) ? 255 : 0);
    });
    const Bytes green = plane([](int x, int y) { return std::uint8_t((x < 4 || y < 4 || x >= 60 || y >= 60) ? 255 : 0); });
    const Bytes blue = plane([](int x, int y) { return std::uint8_t((x % 16 == 8 && y % 16 == 8) ? 255 : 0); });
    const auto paint = add_image(b, "RGBMainHull", ImageHeader().name("RGBMainHull").width(kSide).height(kSide),
                                 raw_planes({{0, red}, {1, green}, {2, blue}}));
    const auto body_weights = b.add("DeformBodyVertexData", "DataChannel\\UnitFloats").contents(weight_channel(body));
    const auto pelvis_weights =
        b.add("DeformPelvisVertexData", "DataChannel\\UnitFloats").contents(weight_channel(pelvis));
    const auto hull =
        add_textured_mesh(b, hull_name, mesh, uvs, Ref::local(paint.index()), {body_weights, pelvis_weights});
    data.link(model, hull);
    data.link(model, paint);
    return model;
}

}  // namespace

RobotModels robot_model_file(std::uint32_t guid_base, const std::string& robot) {
    SampleData data(guid_base);
    RobotModels out;
    out.standard = add_robot_model(data, robot + " Model", robot + "Hull", false).guid();
    out.striped = add_robot_model(data, robot + " Striped Model", robot + "StripedHull", true).guid();
    out.bytes = data.bytes();
    return out;
}

Bytes core_meshes_file(std::uint32_t guid_base) {
    ObjectsBuilder b(guid_base);
    add_bitmap_fonts(b);
    return b.bytes();
}

Bytes core_images_file(std::uint32_t guid_base) {
    ObjectsBuilder b(guid_base);
    add_ramp(b, "LightMap");
    add_attenuation(b, "ShadowAttenuation");
    return b.bytes();
}

void add_arena_art(SampleData& data, SampleData::Object arena, const Bytes& contents,
                   const std::function<void(Bytes&)>& edit_floor_mesh, float half) {
    ObjectsBuilder& b = data.builder();
    // The ambient colour: the environment's last chunk.
    const Bytes ambient = ambient_chunk({0.55f, 0.5f, 0.45f, 1.0f});
    Bytes with_ambient = contents;
    with_ambient.insert(with_ambient.end(), ambient.begin(), ambient.end());
    arena.contents(with_ambient);

    // The checker: squares of 8 pixels in two sandy tones, repeated 16
    // times across the 2000-unit floor (more across a larger one).
    const auto tone = [](std::uint8_t light, std::uint8_t dark) {
        return plane([=](int x, int y) { return ((x / 8 + y / 8) % 2) ? dark : light; });
    };
    const auto checker = add_image(b, "Checker", ImageHeader().name("Checker").width(kSide).height(kSide),
                                   raw_planes({{0, tone(196, 120)}, {1, tone(182, 104)}, {2, tone(150, 80)}}));
    const float repeats = 16.0f * half / 1000.0f;
    // Drawn in squares of about 125 units: a light's splash redraws the
    // squares it reaches, not the whole floor.
    const qb::Mesh floor = floor_quad(half, std::clamp(int(repeats), 1, 64));
    std::vector<qb::FaceUv> uvs;
    for (std::uint32_t f = 0; f < floor.faces.size(); ++f) {
        qb::FaceUv entry{f, {}};
        for (int corner = 0; corner < 3; ++corner) {
            const auto& v = floor.vertices[floor.faces[f].vertex[std::size_t(corner)]];
            entry.uv[std::size_t(corner)] = {(v[0] + half) / (2 * half) * repeats, (v[2] + half) / (2 * half) * repeats};
        }
        uvs.push_back(entry);
    }
    auto mesh = add_textured_mesh(b, "FloorMesh", floor, uvs, Ref::local(checker.index()));
    // Flag 0x08: the floor takes the lights' splashes and the shadows.
    Bytes header = MeshHeader().name("FloorMesh").flags(0x08).bytes();
    if (edit_floor_mesh) edit_floor_mesh(header);
    mesh.contents(header);
    data.actor("Floor Model", arena).links(property_links({Ref::local(mesh.index())}));
    // What the fighters stand on in window runs: the same square, in two
    // triangles, never drawn.
    const qb::Mesh surface = floor_quad(half);
    b.add("FightingSurfaceCollision", "Mesh\\Standard")
        .contents(MeshHeader().name("FightingSurfaceCollision").bytes())
        .ex("ObjExtCon", 0, MeshGeometry().vertices(surface.vertices).faces(surface.faces).bytes());

    // A warm light high over the centre that reaches the whole floor; no
    // collision group, so nothing meets it.
    AffectorRecord sun;
    sun.actor = Actor{}.flags(0xE).transform(moved(0, 900, 0)).visible(false);  // lights meshes, throws no splash
    sun.groups = 0;
    sun.shape = {2500.0f, 3500.0f};
    const auto light = data.object("Sun", "Actor\\Affector\\Sphere", arena).contents(sun.bytes());
    data.object("Sun Light", "Light", light).contents(light_contents({1.0f, 0.95f, 0.85f, 1.0f}, 1.0f));

    // The spot: a cone pointing straight down (its z axis along -y) from 700
    // over the floor left of the centre, full out to 20 degrees and gone at
    // 28, so that its light map lands on a disc of radius 372 around
    // (-250, 0, 150).
    AffectorRecord spot;
    qb::Transform down;
    down.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, -250, 700, 150};
    spot.actor = Actor{}.flags(0xE).transform(down);
    spot.groups = 0;
    spot.shape = {700.0f, 900.0f, 0.0f, 0.0f, 20.0f, 28.0f};
    const auto cone = data.object("Spot", "Actor\\Affector\\Cone", arena).contents(spot.bytes());
    data.object("Spot Light", "Light", cone).contents(light_contents({1.0f, 0.9f, 0.6f, 1.0f}, 1.0f, 1));

    // The arena's render affector: a sphere round the floor that the lights
    // touch, owned by the arena (its third reference list), so that they
    // reach the arena's meshes.
    AffectorRecord area;
    area.actor = Actor{}.flags(0xE | 0x20);
    area.groups = 0;
    area.shape = {1500.0f, 0.0f};
    data.object("Lit Area", "Actor\\Affector\\Sphere", arena)
        .contents(area.bytes())
        .links(reference_lists_links({{}, {}, {{Ref::local(arena.index())}}}));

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
