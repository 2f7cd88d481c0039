// Which of the world's primitives each overlay pass takes, in which order,
// and the geometry of status bars. No GL.
#include "render/overlay_primitives.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using game::GameObject;
using render::BarPiece;
using render::Primitive;

// A small object tree made by hand: a scene root with generators below it.
// The primitive map is ordered by owner address, and the world hands out
// objects from one arena in the order it makes them; so does the tree, from
// one block reserved up front (separate heap blocks would come back in an
// order that depends on what earlier tests freed).
struct Tree {
    static constexpr std::size_t kCapacity = 64;
    std::vector<GameObject> objects = reserved();
    GameObject& root = make("Scene", nullptr);

    static std::vector<GameObject> reserved() {
        std::vector<GameObject> v;
        v.reserve(kCapacity);
        return v;
    }
    GameObject& make(const std::string& name, GameObject* parent) {
        // Growing past the block would move every object.
        if (objects.size() == kCapacity) throw std::length_error("Tree: more objects than reserved");
        GameObject& o = objects.emplace_back();
        o.name = name;
        o.parent = parent;
        if (parent) parent->children.push_back(&o);
        return o;
    }
    GameObject& actor(const std::string& name, GameObject* parent, bool rendered = true) {
        GameObject& o = make(name, parent);
        o.is_actor = true;
        o.set_listed(true);
        o.actor_flags = 0xE;
        o.rendered = rendered;
        return o;
    }
};

// Each generator's primitive lives in a child object, as the natives make it.
struct Scene {
    Tree tree;
    render::PrimitiveMap primitives;
    render::ScreenSpaceSet screen;

    Primitive& add(GameObject& generator, Primitive::Kind kind, const std::string& text = "") {
        GameObject& owner = tree.make("Primitive", &generator);
        Primitive& p = primitives[&owner];
        p.kind = kind;
        p.generator = &generator;
        p.text = text;
        return p;
    }
    std::vector<const Primitive*> screen_pass() const {
        std::vector<const Primitive*> out;
        render::select_screen(primitives, screen, out);
        return out;
    }
    std::vector<const Primitive*> world_pass() const {
        std::vector<const Primitive*> out;
        render::select_world(primitives, screen, out);
        return out;
    }
};

TEST(OverlaySelection, TextsNeedATextAndAlphaAboveOneHundredth) {
    Scene s;
    GameObject& g = s.tree.make("Generator", &s.tree.root);
    const struct {
        const char* name;
        std::string text;
        float alpha;
        bool drawn;
    } cases[] = {
        {"plain", "hello", 1.0f, true},
        {"empty text", "", 1.0f, false},
        {"alpha 0.01", "hello", 0.01f, false},
        {"alpha 0.011", "hello", 0.011f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.primitives.clear();
        Primitive& p = s.add(g, Primitive::kText, c.text);
        p.color[3] = c.alpha;
        EXPECT_EQ(s.screen_pass().size(), c.drawn ? 1u : 0u);
        EXPECT_TRUE(s.world_pass().empty());  // texts never go to the world pass
    }
}

TEST(OverlaySelection, QuadsGoToTheirGeneratorsPass) {
    Scene s;
    GameObject& on_screen = s.tree.make("Screen", &s.tree.root);
    GameObject& in_world = s.tree.make("World", &s.tree.root);
    GameObject& orphan = s.tree.make("Orphan", nullptr);  // no parent: neither pass
    s.screen.insert(&on_screen);
    const Primitive& screen_quad = s.add(on_screen, Primitive::kQuad);
    const Primitive& screen_bar = s.add(on_screen, Primitive::kStatusBar);
    const Primitive& world_quad = s.add(in_world, Primitive::kQuad);
    s.add(in_world, Primitive::kStatusBar);  // status bars are never drawn in world space
    s.add(orphan, Primitive::kQuad);

    const auto screen = s.screen_pass();
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], &screen_quad);
    EXPECT_EQ(screen[1], &screen_bar);
    EXPECT_EQ(s.world_pass(), std::vector<const Primitive*>{&world_quad});
}

