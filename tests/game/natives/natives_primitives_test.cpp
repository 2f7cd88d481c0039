// Colours and drawing primitives: creation, defaults, setters and the text
// measure of GetSize.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "script_natives_fixture.h"
#include "testkit/font_builders.h"

namespace {

using game::GameObject;
using script_natives_test::ScriptNatives;
using Primitive = game::World::Primitive;

// Native keys are a class prefix plus a method signature. Keeping the prefix apart lets one test
// run the same setter signature under several classes, as BlendFlags does with three of them.
const std::string kText = "CPrimitiveGeneratorMesh::CTextPrimitive::";
const std::string kQuad = "CPrimitiveGeneratorMesh::CQuadPrimitive::";
const std::string kBar = "CPrimitiveGeneratorMesh::CStatusBarPrimitive::";
const std::string kAny = "CPrimitiveGeneratorMesh::CPrimitive::";

// A font of 256 letters, each half a unit wide and one unit high.
testkit::WorldFiles font_files() {
    // Box i runs from x = i to i + 0.5 and from y = 0 to 1, so letter 65 covers 65 to 65.5. Boxes
    // never overlap, and every letter has the same size.
    std::vector<testkit::LetterBox> boxes;
    for (int i = 0; i < 256; ++i) boxes.push_back({float(i), 0.0f, float(i) + 0.5f, 1.0f});
    testkit::ObjectsBuilder b;
    testkit::add_font(b, "Font_Ariel", testkit::letter_quads(boxes), testkit::letter_uvs(256));
    return {{"COREMeshes", b.bytes()}};
}

// Fixture for one generator and the primitives made from it. The generator is a member
// initializer, which runs after the ScriptNatives base is built, so the world it is created in
// already exists.
struct Primitives : ScriptNatives {
    // The files go straight to the base. With the default empty list the world has no font, which
    // the default-advance test relies on.
    explicit Primitives(const testkit::WorldFiles& files = {}) : ScriptNatives(files) {}
    GameObject* generator = make("Gen", nullptr, "PrimitiveGenerator");

