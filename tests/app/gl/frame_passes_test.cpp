// The game view's frame, recorded: which renderer's draws come in which
// order for one frame of the sample match, told apart by the vertex arrays,
// programs and framebuffers each renderer owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/game_view.h"
#include "app/launch.h"
#include "render/context.h"
#include "render/gl.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/quietly.h"
#include "testkit/sample_builders.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

using testkit::quietly;

const std::filesystem::path& sample_data() {
    static testkit::TempDir dir;
    static const bool written = (testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = {}}), true);
    (void)written;
    return dir.path();
}

// The sample duel launched, its view on the harness's context, shadows on.
struct Match {
    const bool context = (testkit::gl(), true);
    testkit::Framebuffer fb{kWidth, kHeight};
    game::World world{sample_data()};
    game::ui::AppManager apps{world};
    render::RenderOptions switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    game::NetGame net{world};
    app::Launcher launcher{world, apps, port, net};

    Match() {
        switches.shadow_type = 3;
        // The glow's passes (its own framebuffers, then its composite) have
        // their own tests; here they would only pad the list after the fighters.
        switches.glow = false;
        view.wire_session();
        quietly([&] {
            auto session = launcher.launch(*app::find_master(world.data, "Sample Duel"), true);
            launcher.complete(session);
            view.init_gl();
        });
        // The actor meshes' splash targets are made per frame: noted as
        // they are handed over.
        auto splashes = view.actor_meshes.splashes;
        view.actor_meshes.splashes = [this, splashes](render::Context& cx, const qb::World& data, unsigned program,
                                                      const std::vector<render::SplashTarget>& targets) {
            for (const render::SplashTarget& t : targets)
                if (t.target) actor_splashes.insert(t.target->vao);
            splashes(cx, data, program, targets);
        };
    }
    ~Match() { view.release_gl(); }

    // Steps the world and draws, `frames` times.
    void run(int frames) {
        for (int i = 0; i < frames; ++i)
            quietly([&] {
                world.tick(20);
                view.draw(kWidth, kHeight, ++frame, true);
            });
    }
    int frame = 0;
    std::set<unsigned> actor_splashes;
};

void add_vertex_arrays(std::set<unsigned>& to, const std::vector<render::MeshBatch>& batches) {
    for (const render::MeshBatch& b : batches) to.insert(b.vao);
}

// The passes of the recorded frame, one name per run of draws of one pass.
std::vector<std::string> passes(const Match& m, const std::vector<testkit::GlEvent>& events, unsigned screen) {
    std::set<unsigned> arena, splashes, actors, fighters;
    add_vertex_arrays(arena, m.view.arena.batches());
    for (const render::ProjectorTarget& t : m.view.arena.targets()) splashes.insert(t.vao);
    for (const auto& [key, entry] : m.view.actor_meshes.batch_cache) add_vertex_arrays(actors, entry.batches);
    for (const auto& [fighter, r] : m.view.fighter_renderers.all) {
        add_vertex_arrays(fighters, r->batches);
        for (const auto& a : r->attachments) add_vertex_arrays(fighters, a.batches);
    }
    const render::OverlayRenderer& overlay = m.view.overlay;
    std::vector<std::string> out;
    for (const testkit::GlEvent& e : events) {
        std::string pass = "other";
        if (e.kind == testkit::GlEvent::kClear)
            pass = e.framebuffer == screen ? "clear" : "shadow maps";
        else if (e.framebuffer != screen)
            pass = "shadow maps";
        else if (e.program == overlay.world_program)
            pass = "world overlay";
        else if (e.program == overlay.screen_program || e.program == overlay.colour_program)
            pass = "screen overlay";
        else if (e.program == m.view.particles.program())
            pass = "particles";
        else if (arena.count(e.vertex_array))
            pass = "arena";
        else if (splashes.count(e.vertex_array))
            pass = "arena splashes";
        else if (actors.count(e.vertex_array))
            pass = "actor meshes";
        else if (m.actor_splashes.count(e.vertex_array))
            pass = "actor mesh splashes";
        else if (fighters.count(e.vertex_array))
            pass = "fighters";
        if (out.empty() || out.back() != pass) out.push_back(pass);
    }
    return out;
}

