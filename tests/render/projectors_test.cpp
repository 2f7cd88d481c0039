/*
 * Draws light splashes onto test meshes seen from above and checks the pixels, the draws and the
 * number of face searches. A fixture owns the GL objects, the data world and the render context;
 * its frame() installs lights as a new gathering, clears to black and draws the given targets.
 * Search results outlive a frame: a light with a handle keeps its faces until it moves or changes
 * enough, so tests that need a fresh search forget them or use a new handle. The last tests call
 * the face search directly.
 */
#include "render/projectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "render/arena.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"
#include "testkit/arena_builders.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"
#include "testkit/screenshot.h"

namespace {

using render::SceneLight;
using render::SplashTarget;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The position is written twice, as a point and as the translation in m[9] to m[11], and the two
// must agree. The handle is the light's identity between frames; 0 means that it has none.
SceneLight sphere_light(const render::Point3& at, float range, std::uint32_t handle) {
    SceneLight l;
    l.position = at;
    l.placement.m[9] = at[0];
    l.placement.m[10] = at[1];
    l.placement.m[11] = at[2];
    l.inner_range = 0.5f * range;
    l.outer_range = range;
    l.object_handle = handle;
    l.data_index = handle;
    l.name = "Sphere" + std::to_string(handle);
    return l;
}

// A cone at `at` whose axis points straight down.
SceneLight cone_down(const render::Point3& at, float range, float outer_angle, std::uint32_t handle) {
    // Starts from the sphere light and replaces what differs. The third row of the placement, m[6]
    // to m[8], is the axis, here (0, -1, 0); writing the whole matrix means writing the
    // translation again. The outer angle runs from the axis to the edge, in degrees, and the inner
    // one is half of it.
    SceneLight l = sphere_light(at, range, handle);
    l.kind = 1;
    l.mask = 16;
    l.placement.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, at[0], at[1], at[2]};
    l.inner_angle = 0.5f * outer_angle;
    l.outer_angle = outer_angle;
    l.name = "Cone" + std::to_string(handle);
    return l;
}

// Splash targets drawn straight from above onto a black picture.
class Splashes : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    // The framebuffer needs a GL context, which the earlier member context_ has made by then. The
    // switches do not belong to cx_, so they go back to their defaults here, or a test that turned
    // on the debug trace would change the next one. The images have to be in the world before the
    // projector images are loaded from it.
    Splashes() : fb_(kSize, kSize) {
        render::set_switches({});
        render::forget_light_touches(cx_);
        world_.add("COREImages", testkit::core_images());
        cx_.world = &world_.world();
        render::load_projector_images(cx_, world_.world());
        program_ = render::mesh_program(cx_);
        glViewport(0, 0, kSize, kSize);
        cx_.lighting = {};
    }
    // The releases run in the body, while the framebuffer, world and context members still exist.
    // release_targets takes a vector, so the targets are moved out of the deque first; cx_.world
    // is cleared after the last release that uses the world.
    ~Splashes() override {
        std::vector<render::ProjectorTarget> made(std::make_move_iterator(targets_.begin()),
                                                  std::make_move_iterator(targets_.end()));
        render::release_targets(cx_, made);
        render::release_projector_images(cx_);
        render::forget_light_touches(cx_);
        render::release_world_textures(cx_, world_.world());
        cx_.world = nullptr;
        cx_.lighting = {};
    }

    // An empty mask stands for all faces; otherwise it needs one entry per face of the mesh.
    render::ProjectorTarget& target(const qb::Mesh& mesh, std::vector<bool> mask = {}) {
        if (mask.empty()) mask.assign(mesh.faces.size(), true);
        targets_.push_back(render::make_projector_target(cx_, mesh, {}, {}, {1, 1, 1}, mask));
        return targets_.back();
    }

    // One frame: a new gathering of the given lights, then the splashes.
    void frame(const std::vector<SceneLight>& lights, const std::vector<SplashTarget>& targets) {
        // The gathering number rises along with the new lights, and the black clear makes any
        // light in the picture come from a splash. The identity model set here is what
        // draw_splashes has to put back after a target that uses its own placement.
        cx_.lighting.lights = lights;
        cx_.lighting.gathering += 1;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render::use_mesh_program(cx_, program_, camera_.vp, camera_.eye.data());
        render::set_model(cx_, program_, kIdentity);
        render::draw_splashes(cx_, program_, targets);
    }

    // GL hands back rows from the bottom up; the picture has its top row first, which
    // brightness_at counts on.
    testkit::Picture picture() { return testkit::from_gl_rows(kSize, kSize, fb_.read_rgba()); }
    // The brightness of the pixel where a world point on y = 0 shows.
    int brightness_at(const testkit::Picture& p, float x, float z) {
        // The camera looks straight down from (0, 400, 0) with 60 degrees:
        // the picture spans 400 tan 30 each way, +x right and -z up.
        const float half = 400.0f * std::tan(30.0f * 0.017453292f);
        // With half about 230.9, x 100 gives (0.433 * 0.5 + 0.5) * 64 = 45.9, so column 45, and z
        // 0 gives row 32. Points outside the picture read the nearest border pixel.
        const int px = int((x / half * 0.5f + 0.5f) * kSize), py = int((z / half * 0.5f + 0.5f) * kSize);
        const std::size_t i =
            (std::size_t(std::clamp(py, 0, kSize - 1)) * kSize + std::size_t(std::clamp(px, 0, kSize - 1))) * 4;
        return p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2];
    }

    // Declared first so that it is initialised first: the comma expression makes the context
    // before fb_ is built.
    const bool context_ = (testkit::gl(), true);
    testkit::Framebuffer fb_;
    testkit::DataWorld world_;
    render::Context cx_;
    unsigned program_ = 0;
    std::deque<render::ProjectorTarget> targets_;  // references to earlier targets stay valid
    const testkit::ViewCamera camera_{{0, 400, 0}, {0, 0, -0.001f}, kSize, kSize};
};

