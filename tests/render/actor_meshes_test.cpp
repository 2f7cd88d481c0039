/*
 * Draws short lists of actor items through ActorMeshRenderer in a GL context and looks at what its
 * caches hold afterwards. The ActorMeshes fixture builds one data file with an actor, its mesh,
 * its material and two images, and sets up a camera above it; prop and overridden make the items
 * that draw hands over. Batches are cached by actor, overrides and reflection setting, and painted
 * textures by image and paint. The tests read these maps directly, so a change to what goes into a
 * key shows up as a different count.
 */
#include "render/actor_meshes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/context.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"

namespace {

using render::ActorMeshRenderer;
using Item = ActorMeshRenderer::Item;
using LayerImage = ActorMeshRenderer::LayerImage;

constexpr int kSize = 32;

// A pure move: the quaternion {0, 0, 0, 1} is no rotation.
qb::Transform moved(float x, float y, float z) { return qb::transform_from({x, y, z}, {0, 0, 0, 1}); }

const render::Paint kPaint{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// An arena file: the actor "Prop" shows a projector-lit quad whose material
// has two stages of one texture manager over a paint mask, and the image
// "Grey" that overrides put in its place.
class ActorMeshes : public ::testing::Test {
protected:
    // The switches are shared by the whole process, so each test starts by putting them back to
    // their defaults.
    ActorMeshes() : fb_(kSize, kSize) {
        render::set_switches({});
        testkit::ObjectsBuilder b;
        // The mask is added first and so becomes object 0; the paint callback test looks up its
        // painted texture by that index and recognizes the image by the start of its name.
        const auto mask = testkit::add_solid_image(b, "RGBMainHull", 4, 4, {255, 0, 0, 255});
        grey_ = testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255}).index();
        const qb::Mesh quad = testkit::quad_mesh(1.0f);
        const auto texture =
            b.add("HullTexture", "TextureManager")
                .ex("ObjExtCon", 0,
                    testkit::texture_uvs({{0, {{{0, 0}, {1, 0}, {0, 1}}}}, {1, {{{0, 0}, {1, 0}, {0, 1}}}}}))
                .links(testkit::texture_manager_links({testkit::Ref::local(mask.index())}));
        layer_ = texture.index();
        const auto material = b.add("HullMaterial", "TextureProcess\\MultiStage")
                                  .links(testkit::multistage_links(
                                      5, {testkit::Stage().texture(testkit::Ref::local(texture.index())),
                                          testkit::Stage().texture(testkit::Ref::local(texture.index())).mode(2)}));
        const std::vector<testkit::Point> points(quad.vertices.begin(), quad.vertices.end());
        // Flag 0x08 is what makes the mesh a splash target; the splash test gets no targets
        // without it.
        const auto mesh = b.add("Hull", "Mesh\\Standard")
                              .contents(testkit::MeshHeader().name("Hull").flags(0x08).bytes())
                              .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices(points).faces(quad.faces).bytes())
                              .children({material});
        mesh_ = mesh.index();
        prop_ = b.add("Prop", "Actor")
                    .contents(testkit::Actor{}.bytes())
                    .links(testkit::components({testkit::Ref::local(mesh.index())}))
                    .index();
        file_ = &world_.add("arena", b);

        // The camera looks straight down, so up has to be -z: an up vector along y would be
        // parallel to the view direction and leave the view without a sideways axis.
        const float eye[3] = {0, 5, 0}, down[3] = {0, -1, 0}, up[3] = {0, 0, -1};
        float view[16], projection[16];
        glu::look_view(view, eye, down, up);
        glu::perspective(projection, 3.0f, 1.0f, 0.1f, 100.0f);
        // The view is applied first and the projection after it, so the projection stands on the
        // left of the product.
        glu::mul(vp_, projection, view);
        std::copy(eye, eye + 3, eye_);
        glViewport(0, 0, kSize, kSize);
        cx_.reflections = false;
    }
    ~ActorMeshes() override {
        // The GL objects are deleted in the destructor's body, while cx_ and world_ still exist to
        // be passed; the members themselves go only afterwards.
        renderer_.release();
        render::release_world_textures(cx_, world_.world());
    }

    // The object pointer serves as an identity: the tests pass the addresses of a_ and b_, two
    // ints whose values mean nothing.
    Item prop(const void* object, const qb::Transform& at = {}) const {
        Item item;
        item.ref = {file_, prop_};
        item.transform = at;
        item.object = object;
        return item;
    }
    // The same prop with its layer showing another image, painted or not.
    Item overridden(const void* object, std::optional<render::Paint> paint = {}) const {
        Item item = prop(object);
        const qb::ObjectRef grey{file_, grey_};
        const std::uint32_t layer = layer_;
        // Everything is captured by value because the function goes along with the item and is
        // called after this method has returned.
        item.images = [grey, paint, layer](const qb::ObjectRef&, const qb::ObjectRef& l,
                                           const qb::ObjectRef&) -> std::optional<LayerImage> {
            // An empty answer leaves the layer with its own image, so only the fixture's one
            // texture manager is overridden.
            if (l.index != layer) return std::nullopt;
            LayerImage image;
            image.image = grey;
            if (paint) {
                image.paint = *paint;
                image.has_paint = true;
            }
            return image;
        };
        return item;
    }

    void draw(const std::vector<Item>& items) { renderer_.draw(cx_, world_, items, vp_, eye_); }

    // The comma expression calls gl() for its effect and stores true. Members are initialized in
    // declaration order, so this one has to stay above everything that makes GL objects.
    const bool context_ = (testkit::gl(), true);  // before the framebuffer
    testkit::Framebuffer fb_;
    testkit::DataWorld world_;
    render::Context cx_;
    const qb::ObjectsFile* file_ = nullptr;
    std::uint32_t grey_ = 0, layer_ = 0, mesh_ = 0, prop_ = 0;
    float vp_[16], eye_[3];
    ActorMeshRenderer renderer_;
    int a_ = 0, b_ = 0;  // two drawn objects' identities
};