unsigned bound_framebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return unsigned(framebuffer);
}

TEST(FramePasses, OneFrameOfTheSampleDrawsItsPassesInOrder) {
    Match m;
    // The robots register with their first steps; the shadow maps of a
    // frame are drawn after its fighters and lit the next frame.
    m.run(3);
    const unsigned screen = bound_framebuffer();
    std::vector<testkit::GlEvent> events;
    {
        testkit::GlRecorder recorder;
        m.run(1);
        events = recorder.events();
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, testkit::GlEvent::kClear) << "the frame starts with its clear";
    EXPECT_EQ(passes(m, events, screen), (std::vector<std::string>{"clear", "arena", "arena splashes", "fighters",
                                                                   "shadow maps", "particles", "screen overlay"}));
}

// The switches read at each use leave out what they name, and nothing else.
// With the floor moving, so that it is drawn among the actor meshes.
TEST(FramePasses, SwitchesLeaveOutTheirPasses) {
    Match m;
    m.run(3);
    for (game::GameObject& o : m.world.objects)
        if (o.name == "Floor Model") o.moved = true;
    const unsigned screen = bound_framebuffer();
    const std::vector<std::string> all{"clear",       "actor meshes", "actor mesh splashes", "fighters",
                                       "shadow maps", "particles",    "screen overlay"};
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        std::vector<std::string> expected;
    } cases[] = {
        {"no deferral: the same passes", "TARNEK_NO_DEFER", "1", all},
        {"no actor meshes: the fighters stay",
         "TARNEK_NO_ACTORS",
         "1",
         {"clear", "fighters", "shadow maps", "particles", "screen overlay"}},
        {"skipping the arena's root leaves its moving pieces drawn", "TARNEK_SKIP_ACTOR", "SampleArena", all},
        {"skipping a fighter's actor leaves the fighters drawn", "TARNEK_SKIP_ACTOR", "RobotA", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testkit::GlEvent> events;
        {
            const testkit::ScopedEnv set(c.variable, c.value);
            testkit::GlRecorder recorder;
            m.run(1);
            events = recorder.events();
        }
        EXPECT_EQ(passes(m, events, screen), c.expected);
    }
}

// The game view's clear colour, within 2/255.
bool clear_colour(const std::uint8_t* p) {
    const int expected[3] = {158, 140, 115};
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - expected[c]) > 2) return false;
    return true;
}

std::size_t floor_pixels(const std::vector<std::uint8_t>& rgba) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) n += !clear_colour(&rgba[i]);
    return n;
}

// A piece of the arena that moves leaves the arena's batches and is drawn
// with the actor meshes where it now is: the floor still shows.
TEST(FramePasses, AMovingArenaPieceIsDrawnWithTheActorMeshes) {
    Match m;
    m.run(3);
    const unsigned screen = bound_framebuffer();
    const std::size_t still = floor_pixels(m.fb.read_rgba());
    game::GameObject* floor = nullptr;
    for (game::GameObject& o : m.world.objects)
        if (o.name == "Floor Model" && !o.destroyed) floor = &o;
    ASSERT_NE(floor, nullptr);
    floor->moved = true;
    std::vector<testkit::GlEvent> events;
    {
        testkit::GlRecorder recorder;
        m.run(1);
        events = recorder.events();
    }
    EXPECT_EQ(passes(m, events, screen),
              (std::vector<std::string>{"clear", "actor meshes", "actor mesh splashes", "fighters", "shadow maps",
                                        "particles", "screen overlay"}));
    const std::size_t moving = floor_pixels(m.fb.read_rgba());
    EXPECT_GT(still, std::size_t(kWidth * kHeight / 3));
    EXPECT_NEAR(double(moving), double(still), double(still) * 0.02);
}