TEST(OverlaySelection, TheNearestActorDecides) {
    Scene s;
    GameObject& shown = s.tree.actor("Shown", &s.tree.root);
    GameObject& hidden = s.tree.actor("Hidden", &s.tree.root, false);
    // Plain objects below a hidden actor are hidden with it, even though
    // they are no actors themselves; a shown actor below it decides for
    // its own subtree.
    GameObject& under_hidden = s.tree.make("Plain", &hidden);
    GameObject& shown_under_hidden = s.tree.actor("Again", &hidden);
    GameObject& under_shown = s.tree.make("Plain", &shown);
    for (GameObject* g : {&under_hidden, &shown_under_hidden, &under_shown}) s.screen.insert(g);
    s.add(under_hidden, Primitive::kQuad);
    const Primitive& a = s.add(shown_under_hidden, Primitive::kQuad);
    const Primitive& b = s.add(under_shown, Primitive::kQuad);
    EXPECT_EQ(s.screen_pass(), (std::vector<const Primitive*>{&a, &b}));

    EXPECT_TRUE(render::nearest_actor_visible(&s.tree.root));  // no actor at all
    EXPECT_FALSE(render::nearest_actor_visible(&hidden));
    EXPECT_TRUE(render::nearest_actor_visible(nullptr));
}

TEST(OverlaySelection, TheScreenPassWantsTheGeneratorInTheScene) {
    Scene s;
    // A template tree made straight from data is never in the scene, and so
    // its texts are not drawn: a script's generator must be in the scene.
    GameObject& template_root = s.tree.make("Template", nullptr);
    template_root.template_root = true;
    GameObject& inactive = s.tree.make("Off", &s.tree.root);
    inactive.set_inactive(true);
    GameObject& live = s.tree.make("Live", &s.tree.root);
    s.add(template_root, Primitive::kText, "a");
    s.add(inactive, Primitive::kText, "b");
    const Primitive& drawn = s.add(live, Primitive::kText, "c");
    EXPECT_EQ(s.screen_pass(), std::vector<const Primitive*>{&drawn});

    // The world pass does not ask the scene.
    GameObject& off_parent = s.tree.make("OffParent", &s.tree.root);
    off_parent.set_inactive(true);
    GameObject& quad_generator = s.tree.make("Q", &off_parent);
    const Primitive& quad = s.add(quad_generator, Primitive::kQuad);
    EXPECT_EQ(s.world_pass(), std::vector<const Primitive*>{&quad});
}

TEST(OverlaySelection, LargerSortValuesAreDrawnFirst) {
    Scene s;
    GameObject& g = s.tree.make("Generator", &s.tree.root);
    Primitive& five = s.add(g, Primitive::kText, "five");
    Primitive& one = s.add(g, Primitive::kText, "one");
    Primitive& five_again = s.add(g, Primitive::kText, "five again");
    Primitive& minus = s.add(g, Primitive::kText, "minus");
    five.sort_value = 5;
    one.sort_value = 1;
    five_again.sort_value = 5;
    minus.sort_value = -3;
    // Smaller values end up on top; equal ones keep the map's order.
    EXPECT_EQ(s.screen_pass(), (std::vector<const Primitive*>{&five, &five_again, &one, &minus}));
}

TEST(OverlaySelection, AParentLoopDoesNotHang) {
    Tree t;
    GameObject& a = t.make("A", nullptr);
    GameObject& b = t.make("B", &a);
    a.parent = &b;
    EXPECT_TRUE(render::nearest_actor_visible(&a));
}

// ---- status bars ------------------------------------------------------------------

struct BarCase {
    const char* name;
    std::array<float, 4> box;
    float value;
    bool bottom_to_top;
    bool has_body;
    BarPiece body;
    bool has_cap;
    BarPiece cap;
};

void expect_piece(const BarPiece& actual, const BarPiece& expected) {
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(actual.corners[i], expected.corners[i]) << "corner coordinate " << i;
        EXPECT_FLOAT_EQ(actual.uvs[i], expected.uvs[i]) << "uv " << i;
    }
}

