// The particle renderer on Mesa's llvmpipe, reading a particle system that
// the tests fill by hand: GL state around an empty pass, one additive
// particle, postponed draws among the particles, the object filter on sparks
// and trailers, fighters that are gone, the image cache, and a golden of
// quads, sparks, a trailer, a trail and a ring with their glow.
#include "render/particles/particle_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>

#include "particle_views.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/particles/glow.h"
#include "testkit/asset_builders.h"
#include "testkit/game_builders.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"
#include "testkit/screenshot.h"

namespace {

using game::GameObject;
using particles_gl_test::Definition;
using particles_gl_test::particle;
using render::Vec3;

const std::filesystem::path kGoldens = TARNEK_PARTICLE_GOLDENS;

// A soft round spot, white, its alpha falling off from the middle.
testkit::ObjectsBuilder::Object add_spot(testkit::ObjectsBuilder& b) {
    constexpr int side = 32;
    // All four planes start at 255 and the loop rewrites plane 3 alone, so the spot's colour stays
    // white right up to its transparent rim.
    std::vector<testkit::Bytes> planes(4, testkit::Bytes(side * side, 255));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The added half takes each texel at its centre, which keeps the spot symmetric: x = 0
            // gives 0.5 / 32 * 2 - 1 = -0.96875 and x = 31 gives +0.96875.
            const float dx = (float(x) + 0.5f) / side * 2 - 1, dy = (float(y) + 0.5f) / side * 2 - 1;
            // The corners lie about 1.37 from the middle, so without the clamp the fall would go
            // negative and not fit a byte. No texel centre sits exactly in the middle: the four
            // nearest are 0.044 away, so the highest alpha is 244, not 255.
            const float fall = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
            planes[3][std::size_t(y * side + x)] = std::uint8_t(std::lround(fall * 255.0f));
        }
    return testkit::add_image(
        b, "Spot", testkit::ImageHeader().width(side).height(side),
        testkit::ImagePlanes().planes({{0, planes[0]}, {1, planes[1]}, {2, planes[2]}, {3, planes[3]}}));
}

// A world with an image file, a loaded renderer and a camera at (0, 0, 10)
// looking down -z, with a 90 degree lens (scale 1) over the framebuffer.
struct Scene {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    // Both refs hold a plain pointer to the "Fx" file owned by the world's data, so they are
    // usable only while the world keeps that file.
    qb::ObjectRef white, spot;
    // A deque, because instances keep pointers to a definition and its settings: emplace_back on a
    // deque leaves references to earlier elements valid, where a vector could move them.
    std::deque<Definition> definitions;
    // Declared before the renderer that is loaded with it, so it is destroyed after the renderer.
    // The golden test also takes the glow area from here.
    render::Context cx;
    render::ParticleRenderer renderer;
    float view[16], vp[16];
    const float eye[3] = {0, 0, 10};

