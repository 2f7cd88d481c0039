// Colours and drawing primitives: the natives fill the world's primitive
// records, which the overlay renderer reads whole every frame.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "assets/font.h"
#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

using Primitive = World::Primitive;

// Copies the bytes with memcpy, because a script address need not be aligned for a float. The read
// covers all 4 bytes, so a value that straddles the end of memory is not half taken.
float load_float(const vm::Memory& m, std::uint32_t address) {
    float f;
    std::memcpy(&f, m.read(address, 4), 4);
    return f;
}

void store_float(vm::Memory& m, std::uint32_t address, float f) { std::memcpy(m.ptr(address, 4), &f, 4); }

// Records are keyed by the object's address, not by its handle. Null means either that the call
// has no self or that self never got a record from create_primitive, and callers treat the two
// cases alike.
Primitive* record_of(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return nullptr;
    const auto it = c.world.primitives.find(o);
    return it == c.world.primitives.end() ? nullptr : &it->second;
}

// A setter of one primitive's record; nothing for an object without one.
template <void (*set)(const NativeContext&, Primitive&)>
void setter(const NativeContext& c) {
    // The arguments are read inside set, so a call on an object without a record neither reads
    // script memory nor changes anything. Having set as a template argument makes each
    // instantiation a plain function that fits a NativeEntry.
    if (Primitive* p = record_of(c)) set(c, *p);
}

// The new object becomes a child of the generator the script called, and its record is entered
// under the child, not under the generator. The script gets 0 when there is no generator or the
// child could not be created, and no record is made then.
void create_primitive(const NativeContext& c, Primitive::Kind kind, const char* class_path) {
    GameObject* generator = c.self();
    GameObject* o = generator ? c.world.create_child(generator, "Primitive", class_path) : nullptr;
    if (!o) return c.ret_u32(0);
    // The index operator makes the record on first use, so the fields not set here start from the
    // defaults of Primitive.
    Primitive& p = c.world.primitives[o];
    p.kind = kind;
    p.generator = generator;
    c.ret_u32(o->handle);
}

void new_text(const NativeContext& c) { create_primitive(c, Primitive::kText, "Primitive\\Text"); }
void new_quad(const NativeContext& c) { create_primitive(c, Primitive::kQuad, "Primitive\\Quad"); }
void new_status_bar(const NativeContext& c) { create_primitive(c, Primitive::kStatusBar, "Primitive\\StatusBar"); }

// The script passes the address of four floats. They are copied now, so a later change to the
// script's colour does not reach the primitive until SetColor is called again. Address 0 leaves
// the old colour in place.
void set_color(const NativeContext& c, Primitive& p) {
    const std::uint32_t a = c.arg<unsigned int>(0);
    if (a == 0) return;
    for (std::uint32_t i = 0; i < 4; ++i) p.color[i] = load_float(c.mem(), a + 4 * i);
}
// The result is stored untested, so an argument that names no object takes the texture away.
void set_texture(const NativeContext& c, Primitive& p) { p.texture = c.arg_object(0); }
void set_as_overlay(const NativeContext&, Primitive& p) { p.overlay = 1; }
// The blend mode is held in two flags, so a setter that selects a mode outright has to write both;
// otherwise a flag from an earlier call would stay on beside the new one.
void set_blend_add_alpha(const NativeContext&, Primitive& p) {
    p.additive = 1;
    p.modulate = 0;
}
void set_blend_modulate(const NativeContext&, Primitive& p) {
    p.additive = 0;
    p.modulate = 1;
}
// Only additive is cleared here. A modulate flag set earlier survives this call, unlike with
// set_blend_translucent_alpha, which clears both.
void set_blend_unsorted_translucent_alpha(const NativeContext&, Primitive& p) { p.additive = 0; }
void set_blend_translucent_alpha(const NativeContext&, Primitive& p) {
    p.additive = 0;
    p.modulate = 0;
}
void set_sort_value(const NativeContext& c, Primitive& p) { p.sort_value = c.arg<int>(0); }