// A splash adds nothing where its light cannot reach, so each draw is
// scissored to the light's reach: the same pixels as a draw over every
// pixel of the faces, for a sphere, a cone straight down, a cone aslant
// and a cone whose apex lies outside the picture; a caller's scissor
// stays as it was.
TEST_F(Splashes, ScissoredToTheirReachTheyDrawThePixelsOfAWholeDraw) {
    const render::ProjectorTarget& floor = target(testkit::quad_mesh(300.0f));
    const std::vector<SplashTarget> targets{render::splash_target(floor, {}, true, nullptr)};
    // From height 120 along the axis (0.6, -0.8, 0) the floor is 120 / 0.8 = 150 away, at x 60 +
    // 90 = 150, inside both the range and the picture.
    SceneLight aslant = cone_down({60, 120, -40}, 300, 25, 3);
    // Its axis (the third row) down and towards +x.
    aslant.placement.m = {0, 0, 1, -0.8f, -0.6f, 0, 0.6f, -0.8f, 0, 60, 120, -40};
    // The last apex at x 290 lies past the picture's edge at about 231, yet on the floor its cone
    // reaches 150 tan 40 = 126 to the side, back to x 164.
    const struct {
        const char* name;
        SceneLight light;
    } cases[] = {
        {"a sphere", sphere_light({-80, 20, 50}, 60, 1)},
        {"a cone straight down", cone_down({40, 150, 30}, 300, 20, 2)},
        {"a cone aslant", aslant},
        {"a cone beyond the picture", cone_down({290, 150, 0}, 400, 40, 4)},
    };
    glEnable(GL_SCISSOR_TEST);
    // The clear in frame() obeys this box too, so pixels outside it stay as they were in both
    // pictures of a case.
    glScissor(2, 3, 60, 58);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Both draws start from a fresh search, so neither picture depends on faces kept from the
        // other.
        render::forget_light_touches(cx_);
        frame({k.light}, targets);
        const testkit::Picture scissored = picture();
        render::set_splash_scissors(cx_, false);
        render::forget_light_touches(cx_);
        frame({k.light}, targets);
        const testkit::Picture whole = picture();
        render::set_splash_scissors(cx_, true);
        EXPECT_EQ(scissored.rgba, whole.rgba);
        int lit = 0;
        // Two black pictures would be equal as well, so some red has to show.
        for (std::size_t i = 0; i < whole.rgba.size(); i += 4) lit += whole.rgba[i] > 0;
        EXPECT_GT(lit, 20) << "the splash shows";
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_EQ(box[0], 2);
        EXPECT_EQ(box[3], 58);
    }
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(Splashes, AStillCameraSearchesEachLightOnce) {
    const qb::ObjectsFile& file = world_.add("Arena", testkit::lit_arena());
    render::ArenaRenderer arena;
    arena.load(cx_, world_.world(), "Arena");
    const std::vector<SceneLight> lights = testkit::arena_lights(world_.world(), file);
    render::Switches s;
    s.debug_projectors = true;
    render::set_switches(s);

    testing::internal::CaptureStderr();
    std::vector<std::size_t> searches;
    for (int i = 0; i < 10; ++i) {
        cx_.lighting.lights = lights;
        cx_.lighting.gathering += 1;
        arena.draw(camera_.vp, camera_.eye.data());
        searches.push_back(render::face_searches(cx_));
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    // Ten frames give two search lines in all, one of them for the Lamp, so no light was searched
    // again.
    EXPECT_EQ(count_of(trace, "polygons searched\n"), 2u) << trace;
    EXPECT_EQ(count_of(trace, "Lamp/Lamp Light: polygons searched"), 1u) << trace;
    EXPECT_NE(trace.find("] Lamp/Lamp Light on Floor Mesh (position-static): 2 faces at 0 0 0\n"), std::string::npos)
        << trace;
    EXPECT_EQ(searches, std::vector<std::size_t>(10, searches.front()));
    arena.reset();
}

TEST_F(Splashes, ALightThatMovesFarEnoughIsSearchedAgain) {
    const render::ProjectorTarget& t = target(testkit::grid_mesh(10, 20));
    const std::vector<SplashTarget> targets{render::splash_target(t, {}, true, nullptr)};
    SceneLight lamp = sphere_light({0, 50, 0}, 100, 1);
    frame({lamp}, targets);
    const std::size_t first = render::face_searches(cx_);
    lamp.position[0] += 5;  // a tenth of the range is the budget
    frame({lamp}, targets);
    EXPECT_EQ(render::face_searches(cx_), first);
    // The lamp is now 25 from where it was first searched, past the budget of 10.
    lamp.position[0] += 20;
    frame({lamp}, targets);
    EXPECT_EQ(render::face_searches(cx_), first + 1);
    // The position is unchanged since the last search, so the range alone decides: 5 * 3 = 15 is
    // past the budget of about 10.
    lamp.outer_range += 3;  // range changes count five-fold
    frame({lamp}, targets);
    EXPECT_EQ(render::face_searches(cx_), first + 2);
}

TEST_F(Splashes, ALightWithoutAHandleIsSearchedEveryFrame) {
    const render::ProjectorTarget& t = target(testkit::grid_mesh(4, 20));
    const std::vector<SplashTarget> targets{render::splash_target(t, {}, true, nullptr)};
    const SceneLight lamp = sphere_light({0, 50, 0}, 100, 0);
    const std::size_t before = render::face_searches(cx_);
    for (int i = 0; i < 3; ++i) frame({lamp}, targets);
    EXPECT_EQ(render::face_searches(cx_), before + 3);
}

TEST_F(Splashes, LightsThatThrowNoSplash) {
    const render::ProjectorTarget& t = target(testkit::grid_mesh(4, 20));
    const std::vector<SplashTarget> targets{render::splash_target(t, {}, true, nullptr)};
    SceneLight base = sphere_light({0, 50, 0}, 100, 1);
    const struct {
        const char* name;
        void (*change)(SceneLight&);
        bool drawn;
    } cases[] = {
        {"a plain sphere light", [](SceneLight&) {}, true},
        {"projects off", [](SceneLight& l) { l.projects = false; }, false},
        {"intensity 0", [](SceneLight& l) { l.intensity = 0; }, false},
        {"a sphere light that names an image", [](SceneLight& l) { l.has_image = true; }, false},
        {"a vertex light only", [](SceneLight& l) { l.mask = 2; }, false},
        {"static light on a static target", [](SceneLight& l) { l.is_static = true; }, false},
        {"restricted to owners the target lacks", [](SceneLight& l) { l.lights_all = false; }, false},
    };
    std::uint32_t handle = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneLight l = base;
        // A fresh handle for each case keeps faces found for an earlier case from being used
        // again.
        l.object_handle = l.data_index = ++handle;
        c.change(l);
        testkit::GlCounter counter;
        frame({l}, targets);
        EXPECT_EQ(counter.multi_draws() > 0, c.drawn);
    }
}