    // The native answers with a handle, and w.object turns it into the object so that tests can
    // use it as a key into w.primitives.
    GameObject* make_primitive(const char* key) {
        return w.object(frame(key).self(generator->handle).call().result_u32());
    }
    GameObject* text() { return make_primitive("CPrimitiveGeneratorMesh::class CTextPrimitive NewText()"); }
    GameObject* quad() { return make_primitive("CPrimitiveGeneratorMesh::class CQuadPrimitive NewQuad()"); }
    GameObject* bar() { return make_primitive("CPrimitiveGeneratorMesh::class CStatusBarPrimitive NewStatusBar()"); }
    // For natives without parameters. It dereferences p, so a call on handle 0 has to be written
    // out with frame, as CreationAndDefaults does.
    void call(const std::string& key, const GameObject* p) { frame(key).self(p->handle).call(); }
    // Takes a 16-byte block of script memory, room for four floats, and fills it through the
    // four-float Set native. The result is the block's address, which other natives take as a
    // colour argument.
    std::uint32_t colour(float r, float g, float b, float a) {
        const std::uint32_t c = v.block(16);
        frame("CObject::CColorRGBA::Set(float,float,float,float)").self(c).arg_f32(0, r).arg_f32(1, g).arg_f32(2, b).arg_f32(3, a).call();
        return c;
    }
    std::array<float, 4> colour_at(std::uint32_t c) {
        std::array<float, 4> out;
        std::memcpy(out.data(), w.memory.ptr(c, 16), 16);
        return out;
    }
    // The native returns its answer through the vector argument: it is given the address of a
    // 12-byte block, and the three floats are read back from there afterwards. A null p is passed
    // as handle 0.
    std::array<float, 3> size_of(const GameObject* p) {
        const std::uint32_t vec = v.block(12);
        frame(kText + "GetSize(class CVector)").self(p ? p->handle : 0).arg_u32(0, vec).call();
        return game::read_vec(w.memory, vec);
    }
};

TEST_F(Primitives, CreationAndDefaults) {
    // All three primitives are created while this table is built, before the first check, so each
    // one is checked with the other two already under the same generator.
    const struct {
        GameObject* o;
        Primitive::Kind kind;
        const char* path;
    } cases[] = {{text(), Primitive::kText, "Primitive\\Text"},
                 {quad(), Primitive::kQuad, "Primitive\\Quad"},
                 {bar(), Primitive::kStatusBar, "Primitive\\StatusBar"}};
    for (const auto& c : cases) {
        ASSERT_NE(c.o, nullptr);
        EXPECT_EQ(c.o->name, "Primitive");
        EXPECT_EQ(c.o->class_path, c.path);
        EXPECT_EQ(c.o->parent, generator);
        // at throws if the native made an object without a record, where [] would quietly add a
        // default one.
        const Primitive& p = w.primitives.at(c.o);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.generator, generator);
        EXPECT_EQ(p.height, 0.05f);
        EXPECT_EQ(p.color, (std::array<float, 4>{1, 1, 1, 1}));
        EXPECT_EQ(p.uv_box, (std::array<float, 4>{0, 0, 1, 1}));
        EXPECT_EQ(p.sort_value, 0);
    }
    // With no generator to work on, the native returns handle 0 instead of creating an orphan.
    EXPECT_EQ(frame("CPrimitiveGeneratorMesh::class CTextPrimitive NewText()").self(0).call().result_u32(), 0u);
    // The second call must not add a second entry: one generator counts once, however often it is
    // set.
    call("CPrimitiveGeneratorMesh::SetAsScreenSpace()", generator);
    call("CPrimitiveGeneratorMesh::SetAsScreenSpace()", generator);
    EXPECT_EQ(w.screen_space_generators.size(), 1u);
}

TEST_F(Primitives, StatusBarValueIsClamped) {
    GameObject* b = bar();
    // Values are held to 0..1: 1.5 is stored as 1 and -0.2 as 0, while 0.25 passes through
    // unchanged.
    const struct {
        float in, stored;
    } cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        frame(kBar + "SetValue(float)").self(b->handle).arg_f32(0, c.in).call();
        EXPECT_EQ(frame(kBar + "float Value()").self(b->handle).call().result_f32(), c.stored) << c.in;
    }
    // The generator has no primitive record, so Value falls back to 0. The bar itself still holds
    // 0.25 here, so the 0 cannot have come from it.
    EXPECT_EQ(frame(kBar + "float Value()").self(generator->handle).call().result_f32(), 0.0f);
    // Both directions share the one bottom_to_top flag: the first native sets it and the second
    // clears it.
    call(kBar + "SetAsBottomToTop()", b);
    EXPECT_EQ(w.primitives[b].bottom_to_top, 1);
    call(kBar + "SetAsLeftToRight()", b);
    EXPECT_EQ(w.primitives[b].bottom_to_top, 0);
}