TEST_F(ActorMeshes, ItemsShareEntriesByActorOverridesAndReflections) {
    draw({prop(&a_), prop(&b_, moved(1, 0, 0))});
    EXPECT_EQ(renderer_.batch_cache.size(), 1u);
    // The placement is no part of the key: two items of one actor at different places point to the
    // very same batches.
    EXPECT_EQ(renderer_.item_batches[0], renderer_.item_batches[1]);
    ASSERT_NE(renderer_.item_batches[0], nullptr);
    EXPECT_FALSE(renderer_.item_batches[0]->empty());

    draw({prop(&a_), overridden(&b_)});
    EXPECT_EQ(renderer_.batch_cache.size(), 2u);
    EXPECT_NE(renderer_.item_batches[0], renderer_.item_batches[1]);

    cx_.reflections = true;
    // Two items under two reflection settings make 2 x 2 = 4 entries; the two made before the
    // switch are still there, as they went unused for just one draw.
    draw({prop(&a_), overridden(&b_)});
    ASSERT_EQ(renderer_.batch_cache.size(), 4u);  // an "R" set beside the "-" set
    int with = 0;
    for (const auto& [key, entry] : renderer_.batch_cache) with += key.reflections;
    EXPECT_EQ(with, 2);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Both stages name the same layer object: the key holds both overrides, the
// first one applies.
TEST_F(ActorMeshes, TheKeyHoldsEveryOverrideAndTheFirstPerLayerApplies) {
    // A draw has to come first, since it fills in the stages that key_of is given below.
    draw({prop(&a_)});
    const std::vector<ActorMeshRenderer::Stage>& stages = renderer_.stages.at(qb::ObjectRef{file_, prop_});
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0].layer, stages[1].layer);
    std::vector<std::pair<render::ObjectKey, LayerImage>> applied;
    // This returns the key and also fills applied with the overrides that take effect: two in the
    // key, one for each stage, but only one applied, as both stages share a layer.
    const ActorMeshRenderer::BatchKey key = renderer_.key_of(overridden(&a_, kPaint), stages, applied);
    ASSERT_EQ(key.overrides.size(), 2u);
    EXPECT_TRUE(key.overrides[0].has_paint);
    EXPECT_EQ(key.overrides[0].paint, render::paint_bits(kPaint));
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(renderer_.key_of(prop(&a_), stages, applied).overrides.size(), 0u);
}

TEST(PaintBits, EveryValueIsAKeyOfItsOwn) {
    render::Paint a{}, b{};
    // Minus zero equals zero as a float, yet the two differ in the sign bit, so paints that
    // compare equal still get keys of their own.
    b[1][2] = -0.0f;
    EXPECT_NE(render::paint_bits(a), render::paint_bits(b));
    EXPECT_EQ(render::paint_bits(kPaint), render::paint_bits(kPaint));
}

TEST_F(ActorMeshes, ARevisionChangeRebuildsTheBatchesOnly) {
    draw({overridden(&a_, kPaint)});
    // Both stages ask for the same image in the same paint, so they share one painted texture.
    ASSERT_EQ(renderer_.painted.size(), 1u);
    const std::size_t textures = renderer_.textures.size(), targets = renderer_.mesh_targets.size();
    renderer_.batch_cache.begin()->second.batches[0].sort_bias = 99;  // a mark on the old batches
    // The counter starts after the first draw, so it sees only GL objects made from here on.
    const testkit::GlCounter counter;
    renderer_.revision = 1;
    draw({overridden(&a_, kPaint)});
    EXPECT_EQ(renderer_.built_revision, 1);
    ASSERT_EQ(renderer_.batch_cache.size(), 1u);
    EXPECT_EQ(renderer_.batch_cache.begin()->second.batches[0].sort_bias, 0);
    EXPECT_EQ(renderer_.painted.size(), 1u);
    EXPECT_EQ(renderer_.textures.size(), textures);
    EXPECT_EQ(renderer_.mesh_targets.size(), targets);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 0u);  // no texture was made again
}