    Scene(int width, int height, float lens = 1.0f) {
        // Comes before the GL work in this body, the renderer's load and the viewport. Tests make
        // their Framebuffer after the Scene for the same reason.
        testkit::gl();
        testkit::ObjectsBuilder b;
        const auto w = testkit::add_solid_image(b, "White", 4, 4, {255, 255, 255, 255});
        const auto s = add_spot(b);
        folder.add("Fx", b.bytes());
        // The folder must already hold "Fx" here: the lookup below uses at(), which throws when
        // the file is not among the world's data.
        world = testkit::make_world(folder);
        const qb::ObjectsFile* file = world->data.files.at("Fx").get();
        white = {file, w.index()};
        spot = {file, s.index()};
        const float direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        float projection[16];
        glu::look_view(view, eye, direction, up);
        glu::perspective(projection, lens, float(width) / float(height), 1.0f, 2000.0f);
        // The product needs both matrices finished, so it comes last. draw() hands the renderer
        // this product and the plain view side by side.
        glu::mul(vp, projection, view);
        renderer.load(cx);
        glViewport(0, 0, width, height);
    }
    game::ParticleSystem& ps() { return *world->particles; }
    // Makes an object without a parent. Elements 9 to 11 of its local matrix take the position;
    // left at the default, the object stays at the origin and particle positions can be read as
    // world positions.
    GameObject* object(const std::string& name, const Vec3& at = {0, 0, 0}) {
        GameObject* o = world->create_child(nullptr, name, "Thing");
        o->local.m[9] = at[0];
        o->local.m[10] = at[1];
        o->local.m[11] = at[2];
        return o;
    }
    Definition& definition(const std::string& kind) { return definitions.emplace_back(kind); }
    game::ParticleInstance& instance(Definition& d, GameObject* o, std::vector<game::Particle> particles) {
        auto inst = std::make_unique<game::ParticleInstance>();
        inst->definition = &d.def;
        inst->settings = &d.settings();
        inst->object = o;
        inst->particles = std::move(particles);
        inst->step_frame = world->frame;
        ps().instances.push_back(std::move(inst));
        // inst is empty after the move, so the result is reached through the list. The instance
        // itself lives on the heap, and the reference outlasts later additions to the list.
        return *ps().instances.back();
    }
    // A white additive quad of half size `size` facing the camera.
    game::ParticleInstance& quad(GameObject* o, const Vec3& at, float size, float glow = 0) {
        // Each quad gets a definition of its own, so one quad's glow factor does not reach
        // another's.
        Definition& d = definition("BillboardedQuad");
        d.def.blend_mode = 1;
        d.def.glow_factor = glow;
        return instance(d, o, {particle(at, size)});
    }
    game::SparkEmitter& sparks(GameObject* o, const Vec3& at, int count) {
        game::SparkEmitter e;
        e.object = o;
        e.image = white;
        e.started = true;
        for (int i = 0; i < count; ++i) {
            game::Spark s;
            // Spreads the sparks evenly over a full turn: 12 sparks stand 30 degrees apart, on a
            // circle of radius 0.6 around the given point, each moving straight outwards.
            const float a = float(i) * 6.2831855f / float(count);
            s.position = {at[0] + std::cos(a) * 0.6f, at[1] + std::sin(a) * 0.6f, at[2]};
            s.velocity = {std::cos(a) * 0.005f, std::sin(a) * 0.005f, 0};
            s.width = 0.08f;
            // Lives step down from 1 but never reach 0: with 8 sparks they run 1, 0.875, and so on
            // to 0.125.
            s.life = 1.0f - float(i) / float(count);
            e.sparks.push_back(s);
        }
        ps().sparks.push_back(e);
        // The emitter was copied into the list, so the caller gets the stored one; changes to the
        // local would be lost.
        return ps().sparks.back();
    }
    game::AttackTrailer& trailer(GameObject* fighter, const Vec3& from, const Vec3& to, int points) {
        // A second call for the same fighter finds the same trailer in slot 1, which is why the
        // points are cleared before new ones are added.
        game::AttackTrailer& t = ps().trailer_sets[fighter][1];
        t.image = white;
        t.points.clear();
        for (int k = 0; k < points; ++k) {
            // Runs from 0 at the first point to 1 at the last: 6 points give 0, 0.2, 0.4, 0.6, 0.8
            // and 1.
            const float f = float(k) / float(points - 1);
            game::TrailerPoint p;
            // The sine bends the straight line upwards, by nearly 1 about halfway and by 0.14 at
            // the end. The depth stays that of the start; the end's z is not used.
            p.position = {from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f + std::sin(f * 3.0f),
                          from[2]};
            // Width and colour grow with f while the fade falls, so the first point has no width
            // and is black with a fade of 1, and the last is widest and brightest with a fade of
            // 0.
            p.span = {0, 0.3f * f, 0};
            p.colour = {0.3f * f, 0.5f * f, 1.0f * f, 1};
            p.fade = 1 - f;
            t.points.push_back(p);
        }
        return t;
    }
    void draw(bool glow = false, const std::vector<render::DeferredDraw>* deferred = nullptr) {
        renderer.draw(*world, vp, view, eye, glow, deferred);
    }
};

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
    return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
}

// Alpha is skipped, since clear_black leaves it at 255 in every pixel.
bool all_black(const std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i] || rgba[i + 1] || rgba[i + 2]) return false;
    return true;
}