TEST_F(Primitives, BlendFlags) {
    // Each row makes two calls in order and gives the flags left at the end. Additive and modulate
    // replace each other, so the later call wins. The unsorted translucent mode clears additive
    // but leaves modulate on: after SetBlendModulate the flags are 0 and 1, after SetBlendAddAlpha
    // both are 0.
    const struct {
        std::vector<const char*> calls;
        std::uint8_t additive, modulate;
    } cases[] = {
        {{"SetBlendAddAlpha()", "SetBlendModulate()"}, 0, 1},
        {{"SetBlendModulate()", "SetBlendUnsortedTranslucentAlpha()"}, 0, 1},
        {{"SetBlendModulate()", "SetBlendAddAlpha()"}, 1, 0},
        {{"SetBlendAddAlpha()", "SetBlendUnsortedTranslucentAlpha()"}, 0, 0},
    };
    // The bar and base-class natives are called on a quad as well, so the result must not depend
    // on which class prefix the script used.
    for (const std::string& prefix : {kQuad, kBar, kAny}) {
        for (const auto& c : cases) {
            // A fresh quad for each row, so flags left by the previous row cannot hide a setter
            // that does nothing.
            GameObject* q = quad();
            for (const char* s : c.calls) call(prefix + s, q);
            EXPECT_EQ(w.primitives[q].additive, c.additive) << prefix << c.calls[0];
            EXPECT_EQ(w.primitives[q].modulate, c.modulate) << prefix << c.calls[0];
        }
    }
    // Unlike the unsorted variant in the table, SetBlendTranslucentAlpha does switch modulate off.
    GameObject* q = quad();
    call(kAny + "SetBlendModulate()", q);
    call(kAny + "SetBlendTranslucentAlpha()", q);
    EXPECT_EQ(w.primitives[q].modulate, 0);
}

TEST_F(Primitives, BoxesTextureAndSort) {
    GameObject* q = quad();
    frame(kQuad + "UVAsBox(float,float,float,float)").self(q->handle).arg_f32(0, 0.1f).arg_f32(1, 0.2f).arg_f32(2, 0.3f).arg_f32(3, 0.4f).call();
    // The first four floats go to position_box and the fifth to z, so 1, 2, 3, 4, 5 ends as a box
    // of 1..4 and a depth of 5.
    frame(kQuad + "PositionAsBox(float,float,float,float,float)").self(q->handle).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3).arg_f32(3, 4).arg_f32(4, 5).call();
    // Arguments travel as 32-bit words. The -3 is passed as its unsigned bit pattern and must come
    // back signed.
    frame(kQuad + "SetSortValue(int)").self(q->handle).arg_u32(0, std::uint32_t(-3)).call();
    GameObject* image = make("Img", nullptr, "Image");
    frame(kQuad + "SetTexture(class CImage)").self(q->handle).arg_u32(0, image->handle).call();
    const Primitive& p = w.primitives[q];
    EXPECT_EQ(p.uv_box, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(p.position_box, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(p.z, 5.0f);
    EXPECT_EQ(p.sort_value, -3);
    EXPECT_EQ(p.texture, image);
    // No record: nothing happens.
    frame(kQuad + "SetSortValue(int)").self(generator->handle).arg_u32(0, 9).call();
    // Uses count because indexing with [] would itself create the record whose absence is being
    // checked.
    EXPECT_FALSE(w.primitives.count(generator));
}

TEST_F(Primitives, Colours) {
    const std::uint32_t c = colour(0.2f, 0.4f, 0.6f, 0.8f);
    // Assigning from address 0 zeroes red, green and blue but keeps the alpha, here 0.8.
    frame("CObject::CColorRGBA::(opp =)(class CColorRGBA)").self(c).arg_u32(0, 0).call();
    EXPECT_EQ(colour_at(c), (std::array<float, 4>{0, 0, 0, 0.8f}));
    // The three-float Set leaves the alpha alone too, and it stores 2 and 3 as given: components
    // are not limited to 1.
    frame("CObject::CColorRGBA::Set(float,float,float)").self(c).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3).call();
    EXPECT_EQ(colour_at(c), (std::array<float, 4>{1, 2, 3, 0.8f}));
    // Starts with alpha 0, so ending at 0.8 shows that assignment from a real colour copies all
    // four components.
    const std::uint32_t d = colour(0, 0, 0, 0);
    frame("CObject::CColorRGBA::(opp =)(class CColorRGBA)").self(d).arg_u32(0, c).call();
    EXPECT_EQ(colour_at(d), colour_at(c));

    GameObject* t = text();
    frame(kText + "SetColor(class CColorRGBA)").self(t->handle).arg_u32(0, c).call();
    EXPECT_EQ(w.primitives[t].color, (std::array<float, 4>{1, 2, 3, 0.8f}));
    // A null colour is ignored here and the earlier one stays, whereas assignment from null clears
    // three components.
    frame(kText + "SetColor(class CColorRGBA)").self(t->handle).arg_u32(0, 0).call();
    EXPECT_EQ(w.primitives[t].color, (std::array<float, 4>{1, 2, 3, 0.8f}));
}

