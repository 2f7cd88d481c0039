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

float load_float(const vm::Memory& m, std::uint32_t address) {
    float f;
    std::memcpy(&f, m.read(address, 4), 4);
    return f;
}

void store_float(vm::Memory& m, std::uint32_t address, float f) { std::memcpy(m.ptr(address, 4), &f, 4); }

Primitive* record_of(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return nullptr;
    const auto it = c.world.primitives.find(o);
    return it == c.world.primitives.end() ? nullptr : &it->second;
}

// A setter of one primitive's record; nothing for an object without one.
template <class F>
Native setter(F set) {
    return [set](const NativeContext& c) {
        if (Primitive* p = record_of(c)) set(c, *p);
    };
}

void creation(World& world, const char* signature, Primitive::Kind kind, const char* class_path) {
    insert_native(world, signature, [kind, class_path](const NativeContext& c) {
        GameObject* generator = c.self();
        GameObject* o = generator ? c.world.create_child(generator, "Primitive", class_path) : nullptr;
        if (!o) return c.ret_u32(0);
        Primitive& p = c.world.primitives[o];
        p.kind = kind;
        p.generator = generator;
        c.ret_u32(o->handle);
    });
}

const qb::Font& font_for(World& world, bool in_game) {
    std::shared_ptr<qb::Font>& cached = world.primitive_fonts[in_game ? 1 : 0];
    if (!cached) {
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
    float width = 0.0f, running = 0.0f;
    int lines = 1;
    for (const char ch : p.text) {
        const unsigned char b = static_cast<unsigned char>(ch);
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

void register_common(World& world, const std::string& prefix) {
    insert_native(world, prefix + "SetColor(class CColorRGBA)", setter([](const NativeContext& c, Primitive& p) {
                      const std::uint32_t a = c.arg<unsigned int>(0);
                      if (a == 0) return;
                      for (std::uint32_t i = 0; i < 4; ++i) p.color[i] = load_float(c.mem(), a + 4 * i);
                  }));
    insert_native(world, prefix + "SetTexture(class CImage)",
                  setter([](const NativeContext& c, Primitive& p) { p.texture = c.arg_object(0); }));
    insert_native(world, prefix + "SetAsOverlay()", setter([](const NativeContext&, Primitive& p) { p.overlay = 1; }));
    insert_native(world, prefix + "SetBlendAddAlpha()", setter([](const NativeContext&, Primitive& p) {
                      p.additive = 1;
                      p.modulate = 0;
                  }));
    insert_native(world, prefix + "SetBlendModulate()", setter([](const NativeContext&, Primitive& p) {
                      p.additive = 0;
                      p.modulate = 1;
                  }));
    insert_native(world, prefix + "SetBlendUnsortedTranslucentAlpha()",
                  setter([](const NativeContext&, Primitive& p) { p.additive = 0; }));
    insert_native(world, prefix + "SetSortValue(int)",
                  setter([](const NativeContext& c, Primitive& p) { p.sort_value = c.arg<int>(0); }));
}

void color_rgba_set(const NativeContext& c) {
    const std::uint32_t p = c.self_handle();
    if (p == 0) return;
    for (std::uint32_t i = 0; i < 4; ++i) store_float(c.mem(), p + 4 * i, c.arg<float>(i));
}

void color_rgba_assign(const NativeContext& c) {
    const std::uint32_t p = c.self_handle(), a = c.arg<unsigned int>(0);
    if (p == 0) return;
    if (a == 0) {
        for (std::uint32_t i = 0; i < 3; ++i) store_float(c.mem(), p + 4 * i, 0.0f);
        return;
    }
    for (std::uint32_t i = 0; i < 4; ++i) store_float(c.mem(), p + 4 * i, load_float(c.mem(), a + 4 * i));
}

void color_rgba_set_float_float_float(const NativeContext& c) {
    const std::uint32_t p = c.self_handle();
    if (p == 0) return;
    for (std::uint32_t i = 0; i < 3; ++i) store_float(c.mem(), p + 4 * i, c.arg<float>(i));
}

void primitive_generator_mesh_set_as_screen_space(const NativeContext& c) {
    if (const GameObject* o = c.self()) c.world.screen_space_generators.insert(o);
}

constexpr NativeEntry kScriptPrimitivesNatives[] = {
    {"CObject::CColorRGBA::Set(float,float,float,float)", color_rgba_set},
    {"CObject::CColorRGBA::(opp =)(class CColorRGBA)", color_rgba_assign},
    {"CObject::CColorRGBA::Set(float,float,float)", color_rgba_set_float_float_float},
    {"CPrimitiveGeneratorMesh::SetAsScreenSpace()", primitive_generator_mesh_set_as_screen_space},
};

}  // namespace

void register_script_primitives(World& world) {
    insert_natives(world, kScriptPrimitivesNatives);

    creation(world, "CPrimitiveGeneratorMesh::class CTextPrimitive NewText()", Primitive::kText, "Primitive\\Text");
    creation(world, "CPrimitiveGeneratorMesh::class CQuadPrimitive NewQuad()", Primitive::kQuad, "Primitive\\Quad");
    creation(world, "CPrimitiveGeneratorMesh::class CStatusBarPrimitive NewStatusBar()", Primitive::kStatusBar,
             "Primitive\\StatusBar");

    const std::string text = "CPrimitiveGeneratorMesh::CTextPrimitive::";
    insert_native(world, text + "SetText(string)", setter([](const NativeContext& c, Primitive& p) {
                      // This one line of the stock scripts is kept off the screen.
                      const std::string s = c.arg_string(0);
                      p.text = s == "Hold attack buttons to accelerate time" ? std::string() : s;
                  }));
    insert_native(world, text + "SetPosition(float,float,float)", setter([](const NativeContext& c, Primitive& p) {
                      p.x = c.arg<float>(0);
                      p.y = c.arg<float>(1);
                      p.z = c.arg<float>(2);
                  }));
    insert_native(world, text + "SetHeight(float)",
                  setter([](const NativeContext& c, Primitive& p) { p.height = c.arg<float>(0); }));
    insert_native(world, text + "SetAsOverlay()", setter([](const NativeContext&, Primitive& p) { p.overlay = 1; }));
    insert_native(world, text + "SetShadowOn()", setter([](const NativeContext&, Primitive& p) { p.shadow = 1; }));
    insert_native(world, text + "SetInGameFont()",
                  setter([](const NativeContext&, Primitive& p) { p.in_game_font = 1; }));
    insert_native(world, text + "CenterHorizontal()",
                  setter([](const NativeContext&, Primitive& p) { p.center_horizontal = 1; }));
    insert_native(world, text + "SetColor(class CColorRGBA)", setter([](const NativeContext& c, Primitive& p) {
                      const std::uint32_t a = c.arg<unsigned int>(0);
                      if (a == 0) return;
                      for (std::uint32_t i = 0; i < 4; ++i) p.color[i] = load_float(c.mem(), a + 4 * i);
                  }));
    insert_native(world, text + "SnapToRight()", setter([](const NativeContext&, Primitive& p) { p.snap_right = 1; }));
    insert_native(world, text + "GetSize(class CVector)", [](const NativeContext& c) {
        const std::uint32_t v = c.arg<unsigned int>(0);
        if (v == 0) return;
        const Primitive* p = record_of(c);
        if (!p) return write_vec(c.mem(), v, {0.0f, 0.0f, 0.0f});
        write_vec(c.mem(), v, text_size(font_for(c.world, p->in_game_font != 0), *p));
    });

    const std::string any = "CPrimitiveGeneratorMesh::CPrimitive::";
    insert_native(world, any + "SetSortValue(int)",
                  setter([](const NativeContext& c, Primitive& p) { p.sort_value = c.arg<int>(0); }));
    insert_native(world, any + "SetTexture(class CImage)",
                  setter([](const NativeContext& c, Primitive& p) { p.texture = c.arg_object(0); }));
    insert_native(world, any + "SetAsOverlay()", setter([](const NativeContext&, Primitive& p) { p.overlay = 1; }));
    insert_native(world, any + "SetBlendUnsortedTranslucentAlpha()",
                  setter([](const NativeContext&, Primitive& p) { p.additive = 0; }));
    insert_native(world, any + "SetBlendTranslucentAlpha()", setter([](const NativeContext&, Primitive& p) {
                      p.additive = 0;
                      p.modulate = 0;
                  }));
    insert_native(world, any + "SetBlendAddAlpha()", setter([](const NativeContext&, Primitive& p) {
                      p.additive = 1;
                      p.modulate = 0;
                  }));
    insert_native(world, any + "SetBlendModulate()", setter([](const NativeContext&, Primitive& p) {
                      p.additive = 0;
                      p.modulate = 1;
                  }));

    const std::string quad = "CPrimitiveGeneratorMesh::CQuadPrimitive::";
    const std::string bar = "CPrimitiveGeneratorMesh::CStatusBarPrimitive::";
    for (const std::string& prefix : {quad, bar}) register_common(world, prefix);
    insert_native(world, quad + "UVAsBox(float,float,float,float)", setter([](const NativeContext& c, Primitive& p) {
                      for (std::size_t i = 0; i < 4; ++i) p.uv_box[i] = c.arg<float>(i);
                  }));
    const auto box = setter([](const NativeContext& c, Primitive& p) {
        for (std::size_t i = 0; i < 4; ++i) p.position_box[i] = c.arg<float>(i);
        p.z = c.arg<float>(4);
    });
    insert_native(world, quad + "PositionAsBox(float,float,float,float,float)", box);
    insert_native(world, bar + "SetPosition(float,float,float,float,float)", box);
    insert_native(world, bar + "SetValue(float)", setter([](const NativeContext& c, Primitive& p) {
                      const float x = c.arg<float>(0);
                      p.value = x > 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
                  }));
    insert_native(world, bar + "float Value()", [](const NativeContext& c) {
        const Primitive* p = record_of(c);
        c.ret_f32(p ? p->value : 0.0f);
    });
    insert_native(world, bar + "SetAsBottomToTop()",
                  setter([](const NativeContext&, Primitive& p) { p.bottom_to_top = 1; }));
    insert_native(world, bar + "SetAsLeftToRight()",
                  setter([](const NativeContext&, Primitive& p) { p.bottom_to_top = 0; }));
}

}  // namespace game