void clear_black() {
    glClearColor(0, 0, 0, 1);
    // Depth is cleared too, so an earlier draw cannot hide the next one. GL clears depth only
    // while depth writes are on, so this relies on the renderer turning them back on.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The state the renderer sets when it draws.
struct GlState {
    GLint program = 0, vertex_array = 0, buffer = 0, texture = 0, active = 0, source = 0, destination = 0;
    GLboolean blend = 0, depth_test = 0, cull = 0, depth_mask = 0;

    static GlState now() {
        GlState s;
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.buffer);
        // GL answers for the active texture unit only, so a binding changed on another unit would
        // show up here just through the active unit, if that changed as well.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.source);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.destination);
        s.blend = glIsEnabled(GL_BLEND);
        s.depth_test = glIsEnabled(GL_DEPTH_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
        return s;
    }
    // Compares member by member, so a field added to the struct joins the comparison once now()
    // fills it.
    friend bool operator==(const GlState&, const GlState&) = default;
};

TEST(ParticleRendererGl, AnEmptyPassLeavesTheGlStateUntouched) {
    Scene s(32, 32);
    const testkit::Framebuffer fb(32, 32);
    // Depth test off and culling on are the opposite of what a pass that draws leaves behind, so a
    // stray state change in an empty pass shows in the comparison.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    tarnek_glActiveTexture(GL_TEXTURE2);
    const GlState before = GlState::now();
    const std::vector<render::DeferredDraw> none;
    s.draw(false, &none);
    s.draw(true);
    // An instance without particles, and a trailer of one point, register nothing.
    s.quad(s.object("Empty"), {0, 0, 0}, 1).particles.clear();
    s.trailer(s.object("Fighter"), {0, 0, 0}, {1, 0, 0}, 1);
    s.draw(false, &none);
    EXPECT_TRUE(GlState::now() == before);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(ParticleRendererGl, OneAdditiveWhiteParticleLightsTheMiddleOnly) {
    Scene s(64, 64);
    const testkit::Framebuffer fb(64, 64);
    clear_black();
    // The frame is 20 units high at the origin, 3.2 pixels to a unit, so this quad covers about
    // pixels 29 to 35: the middle is inside, the corners far outside.
    s.quad(s.object("Puff"), {0, 0, 0}, 1);
    s.draw();
    const std::vector<std::uint8_t> rgba = fb.read_rgba();
    const std::uint8_t* middle = pixel(rgba, 64, 32, 32);
    EXPECT_EQ(middle[0], 255);
    EXPECT_EQ(middle[1], 255);
    EXPECT_EQ(middle[2], 255);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
        EXPECT_EQ(pixel(rgba, 64, x, y)[0], 0) << x << "," << y;
    // What it leaves: depth writes on, blending off, depth test on.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST(ParticleRendererGl, PostponedDrawsRunOnceInTheMainPassOnly) {
    Scene s(16, 16);
    const testkit::Framebuffer fb(16, 16);
    // Only the address of this batch matters: the order files the postponed draw under it, and
    // find() below looks it up by it.
    render::MeshBatch key;
    int calls = 0;
    std::vector<render::DeferredDraw> list(1);
    list[0].batch = &key;
    list[0].draw = [&calls] { ++calls; };
    s.draw(false, &list);
    EXPECT_EQ(calls, 1);
    const render::ParticleElement* e = s.renderer.order().find(&key);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->callback) << "destroyed once it ran";
    EXPECT_EQ(e->band, 8) << "a layer product of 0";
    s.draw(true);  // the glow pass has no list
    EXPECT_EQ(calls, 1);
    // In a new frame the element still stands in the order from the last one, but an empty list
    // does not submit it again.
    ++s.world->frame;
    const std::vector<render::DeferredDraw> none;
    s.draw(false, &none);
    EXPECT_EQ(calls, 1) << "not submitted again: not drawn";
    // The same list is passed again without being refilled, so the callback that was destroyed
    // after the first run must have been a copy.
    s.draw(false, &list);
    EXPECT_EQ(calls, 2) << "a fresh copy of its callback";
}

// The GUI scene's renderer rejects the game's objects: the sparks of a hit
// at the origin and a fighter's trailer must not show through its camera.
TEST(ParticleRendererGl, TheFilterLeavesOutSparksAndTrailersOfRejectedObjects) {
    Scene s(64, 64);
    const testkit::Framebuffer fb(64, 64);
    GameObject* effect = s.object("SparkEffect");
    GameObject* fighter = s.object("Fighter");
    s.sparks(effect, {0, 0, 0}, 12);
    s.trailer(fighter, {-3, -1, 0}, {3, -1, 0}, 6);
    s.renderer.object_filter = [](const GameObject*) { return false; };
    clear_black();
    s.draw();
    EXPECT_TRUE(all_black(fb.read_rgba()));
    // The sparks are filed under their object, so finding nothing shows that the filter acts
    // before an element is registered, not just before it is drawn.
    EXPECT_EQ(s.renderer.order().find(effect), nullptr);
    // Without a filter the same sparks and trailer appear, which shows that the black frame above
    // was the filter's doing.
    s.renderer.object_filter = nullptr;
    clear_black();
    s.draw();
    EXPECT_FALSE(all_black(fb.read_rgba()));
}

TEST(ParticleRendererGl, TrailersOfGoneOrHiddenFightersAreNotDrawn) {
    Scene s(64, 64);
    const testkit::Framebuffer fb(64, 64);
    GameObject* fighter = s.object("Fighter");
    s.trailer(fighter, {-3, 0, 0}, {3, 0, 0}, 6);
    clear_black();
    s.draw();
    // The black frames below prove something only if the trailer is visible to begin with, so the
    // test stops here if it is not.
    ASSERT_FALSE(all_black(fb.read_rgba()));
    fighter->set_inactive(true);
    clear_black();
    s.draw();
    EXPECT_TRUE(all_black(fb.read_rgba())) << "out of the scene";
    // Back in the scene first, so that being destroyed is the only reason left for the trailer to
    // be missing.
    fighter->set_inactive(false);
    s.world->destroy(fighter);
    clear_black();
    s.draw();
    EXPECT_TRUE(all_black(fb.read_rgba())) << "destroyed";
}

TEST(ParticleRendererGl, TheGlowPassDrawsGlowingQuadsAndTrailersOnly) {
    Scene s(64, 64);
    const testkit::Framebuffer fb(64, 64);
    s.quad(s.object("Dull"), {-1, 0, 0}, 0.5f);
    s.sparks(s.object("SparkEffect"), {0, 0, 0}, 8);
    clear_black();
    s.draw(true);
    EXPECT_TRUE(all_black(fb.read_rgba())) << "no glow factor, no sparks";
    // At 3.2 pixels to a unit this quad's centre falls 3.2 pixels right of the middle and the dull
    // one's as far left, hence the probes at 32 + 3 and 32 - 3.
    s.quad(s.object("Bright"), {1, 0, 0}, 0.5f, 4.0f);
    clear_black();
    s.draw(true);
    const std::vector<std::uint8_t> rgba = fb.read_rgba();
    EXPECT_EQ(pixel(rgba, 64, 32 - 3, 32)[0], 0) << "the dull quad";
    EXPECT_GT(pixel(rgba, 64, 32 + 3, 32)[0], 200) << "the glowing one, dimmed by 10 units' distance";
}

TEST(ParticleRendererGl, ImagesAreReadOnceAndMissingOnesAreWhite) {
    Scene s(8, 8);
    // Made after the scene has loaded its renderer, so the count of 1 below is the spot's texture
    // alone, even after it was asked for twice.
    const testkit::GlCounter counter;
    const unsigned spot = s.renderer.image(s.spot);
    EXPECT_NE(spot, s.renderer.white_texture());
    EXPECT_EQ(s.renderer.image(s.spot), spot);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 1u);
    EXPECT_EQ(s.renderer.image({}), s.renderer.white_texture()) << "no objects file";
}