TEST_F(ActorMeshes, DrawGlowNeedsTheListOfTheLastDraw) {
    const std::vector<Item> items{prop(&a_), prop(&b_)};
    draw(items);
    float other[16] = {};
    // A matrix that is zero except for this 2 is easy to tell from the camera's.
    other[0] = 2;
    const std::array<float, 16> before = render::current_vp(cx_);
    // One item where the last draw had two: the batches kept from that draw do not belong to this
    // list, so the call must return before it touches the matrix.
    renderer_.draw_glow({prop(&a_)}, other, eye_);
    EXPECT_EQ(render::current_vp(cx_), before);
    renderer_.draw_glow(items, other, eye_);
    EXPECT_EQ(render::current_vp(cx_)[0], 2.0f);
}

TEST_F(ActorMeshes, PaintComesFromOverridesOrFromThePaintCallback) {
    int asked = 0;
    renderer_.paint_of = [&](const qb::ObjectRef& image) -> std::optional<render::Paint> {
        ++asked;
        // Only the mask gets a paint here. An empty answer leaves an image as it is.
        if (image.info().name.starts_with("RGBMain")) return kPaint;
        return std::nullopt;
    };
    draw({prop(&a_)});
    EXPECT_GT(asked, 0);
    ASSERT_EQ(renderer_.painted.size(), 1u);
    EXPECT_EQ(renderer_.painted.begin()->first.image, render::ObjectKey(qb::ObjectRef{file_, 0}));
    draw({prop(&a_), overridden(&b_, render::Paint{})});  // the override paints "Grey"
    EXPECT_EQ(renderer_.painted.size(), 2u);
}

// Fighters that come and go with paint schemes of their own: entries and
// painted textures that no item used for a while are deleted.
TEST_F(ActorMeshes, CachesKeepOnlyWhatIsShown) {
    // The bounds in the loop follow from this 3: the override entries of the current draw and the
    // three before it are 4, and the plain prop's entry makes 5. The painted textures come to 4 in
    // the same way.
    renderer_.unused_draws_kept = 3;
    const testkit::GlCounter counter;
    for (int i = 0; i < 30; ++i) {
        render::Paint paint = kPaint;
        paint[0][1] = float(i) / 30.0f;  // a new scheme every draw
        draw({prop(&a_), overridden(&b_, paint)});
        EXPECT_LE(renderer_.batch_cache.size(), 5u) << "draw " << i;
        EXPECT_LE(renderer_.painted.size(), 4u) << "draw " << i;
        EXPECT_LE(counter.live(testkit::GlKind::Texture), 5u) << "draw " << i;
    }
    // Five draws without the overridden item are more than the three an unused entry is kept for,
    // so just the plain prop's entry is left.
    for (int i = 0; i < 5; ++i) draw({prop(&a_)});
    EXPECT_EQ(renderer_.batch_cache.size(), 1u);
    EXPECT_TRUE(renderer_.painted.empty());
    renderer_.release();
    for (const testkit::GlKind kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture})
        EXPECT_EQ(counter.live(kind), 0u);
}

TEST_F(ActorMeshes, SplashTargetsOfMovingAndStaticItems) {
    std::vector<std::vector<render::SplashTarget>> handed;
    // The targets are copied, so each call's list can still be compared after later draws.
    renderer_.splashes = [&](render::Context&, const qb::World&, unsigned,
                             const std::vector<render::SplashTarget>& targets) { handed.push_back(targets); };
    Item moving = prop(&a_, moved(10, 0, 0));
    moving.splashes = true;
    Item still = prop(&b_, moved(0, 0, 20));
    still.splashes = true;
    still.position_static = true;
    Item dark = prop(&a_);  // takes no splashes

    const testkit::GlCounter counter;
    draw({moving, still, dark});
    const std::size_t buffers = counter.live(testkit::GlKind::Buffer);
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(handed[0].size(), 2u);
    const render::SplashTarget& m = handed[0][0];
    EXPECT_EQ(m.owner_tag, &a_);
    EXPECT_FALSE(m.is_static);
    // The quad reaches 1 unit to each side, so a move by 10 puts its box at 9 to 11 in x.
    EXPECT_EQ(m.bounds_min[0], 9.0f);  // the quad's box, moved with the item
    EXPECT_EQ(m.bounds_max[0], 11.0f);
    // The static target carries no owner tag, and it is the only kind kept in object_targets,
    // under the item's object.
    const render::SplashTarget& s = handed[0][1];
    EXPECT_EQ(s.owner_tag, nullptr);
    EXPECT_TRUE(s.is_static);
    // The quad's near edge at -1 plus the item's z of 20 gives 19.
    EXPECT_EQ(s.bounds_min[2], 19.0f);  // made in the world
    EXPECT_EQ(renderer_.object_targets.size(), 1u);
    EXPECT_EQ(renderer_.object_targets.count(&b_), 1u);

    draw({});  // nothing drawn: the static target goes, the splash pass still runs
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_TRUE(handed[1].empty());
    EXPECT_TRUE(renderer_.object_targets.empty());
    EXPECT_EQ(counter.live(testkit::GlKind::Buffer), buffers - 1);  // the static target's
}

}  // namespace