TEST(StatusBar, Geometry) {
    // A bar 0.4 long and 0.05 thick at (0.1, 0.8); a vertical one 0.04 thick.
    const BarCase cases[] = {
        {"value 0: only the cap, from left to left + H, u 0.6 to 0.9",
         {0.1f, 0.8f, 0.5f, 0.85f}, 0.0f, false, false, {}, true,
         {{0.1f, 0.8f, 0.15f, 0.8f, 0.15f, 0.85f, 0.1f, 0.85f}, {0.6f, 0.5f, 0.9f, 0.5f, 0.9f, 0.0f, 0.6f, 0.0f}}},
        {"value 1: the cap reaches H beyond the right edge",
         {0.1f, 0.8f, 0.5f, 0.85f}, 1.0f, false, true,
         {{0.1f, 0.8f, 0.45f, 0.8f, 0.45f, 0.85f, 0.1f, 0.85f}, {0.1f, 1.0f, 0.9f, 1.0f, 0.9f, 0.5f, 0.1f, 0.5f}}, true,
         {{0.45f, 0.8f, 0.55f, 0.8f, 0.55f, 0.85f, 0.45f, 0.85f}, {0.1f, 0.5f, 0.9f, 0.5f, 0.9f, 0.0f, 0.1f, 0.0f}}},
        {"a short fill cuts the cap and its texture",
         {0.1f, 0.8f, 0.5f, 0.85f}, 0.0625f, false, false, {}, true,  // f = 0.125, f - H = 0.075
         {{0.1f, 0.8f, 0.175f, 0.8f, 0.175f, 0.85f, 0.1f, 0.85f}, {0.35f, 0.5f, 0.9f, 0.5f, 0.9f, 0.0f, 0.35f, 0.0f}}},
        {"corners given the other way round",
         {0.5f, 0.85f, 0.1f, 0.8f}, 0.0f, false, false, {}, true,
         {{0.1f, 0.8f, 0.15f, 0.8f, 0.15f, 0.85f, 0.1f, 0.85f}, {0.6f, 0.5f, 0.9f, 0.5f, 0.9f, 0.0f, 0.6f, 0.0f}}},
        {"bottom to top, half full",
         {0.9f, 0.2f, 0.94f, 0.6f}, 0.5f, true, true,
         {{0.9f, 0.2f, 0.94f, 0.2f, 0.94f, 0.36f, 0.9f, 0.36f}, {0.1f, 1.0f, 0.1f, 0.5f, 0.9f, 0.5f, 0.9f, 1.0f}}, true,
         {{0.9f, 0.36f, 0.94f, 0.36f, 0.94f, 0.44f, 0.9f, 0.44f}, {0.1f, 0.5f, 0.1f, 0.0f, 0.9f, 0.0f, 0.9f, 0.5f}}},
        {"bottom to top, empty",
         {0.9f, 0.2f, 0.94f, 0.6f}, 0.0f, true, false, {}, true,
         {{0.9f, 0.2f, 0.94f, 0.2f, 0.94f, 0.24f, 0.9f, 0.24f}, {0.6f, 0.5f, 0.6f, 0.0f, 0.9f, 0.0f, 0.9f, 0.5f}}},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const render::BarPieces bar = render::status_bar(c.box, c.value, c.bottom_to_top);
        ASSERT_EQ(bar.has_body, c.has_body);
        ASSERT_EQ(bar.has_cap, c.has_cap);
        if (c.has_body) expect_piece(bar.body, c.body);
        if (c.has_cap) expect_piece(bar.cap, c.cap);
    }
}

TEST(StatusBar, DrawsNothingWhenTheCapEndsBeforeTheStart) {
    const struct {
        const char* name;
        std::array<float, 4> box;
        float value;
        bool bottom_to_top;
    } cases[] = {
        {"value -1 on a long bar", {0.1f, 0.8f, 0.5f, 0.85f}, -1.0f, false},
        {"a bar of no thickness at 0", {0.1f, 0.8f, 0.5f, 0.8f}, 0.0f, false},
        {"NaN", {0.1f, 0.8f, 0.5f, 0.85f}, std::numeric_limits<float>::quiet_NaN(), false},
        {"upwards, below its bottom", {0.9f, 0.2f, 0.94f, 0.6f}, -0.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const render::BarPieces bar = render::status_bar(c.box, c.value, c.bottom_to_top);
        EXPECT_FALSE(bar.has_body);
        EXPECT_FALSE(bar.has_cap);
    }
}

}  // namespace