void set_text(const NativeContext& c, Primitive& p) {
    // This one line of the stock scripts is kept off the screen.
    const std::string s = c.arg_string(0);
    // Only an exact match is blanked. The record stays, so GetSize on it then gives width 0 and
    // the height of one line.
    p.text = s == "Hold attack buttons to accelerate time" ? std::string() : s;
}
// Used for texts only; quads and bars are placed through position_as_box, which shares just the z
// field with this setter.
void set_position(const NativeContext& c, Primitive& p) {
    p.x = c.arg<float>(0);
    p.y = c.arg<float>(1);
    p.z = c.arg<float>(2);
}
void set_height(const NativeContext& c, Primitive& p) { p.height = c.arg<float>(0); }
// Like the overlay, font, centring and snapping flags, this one is only switched on by the natives
// here; no script call in this table turns it off again.
void set_shadow_on(const NativeContext&, Primitive& p) { p.shadow = 1; }
void set_in_game_font(const NativeContext&, Primitive& p) { p.in_game_font = 1; }
void center_horizontal(const NativeContext&, Primitive& p) { p.center_horizontal = 1; }
void snap_to_right(const NativeContext&, Primitive& p) { p.snap_right = 1; }
void uv_as_box(const NativeContext& c, Primitive& p) {
    for (std::size_t i = 0; i < 4; ++i) p.uv_box[i] = c.arg<float>(i);
}
// Takes five floats: four for the box in argument order, then the depth, which goes to the same z
// that set_position writes.
void position_as_box(const NativeContext& c, Primitive& p) {
    for (std::size_t i = 0; i < 4; ++i) p.position_box[i] = c.arg<float>(i);
    p.z = c.arg<float>(4);
}
void set_value(const NativeContext& c, Primitive& p) {
    const float x = c.arg<float>(0);
    // Clamped on the way in, so status_bar_value can return the field as it stands: 1.5 is stored
    // as 1, -0.2 as 0, and 0.4 is kept.
    p.value = x > 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
}
void set_as_bottom_to_top(const NativeContext&, Primitive& p) { p.bottom_to_top = 1; }
// Both directions share one flag, so the last of the two calls wins.
void set_as_left_to_right(const NativeContext&, Primitive& p) { p.bottom_to_top = 0; }

// Each world keeps two fonts, slot 1 for the in-game font and slot 0 for the other, read on first
// use. The reference returned points into the cached font.
const qb::Font& font_for(World& world, bool in_game) {
    std::shared_ptr<qb::Font>& cached = world.primitive_fonts[in_game ? 1 : 0];
    if (!cached) {
        // The slot is filled before the file is read, so after a failed read it holds an empty
        // font and the file is not tried again at the next measurement.
        cached = std::make_shared<qb::Font>();
        try {
            *cached = qb::read_font(world.data, in_game ? "Font_Metalic" : "Font_Ariel");
        } catch (const std::exception&) {
            // An unreadable font measures every byte with the default advance.
            *cached = qb::Font{};
        }
    }
    return *cached;
}

// The size the renderer lays the text out in: widest line, and lines 1.2
// apart plus the font's line height, both scaled by the text height.
std::array<float, 3> text_size(const qb::Font& font, const Primitive& p) {
    // With no glyph present, "ab\nc" runs to 1.0 and then 0.5, so width is 1.0 and lines is 2. At
    // a font height of 1 and a text height of 20 the result is 20 wide and (1.2 + 1) * 20 = 44
    // high.
    float width = 0.0f, running = 0.0f;
    int lines = 1;
    for (const char ch : p.text) {
        // Without the cast, bytes from 128 up would be negative where char is signed and would
        // index before the glyph table.
        const unsigned char b = static_cast<unsigned char>(ch);
        // A line break restarts the running width but not the widest one. A break at the very end
        // still adds a line to the height.
        if (b == '\n') {
            ++lines;
            running = 0.0f;
            continue;
        }
        if (b == '\r') continue;
        const qb::Font::Glyph& g = font.glyphs[b];
        running += g.present ? g.right - g.left : 0.5f;
        width = std::max(width, running);
    }
    return {width * p.height, (float(lines - 1) * 1.2f + font.height) * p.height, 0.0f};
}

// The result goes into the vector the script passed, not into a return value. It reflects the
// text, height and font choice at the time of the call, so those setters have to come first.
void text_get_size(const NativeContext& c) {
    const std::uint32_t v = c.arg<unsigned int>(0);
    if (v == 0) return;
    const Primitive* p = record_of(c);
    // The vector is zeroed so that the script does not go on with whatever it held before.
    if (!p) return write_vec(c.mem(), v, {0.0f, 0.0f, 0.0f});
    write_vec(c.mem(), v, text_size(font_for(c.world, p->in_game_font != 0), *p));
}

void status_bar_value(const NativeContext& c) {
    const Primitive* p = record_of(c);
    c.ret_f32(p ? p->value : 0.0f);
}

// For the colour natives self is not a world object but the address of four consecutive floats in
// script memory, at offsets 0, 4, 8 and 12; hence the test on the handle instead of c.self().
void color_rgba_set(const NativeContext& c) {
    const std::uint32_t p = c.self_handle();
    if (p == 0) return;
    for (std::uint32_t i = 0; i < 4; ++i) store_float(c.mem(), p + 4 * i, c.arg<float>(i));
}

void color_rgba_assign(const NativeContext& c) {
    const std::uint32_t p = c.self_handle(), a = c.arg<unsigned int>(0);
    if (p == 0) return;
    // A null source zeroes the first three floats and leaves the fourth as it was.
    if (a == 0) {
        for (std::uint32_t i = 0; i < 3; ++i) store_float(c.mem(), p + 4 * i, 0.0f);
        return;
    }
    // Each float is loaded before its own slot is written, so assigning a colour to itself leaves
    // it unchanged.
    for (std::uint32_t i = 0; i < 4; ++i) store_float(c.mem(), p + 4 * i, load_float(c.mem(), a + 4 * i));
}

// The fourth float keeps its value, which is the difference from the four-argument Set.
void color_rgba_set_rgb(const NativeContext& c) {
    const std::uint32_t p = c.self_handle();
    if (p == 0) return;
    for (std::uint32_t i = 0; i < 3; ++i) store_float(c.mem(), p + 4 * i, c.arg<float>(i));
}