TEST_F(Primitives, TextSetters) {
    GameObject* t = text();
    // One exact sentence is stored as empty text. The comparison covers the whole string and its
    // case: a final full stop or a lower-case first letter is enough for the text to be kept as
    // written.
    const struct {
        const char* in;
        const char* stored;
    } texts[] = {{"Hold attack buttons to accelerate time", ""},
                 {"Hold attack buttons to accelerate time.", "Hold attack buttons to accelerate time."},
                 {"hold attack buttons to accelerate time", "hold attack buttons to accelerate time"},
                 {"Round 1", "Round 1"}};
    for (const auto& c : texts) {
        frame(kText + "SetText(string)").self(t->handle).arg_string(0, c.in).call();
        EXPECT_EQ(w.primitives[t].text, c.stored);
    }
    frame(kText + "SetPosition(float,float,float)").self(t->handle).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3).call();
    frame(kText + "SetHeight(float)").self(t->handle).arg_f32(0, 0.1f).call();
    for (const char* s : {"SetAsOverlay()", "SetShadowOn()", "SetInGameFont()", "CenterHorizontal()", "SnapToRight()"})
        call(kText + s, t);
    const Primitive& p = w.primitives[t];
    EXPECT_EQ((std::array<float, 3>{p.x, p.y, p.z}), (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(p.height, 0.1f);
    // Each setter turns on its own flag with the value 1, so the sum falls short of 5 if one of
    // them has no effect.
    EXPECT_EQ(p.overlay + p.shadow + p.in_game_font + p.center_horizontal + p.snap_right, 5);
}

TEST_F(Primitives, GetSizeWithoutAFontUsesTheDefaultAdvance) {
    GameObject* t = text();
    // The line break is "\r\n" here and a bare "\n" in the font test. Both texts give 2.4 for
    // size[1] under the default advance, so the "\r" adds nothing to the measure.
    frame(kText + "SetText(string)").self(t->handle).arg_string(0, "AB\r\nC").call();
    frame(kText + "SetHeight(float)").self(t->handle).arg_f32(0, 2.0f).call();
    const auto size = size_of(t);
    EXPECT_EQ(size[0], 2.0f);
    EXPECT_FLOAT_EQ(size[1], 2.4f);
    // The generator has no text record, so its size is three zeros.
    EXPECT_EQ(size_of(generator), (std::array<float, 3>{0, 0, 0}));
}

// Same fixture, but its world is loaded with the font from font_files, so GetSize has letter boxes
// to measure.
struct FontPrimitives : Primitives {
    FontPrimitives() : Primitives(font_files()) {}
};

TEST_F(FontPrimitives, GetSizeMeasuresWithTheFont) {
    GameObject* t = text();
    frame(kText + "SetText(string)").self(t->handle).arg_string(0, "AB\nC").call();
    frame(kText + "SetHeight(float)").self(t->handle).arg_f32(0, 2.0f).call();
    const auto size = size_of(t);
    EXPECT_EQ(size[0], 2.0f);
    // With the font, size[1] is 4.4 where the default advance gives 2.4. That gap is what lets the
    // last check tell which of the two was used.
    EXPECT_FLOAT_EQ(size[1], 4.4f);
    EXPECT_EQ(size[2], 0.0f);
    // The in-game font is absent here: it measures with the default advance.
    call(kText + "SetInGameFont()", t);
    EXPECT_FLOAT_EQ(size_of(t)[1], 2.4f);
}

}  // namespace