TEST_F(Splashes, MaskedFacesAreNeverDrawn) {
    const render::ProjectorTarget& t =
        target(testkit::grid_mesh(2, 50), {false, false, true, false, false, false, false, false});
    const std::vector<SplashTarget> targets{render::splash_target(t, {}, true, nullptr)};
    render::Switches s;
    s.debug_projectors = true;
    render::set_switches(s);
    testing::internal::CaptureStderr();
    frame({sphere_light({0, 50, 0}, 300, 1)}, targets);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find(": 1 faces at 0 0 0\n"), std::string::npos) << trace;
}

// A target that appears after a light's last search gets no splash from it
// until the light is searched again.
TEST_F(Splashes, ATargetAddedAfterTheSearchWaitsForTheNext) {
    const render::ProjectorTarget& a = target(testkit::grid_mesh(2, 20));
    const render::ProjectorTarget& b = target(testkit::grid_mesh(2, 20));
    SceneLight lamp = sphere_light({0, 50, 0}, 100, 1);
    frame({lamp}, {render::splash_target(a, {}, true, nullptr)});
    testkit::GlCounter counter;
    frame({lamp}, {render::splash_target(a, {}, true, nullptr), render::splash_target(b, {}, true, nullptr)});
    // One draw, for a: the lamp has not moved, so its kept search does not know b.
    EXPECT_EQ(counter.multi_draws(), 1u);
    lamp.position[0] += 50;
    counter.reset_draws();
    frame({lamp}, {render::splash_target(a, {}, true, nullptr), render::splash_target(b, {}, true, nullptr)});
    EXPECT_EQ(counter.multi_draws(), 2u);
}

