// The observer camera's director on a hilly arena of 20,000 triangles in
// the line-of-sight group: one camera watching 6 creatures, with 20
// teleport destinations, ticked every 20 ms of scene time as a script's
// DeltaTick does (the time per iteration is the time per tick; the target
// is 0.2 ms). The same run measures the line-of-sight tests the ticks made
// through the triangle tree against the walk over every triangle of the
// arena: "sight_us" and "walk_us" per tick, and "walk_ratio", the walk's
// time over the tree's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/observer/observe_command.h"
#include "game/observer/observer.h"
#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "testkit/observer_builders.h"
#include "testkit/octree_builders.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;
using namespace game::geom;

constexpr float kCube = 2000.0f;  // the arena's side; its hills rise to about that
constexpr std::uint32_t kSight = 0x200000;
constexpr int kWatched = 6;
constexpr int kDestinations = 20;

// The height of the arena's ground at world (x, z): the height field is
// stored with its heights along its third axis, turned to stand up.
float ground(float x, float z) { return testkit::scenery_point(x, -z, kCube)[2]; }

struct Arena {
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    const game::MeshShape* shape = nullptr;
    GameObject* mesh = nullptr;
    GameObject* camera = nullptr;
    std::vector<GameObject*> watched;
    game::ObserveCommand* command = nullptr;

    Arena() {
        testkit::SampleData d;
        auto m = testkit::add_collision_mesh(d, "Hills", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {testkit::face(0, 1, 2)});
        folder.add("F", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::World& w = scene->world();
        const qb::ObjectRef ref{w.data.file("F"), m.index()};
        game::collision_state(w).meshes[{ref.file, ref.index}] =
            game::mesh_shape_from(testkit::scenery_mesh(20000, kCube));
        shape = game::mesh_shape(w, ref);
        mesh = scene->mesh("Hills", {0, 0, 0}, ref, kSight);
        // Local (x, y, height) stands at world (x, height, -y).
        testkit::PhysicsScene::turn(mesh, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});

        // The fight on the slope of the big hill, the camera behind it.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> spread(-150.0f, 150.0f);
        const float cx = 0.3f * kCube, cz = -0.5f * kCube;
        for (int i = 0; i < kWatched; ++i) {
            const float x = cx + spread(random), z = cz + spread(random);
            watched.push_back(testkit::watched_creature(*scene, "W" + std::to_string(i), {x, ground(x, z), z}));
        }
        camera = testkit::camera_creature(*scene, "Cam", {cx, ground(cx, cz - 400) + 60, cz - 400},
                                          {.body = true});
        game::ObserverSystem& o = *w.observer;
        o.observe(*camera, watched);
        command = static_cast<game::ObserveCommand*>(o.find(*camera)->commands.front().get());
        // The destinations the scene's scripts would have named: a ring of
        // posts around the fight.
        for (int i = 0; i < kDestinations; ++i) {
            const float a = float(i) * 6.2831853f / kDestinations;
            const float x = cx + 500 * std::sin(a), z = cz + 500 * std::cos(a);
            GameObject* post = scene->actor("Post" + std::to_string(i));
            testkit::PhysicsScene::move(post, {x, ground(x, z) + 40, z});
            command->dests.push_back(post);
        }
        command->gather_pending = false;
        command->dest_spread = 1000.0f;
    }

    // One tick of the camera at the next scene time, the creatures a step on.
    void tick(std::uint32_t n) {
        game::World& w = scene->world();
        ++w.frame;
        w.scene_ms += 20;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const float a = float(n) * 0.01f + float(i);
            const Vec3 p = position(watched[i]->local);
            const float x = p[0] + std::cos(a), z = p[2] + std::sin(a);
            testkit::PhysicsScene::move(watched[i], {x, ground(x, z), z});
        }
        w.observer->delta_tick(*camera, 20.0f);
    }
};

// The walk over every triangle of the arena, for one segment in world
// coordinates: whether any front face is crossed.
bool walk_blocked(const Arena& arena, const Vec3& from, const Vec3& to) {
    const qb::Transform T = arena.mesh->world();
    const Vec3 A = to_local(T, from), D = dir_to_local(T, sub(to, from));
    const game::MeshShape& s = *arena.shape;
    for (std::size_t i = 0; i < s.triangles.size(); ++i) {
        const Vec3 a = s.corner(i, 0), e1 = sub(s.corner(i, 1), a), e2 = sub(s.corner(i, 2), a);
        Vec3 n = cross(e1, e2);
        const float len = length(n);
        if (len < 1e-12f) continue;
        n = scale(n, 1 / len);
        const float hs = dot(sub(A, a), n), he = dot(sub(add(A, D), a), n);
        if (hs == he || hs < 0 || (hs > 0 && he > 0)) continue;
        const float e11 = dot(e1, e1), e22 = dot(e2, e2), e12 = dot(e1, e2), g = e11 * e22 - e12 * e12;
        if (std::fabs(g) < 1e-18f) continue;
        const Vec3 P = sub(add(A, scale(D, hs / (hs - he))), a);
        const float u = (e22 * dot(e1, P) - e12 * dot(e2, P)) / g, v = (e11 * dot(e2, P) - e12 * dot(e1, P)) / g;
        if (u >= 0 && v >= 0 && u + v <= 1) return true;
    }
    return false;
}

template <class Fn>
double seconds(Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ObserverAutopilot(benchmark::State& state) {
    Arena arena;
    game::World& w = arena.scene->world();
    std::uint32_t n = 0;
    for (auto _ : state) arena.tick(n++);

    // The same ticks again, recording their sight tests, then those tests
    // through the tree and through the walk.
    constexpr std::uint32_t kTicks = 500;
    std::vector<std::pair<Vec3, Vec3>> segments;
    auto sight = w.segment_blocked;
    w.segment_blocked = [&](const Vec3& a, const Vec3& b) {
        segments.emplace_back(a, b);
        return sight(a, b);
    };
    for (std::uint32_t i = 0; i < kTicks; ++i) arena.tick(n++);
    w.segment_blocked = sight;
    std::size_t blocked = 0, walked = 0;
    const double tree = seconds([&] {
        for (const auto& [a, b] : segments) blocked += w.segment_blocked(a, b);
    });
    const double walk = seconds([&] {
        for (const auto& [a, b] : segments) walked += walk_blocked(arena, a, b);
    });
    if (blocked != walked) state.SkipWithError("the tree and the walk disagree");
    state.counters["sights_per_tick"] = double(segments.size()) / kTicks;
    state.counters["blocked_share"] = segments.empty() ? 0.0 : double(blocked) / double(segments.size());
    state.counters["sight_us"] = tree * 1e6 / kTicks;
    state.counters["walk_us"] = walk * 1e6 / kTicks;
    state.counters["walk_ratio"] = walk / tree;
}
BENCHMARK(BM_ObserverAutopilot)->Unit(benchmark::kMicrosecond);

}  // namespace