// Each robot's pixels lie inside the box its model's bounds project to:
// the frame drawn again with the robots hidden differs from it only there,
// and inside each box.
TEST(FramePasses, EachFighterDrawsInsideItsProjectedBounds) {
    Match m;
    m.switches.shadow_type = 0;  // shadows would reach past the robots
    // In front of the fight: the arena's observer stands between the robots.
    std::optional<testkit::ScopedEnv> eye(std::in_place, "TARNEK_EYE", "0,300,520,0,40,0");
    m.run(3);
    const std::vector<std::uint8_t> with = m.fb.read_rgba();
    const render::Matrix vp = m.view.camera.last_view_projection;
    struct Box {
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;  // pixels, bottom row 0
        int inside = 0;
    };
    std::vector<Box> boxes;
    for (const app::Fighter* f : m.view.fighters) {
        const auto found = m.view.fighter_renderers.all.find(f);
        ASSERT_NE(found, m.view.fighter_renderers.all.end());
        std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const render::MeshBatch& b : found->second->batches)
            for (int k = 0; k < 3; ++k) {
                lo[std::size_t(k)] = std::min(lo[std::size_t(k)], b.bounds_min[std::size_t(k)]);
                hi[std::size_t(k)] = std::max(hi[std::size_t(k)], b.bounds_max[std::size_t(k)]);
            }
        ASSERT_LT(lo[0], hi[0]);
        // Posed limbs reach a little past the bind pose's bounds.
        for (int k = 0; k < 3; ++k) {
            const float grow = 0.15f * (hi[std::size_t(k)] - lo[std::size_t(k)]);
            lo[std::size_t(k)] -= grow;
            hi[std::size_t(k)] += grow;
        }
        const qb::Transform at = f->object->world();
        Box box;
        for (int corner = 0; corner < 8; ++corner) {
            const float p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
            game::Vec3 w{};
            for (int k = 0; k < 3; ++k)
                w[std::size_t(k)] = p[0] * at.m[std::size_t(k)] + p[1] * at.m[std::size_t(3 + k)] +
                                    p[2] * at.m[std::size_t(6 + k)] + at.m[std::size_t(9 + k)];
            const game::Vec3 s = render::screen_projection(vp, w);
            ASSERT_GT(s[2], 0.0f) << "the robot is in front of the eye";
            box.x0 = std::min(box.x0, s[0] * kWidth);
            box.x1 = std::max(box.x1, s[0] * kWidth);
            box.y0 = std::min(box.y0, s[1] * kHeight);
            box.y1 = std::max(box.y1, s[1] * kHeight);
        }
        boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 2u);

    for (const app::Fighter* f : m.view.fighters) f->object->rendered = false;
    quietly([&] { m.view.draw(kWidth, kHeight, m.frame, true); });
    const std::vector<std::uint8_t> without = m.fb.read_rgba();
    eye.reset();
    int outside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            if (std::equal(&with[i], &with[i + 3], &without[i])) continue;
            bool in = false;
            for (Box& b : boxes)
                if (float(x) + 1 >= b.x0 && float(x) <= b.x1 && float(y) + 1 >= b.y0 && float(y) <= b.y1) {
                    ++b.inside;
                    in = true;
                }
            outside += !in;
        }
    EXPECT_EQ(outside, 0);
    for (const Box& b : boxes) EXPECT_GT(b.inside, 50) << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
}

// With the glow on, its pass draws the arena again into its own
// framebuffer; with it off, the arena is drawn only on the screen.
TEST(FramePasses, TheGlowPassDrawsTheArenaOffScreen) {
    for (const bool glow : {false, true}) {
        SCOPED_TRACE(glow ? "glow on" : "glow off");
        Match m;
        m.switches.glow = glow;
        m.run(3);
        const unsigned screen = bound_framebuffer();
        std::vector<testkit::GlEvent> events;
        {
            testkit::GlRecorder recorder;
            m.run(1);
            events = recorder.events();
        }
        std::set<unsigned> arena;
        add_vertex_arrays(arena, m.view.arena.batches());
        int arena_off_screen = 0;
        for (const testkit::GlEvent& e : events)
            if (e.kind == testkit::GlEvent::kDraw && e.framebuffer != screen && arena.count(e.vertex_array))
                ++arena_off_screen;
        EXPECT_EQ(arena_off_screen > 0, glow);
    }
}

}  // namespace