// Targets that are not static lie in their own frame and are drawn at their
// placement: a splash on a target moved to x 100 shows there, not at the origin.
TEST_F(Splashes, TargetsThatAreNotStaticDrawAtTheirPlacement) {
    const render::ProjectorTarget& t = target(testkit::quad_mesh(40));
    const qb::Transform there = testkit::moved(100, 0, 0);
    // The range of 200 also covers the origin, and x -20 is about 124 from the lamp, so a dark
    // pixel there means that no face was drawn there, not that the light fell short.
    const SceneLight lamp = sphere_light({100, 30, 0}, 200, 1);
    frame({lamp}, {render::splash_target(t, there, false, nullptr)});
    const testkit::Picture p = picture();
    EXPECT_GT(brightness_at(p, 100, 0), 60);
    EXPECT_EQ(brightness_at(p, -20, 0), 0);
    EXPECT_EQ(brightness_at(p, 0, 0), 0);
    // The caller's model is put back.
    EXPECT_EQ(render::current_model(cx_), (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Splashes, NoUniformIsLookedUpAfterTheFirstFrame) {
    const render::ProjectorTarget& t = target(testkit::grid_mesh(4, 20));
    const std::vector<SplashTarget> targets{render::splash_target(t, {}, true, nullptr)};
    const std::vector<SceneLight> lights{sphere_light({0, 50, 0}, 100, 1), cone_down({0, 100, 0}, 200, 30, 2)};
    frame(lights, targets);
    const testkit::GlCounter counter;
    for (int i = 0; i < 3; ++i) frame(lights, targets);
    EXPECT_EQ(counter.uniform_lookups(), 0u);
    // Without any draws the zero above would say nothing.
    EXPECT_GT(counter.multi_draws(), 0u);
}

// ---- the face search ----------------------------------------------------------------------------

// Every face whose middle lies inside the cone is found, whatever the cone.
TEST_F(Splashes, TheConeSearchFindsEveryFaceItReaches) {
    // The check runs one way: a face whose middle is inside the cone must be found, while extra
    // faces in the result are allowed.
    const qb::Mesh grid = testkit::grid_mesh(60, 10);
    const render::ProjectorTarget& t = target(grid);
    const qb::Transform placement = testkit::moved(20, -5, 10);
    const SplashTarget s = render::splash_target(t, placement, false, nullptr);
    // A fixed seed gives the same number sequence on each run. The unsigned arithmetic wraps by
    // rule, and the top 24 bits over 2^24 fit a float exactly, giving values from 0 up to but not
    // including 1.
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 25; ++i) {
        SceneLight cone = cone_down({-200 + 400 * next(), 20 + 200 * next(), -200 + 400 * next()}, 50 + 300 * next(),
                                    2 + 60 * next(), 1);
        // Turned a little about x: the down cone's y and z columns, rotated.
        const float a = 0.6f * (next() - 0.5f), c = std::cos(a), sn = std::sin(a);
        // The angle a stays within 0.3 radians either way. The new axis is (0, -c, -sn), of length
        // 1 and square to the second row; at a = 0 both rows are those of cone_down.
        cone.placement.m[3] = 0;
        cone.placement.m[4] = -sn;
        cone.placement.m[5] = c;
        cone.placement.m[6] = 0;
        cone.placement.m[7] = -c;
        cone.placement.m[8] = -sn;
        cone.axial_start = 10 * next();
        std::vector<std::uint32_t> found;
        render::search_faces(cx_, cone, s, found);
        const float t_outer = std::tan(cone.outer_angle * 0.017453292f);
        const render::Point3 axis{cone.placement.m[6], cone.placement.m[7], cone.placement.m[8]};
        for (std::uint32_t f = 0; f < grid.faces.size(); ++f) {
            render::Point3 mid{0, 0, 0};
            for (const std::uint16_t v : grid.faces[f].vertex)
                for (std::size_t k = 0; k < 3; ++k) mid[k] += grid.vertices[v][k] / 3.0f;
            const render::Point3 w = render::place(placement, mid);
            const render::Point3 d{w[0] - cone.position[0], w[1] - cone.position[1], w[2] - cone.position[2]};
            const float along = d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2];
            const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // Rounding can push the difference just below 0, where the root would be NaN.
            const float across = std::sqrt(std::max(0.0f, len2 - along * along));
            // Across over along is the tangent of the angle off the axis, so no inverse function
            // is needed. The range is measured from the apex to the point, not along the axis.
            const bool inside =
                along > cone.axial_start && std::sqrt(len2) < cone.outer_range && across < along * t_outer;
            if (inside) {
                // binary_search needs ascending order, so search_faces has to return its faces
                // sorted.
                EXPECT_TRUE(std::binary_search(found.begin(), found.end(), f)) << "cone " << i << " face " << f;
            }
        }
    }
}

// Outer angles project as if within 1 to 89 degrees; the search agrees.
TEST_F(Splashes, ConeAnglesAreClampedForTheSearch) {
    const render::ProjectorTarget& t = target(testkit::grid_mesh(40, 10));
    const SplashTarget s = render::splash_target(t, {}, true, nullptr);
    const auto faces = [&](float angle) {
        std::vector<std::uint32_t> out;
        render::search_faces(cx_, cone_down({0, 60, 0}, 300, angle, 1), s, out);
        return out;
    };
    EXPECT_EQ(faces(120), faces(89));
    EXPECT_EQ(faces(0.1f), faces(1));
    // Shows that the angle matters at all, so the equal results above come from the clamp.
    EXPECT_LT(faces(1).size(), faces(89).size());
}

}  // namespace