// Two glowing orange spots, a blended puff of smoke, a shower of sparks, a
// blue attack trailer and a green ring, then the glow pass and its composite.
TEST(ParticleGolden, QuadsSparksATrailerAndARingWithTheirGlow) {
    constexpr int w = 256, h = 192;
    Scene s(w, h, 2.5f);
    const testkit::Framebuffer fb(w, h);
    glClearColor(0.2f, 0.22f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    GameObject* puffs = s.object("Puffs");
    Definition& spots = s.definition("BillboardedQuad");
    spots.def.blend_mode = 1;
    spots.def.image = s.spot;
    spots.def.colour.constant = {1.0f, 0.6f, 0.2f, 0.9f};
    spots.def.glow_factor = 4.0f;
    // Two particles of one instance share image, colour and glow factor, and differ in place,
    // depth and size.
    s.instance(spots, puffs, {particle({-2.5f, 1.5f, 0}, 1.2f), particle({2.5f, 1.5f, -2}, 1.6f)});
    Definition& smoke = s.definition("BillboardedQuad");
    smoke.def.blend_mode = 2;
    smoke.def.image = s.spot;
    smoke.def.colour.constant = {0.6f, 0.7f, 0.8f, 0.6f};
    s.instance(smoke, s.object("Smoke"), {particle({0, 2.2f, -1}, 1.5f)});
    Definition& ring = s.definition("Ring");
    ring.def.blend_mode = 1;
    ring.def.ring_modes[0] = 0;  // facing the camera
    ring.def.ring_curves[0].constant = 0.8f;
    ring.def.ring_curves[1].constant = 1.0f;
    ring.def.ring_colours[0].constant = {0.2f, 1.0f, 0.4f, 1.0f};
    ring.def.ring_colours[1].constant = {0.0f, 0.3f, 0.1f, 1.0f};
    s.instance(ring, s.object("Ring"), {particle({0, -2.2f, 0}, 1.0f)});
    s.sparks(s.object("SparkEffect"), {0, 0, 0}, 16);
    s.trailer(s.object("Fighter"), {-3.5f, -1.0f, 1}, {3.5f, -0.5f, 1}, 10);

    // The main pass has to come before begin(), which binds the glow target: from there until
    // end() draws go into that target and not into the frame.
    s.draw();
    render::GlowRenderer glow;
    // This is the area in the context the renderer was loaded with. The glow pass notes there what
    // it draws, and end() reads it to know which part of the frame to composite, so both calls
    // must be given this same area.
    glow.begin(s.cx.pass.glow_area);
    s.draw(true);
    glow.end(s.cx.pass.glow_area, w, h);
    // GL delivers the bottom row first, while a picture file starts at the top, so the rows are
    // converted before the comparison.
    const testkit::Picture picture = testkit::from_gl_rows(w, h, fb.read_rgba());
    const testkit::Comparison result =
        testkit::check_golden(kGoldens / "particles.png", picture, testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
}

}  // namespace