void primitive_generator_mesh_set_as_screen_space(const NativeContext& c) {
    if (const GameObject* o = c.self()) c.world.screen_space_generators.insert(o);
}

// The signature text is the key a native is bound by, so it must match the script's spelling
// exactly, with the return type standing between class and method name. Setters can be shared
// between classes because they work on the record without looking at its kind.
constexpr NativeEntry kPrimitiveNatives[] = {
    {"CObject::CColorRGBA::Set(float,float,float,float)", color_rgba_set},
    {"CObject::CColorRGBA::(opp =)(class CColorRGBA)", color_rgba_assign},
    {"CObject::CColorRGBA::Set(float,float,float)", color_rgba_set_rgb},
    {"CPrimitiveGeneratorMesh::SetAsScreenSpace()", primitive_generator_mesh_set_as_screen_space},
    {"CPrimitiveGeneratorMesh::class CTextPrimitive NewText()", new_text},
    {"CPrimitiveGeneratorMesh::class CQuadPrimitive NewQuad()", new_quad},
    {"CPrimitiveGeneratorMesh::class CStatusBarPrimitive NewStatusBar()", new_status_bar},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetText(string)", setter<set_text>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetPosition(float,float,float)", setter<set_position>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetHeight(float)", setter<set_height>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetAsOverlay()", setter<set_as_overlay>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetShadowOn()", setter<set_shadow_on>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetInGameFont()", setter<set_in_game_font>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::CenterHorizontal()", setter<center_horizontal>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SetColor(class CColorRGBA)", setter<set_color>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::SnapToRight()", setter<snap_to_right>},
    {"CPrimitiveGeneratorMesh::CTextPrimitive::GetSize(class CVector)", text_get_size},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetSortValue(int)", setter<set_sort_value>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetTexture(class CImage)", setter<set_texture>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetAsOverlay()", setter<set_as_overlay>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetBlendUnsortedTranslucentAlpha()",
     setter<set_blend_unsorted_translucent_alpha>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetBlendTranslucentAlpha()", setter<set_blend_translucent_alpha>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetBlendAddAlpha()", setter<set_blend_add_alpha>},
    {"CPrimitiveGeneratorMesh::CPrimitive::SetBlendModulate()", setter<set_blend_modulate>},
};

// The natives that quads and status bars share, bound under each class's
// prefix.
constexpr const char* kShapeClasses[] = {"CPrimitiveGeneratorMesh::CQuadPrimitive::",
                                         "CPrimitiveGeneratorMesh::CStatusBarPrimitive::"};
// These are signatures without their class, so they cannot go through insert_natives as they
// stand. The seven entries under two prefixes give fourteen natives.
constexpr NativeEntry kShapeNatives[] = {
    {"SetColor(class CColorRGBA)", setter<set_color>},
    {"SetTexture(class CImage)", setter<set_texture>},
    {"SetAsOverlay()", setter<set_as_overlay>},
    {"SetBlendAddAlpha()", setter<set_blend_add_alpha>},
    {"SetBlendModulate()", setter<set_blend_modulate>},
    {"SetBlendUnsortedTranslucentAlpha()", setter<set_blend_unsorted_translucent_alpha>},
    {"SetSortValue(int)", setter<set_sort_value>},
};

// A bar's SetPosition takes a box of five floats and so shares position_as_box with the quad,
// unlike the three-float SetPosition of a text.
constexpr NativeEntry kQuadAndBarNatives[] = {
    {"CPrimitiveGeneratorMesh::CQuadPrimitive::UVAsBox(float,float,float,float)", setter<uv_as_box>},
    {"CPrimitiveGeneratorMesh::CQuadPrimitive::PositionAsBox(float,float,float,float,float)", setter<position_as_box>},
    {"CPrimitiveGeneratorMesh::CStatusBarPrimitive::SetPosition(float,float,float,float,float)",
     setter<position_as_box>},
    {"CPrimitiveGeneratorMesh::CStatusBarPrimitive::SetValue(float)", setter<set_value>},
    {"CPrimitiveGeneratorMesh::CStatusBarPrimitive::float Value()", status_bar_value},
    {"CPrimitiveGeneratorMesh::CStatusBarPrimitive::SetAsBottomToTop()", setter<set_as_bottom_to_top>},
    {"CPrimitiveGeneratorMesh::CStatusBarPrimitive::SetAsLeftToRight()", setter<set_as_left_to_right>},
};

}  // namespace

void register_script_primitives(World& world) {
    insert_natives(world, kPrimitiveNatives);
    // The prefix is turned into a std::string so that + joins the two texts, for example into
    // "CPrimitiveGeneratorMesh::CQuadPrimitive::SetSortValue(int)".
    for (const std::string prefix : kShapeClasses)
        for (const NativeEntry& e : kShapeNatives) insert_native(world, prefix + e.signature, e.fn);
    insert_natives(world, kQuadAndBarNatives);
}

}  // namespace game
