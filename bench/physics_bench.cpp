// Sphere and segment queries against mesh affectors of 1k, 20k and 100k
// triangles (a height field over a 10,000-unit square), through the
// triangle tree, with the plain walk over every triangle measured over the
// same queries in the same run: the counter "walk_ratio" is the walk's time
// over the tree's. Also segments over 500 mixed affectors, the force tick
// with 1,000 periodic forces, danger_at over 10,000 objects, and 20 active
// collision testers a tick against the same tests over a world scan.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>

#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/testers.h"
#include "game/world/services.h"
#include "game/world/world.h"
#include "testkit/octree_builders.h"
#include "testkit/physics_builders.h"

namespace {

using game::Vec3;
using namespace game::geom;

constexpr float kCube = 10000;
constexpr float kRadius = 40;
constexpr int kQueries = 256;

// The plain walk: every triangle, in order, with the same tests.
Vec3 closest(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = sub(p, b);
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
    const Vec3 cp = sub(p, c);
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const float denom = 1 / (va + vb + vc);
    return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

std::size_t walk_touch(const game::MeshShape& s, const Vec3& c, float r) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.triangles.size(); ++i) {
        const Vec3 a = s.corner(i, 0);
        const float h = dot(sub(c, a), s.normals[i]);
        if (std::fabs(h) > r) continue;
        const Vec3 q = closest(c, a, s.corner(i, 1), s.corner(i, 2));
        if (length(sub(c, q)) <= r) ++n;
    }
    return n;
}

std::size_t walk_segment(const game::MeshShape& s, const Vec3& A, const Vec3& B) {
    std::size_t n = 0;
    const Vec3 D = sub(B, A);
    for (std::size_t i = 0; i < s.triangles.size(); ++i) {
        const Vec3 a = s.corner(i, 0), e1 = sub(s.corner(i, 1), a), e2 = sub(s.corner(i, 2), a);
        Vec3 nrm = cross(e1, e2);
        const float len = length(nrm);
        if (len < 1e-12f) continue;
        nrm = scale(nrm, 1 / len);
        const float hs = dot(sub(A, a), nrm), he = dot(sub(B, a), nrm);
        if (hs == he || hs < 0 || (hs > 0 && he > 0)) continue;
        const float e11 = dot(e1, e1), e22 = dot(e2, e2), e12 = dot(e1, e2), g = e11 * e22 - e12 * e12;
        const Vec3 P = sub(add(A, scale(D, hs / (hs - he))), a);
        const float u = (e22 * dot(e1, P) - e12 * dot(e2, P)) / g, v = (e11 * dot(e2, P) - e12 * dot(e1, P)) / g;
        if (u >= 0 && v >= 0 && u + v <= 1) ++n;
    }
    return n;
}

// A world with one mesh affector whose cached shape is the height field.
struct Field {
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    game::GameObject* mesh = nullptr;
    game::GameObject* ball = nullptr;
    const game::MeshShape* shape = nullptr;
    std::vector<Vec3> hits, misses;

    explicit Field(std::size_t faces) {
        testkit::SampleData d;
        auto m = testkit::add_collision_mesh(d, "Field", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {testkit::face(0, 1, 2)});
        folder.add("F", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::World& w = scene->world();
        const qb::ObjectRef ref{w.data.file("F"), m.index()};
        game::collision_state(w).meshes[{ref.file, ref.index}] = game::mesh_shape_from(testkit::scenery_mesh(faces, kCube));
        shape = game::mesh_shape(w, ref);
        mesh = scene->mesh("Field", {0, 0, 0}, ref);
        ball = scene->sphere("Ball", {0, 0, 0}, kRadius, 0, 2);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> at(100, kCube - 100);
        for (int i = 0; i < kQueries; ++i) {
            const Vec3 p = testkit::scenery_point(at(random), at(random), kCube);
            hits.push_back({p[0], p[1], p[2] + kRadius / 2});
            misses.push_back({p[0], p[1], p[2] + 3 * kRadius});
        }
    }
};

Field& field(std::size_t faces) {
    static std::map<std::size_t, std::unique_ptr<Field>> fields;
    auto& f = fields[faces];
    if (!f) f = std::make_unique<Field>(faces);
    return *f;
}

template <class Fn>
double seconds(Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TouchFaces(benchmark::State& state) {
    Field& f = field(std::size_t(state.range(0)));
    const auto& centres = state.range(1) ? f.hits : f.misses;
    game::World& w = f.scene->world();
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        testkit::PhysicsScene::move(f.ball, centres[i++ % centres.size()]);
        found += game::touch_faces(w, f.ball, f.mesh, false).size();
    }
    benchmark::DoNotOptimize(found);
    const double tree = seconds([&] {
        for (const Vec3& c : centres) {
            testkit::PhysicsScene::move(f.ball, c);
            benchmark::DoNotOptimize(game::touch_faces(w, f.ball, f.mesh, false));
        }
    });
    const double walk = seconds([&] {
        for (const Vec3& c : centres) benchmark::DoNotOptimize(walk_touch(*f.shape, c, kRadius));
    });
    state.counters["walk_ratio"] = walk / tree;
    state.SetLabel(state.range(1) ? "hit" : "miss");
}
BENCHMARK(BM_TouchFaces)->ArgsProduct({{1000, 20000, 100000}, {1, 0}})->Unit(benchmark::kMicrosecond);

void BM_SegmentOnMesh(benchmark::State& state) {
    Field& f = field(std::size_t(state.range(0)));
    game::World& w = f.scene->world();
    f.mesh->groups = 1;
    std::size_t i = 0, found = 0;
    auto cast = [&](const Vec3& p) {
        return game::segment(w, {p[0], p[1], p[2] + 500}, {p[0], p[1], p[2] - 500}, 1).hit;
    };
    for (auto _ : state) found += cast(f.hits[i++ % f.hits.size()]);
    benchmark::DoNotOptimize(found);
    const double tree = seconds([&] {
        for (const Vec3& p : f.hits) benchmark::DoNotOptimize(cast(p));
    });
    const double walk = seconds([&] {
        for (const Vec3& p : f.hits)
            benchmark::DoNotOptimize(walk_segment(*f.shape, {p[0], p[1], p[2] + 500}, {p[0], p[1], p[2] - 500}));
    });
    state.counters["walk_ratio"] = walk / tree;
}
BENCHMARK(BM_SegmentOnMesh)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 500 affectors: flat boxes, spheres and a few small meshes in a row.
void BM_SegmentOverMixedAffectors(benchmark::State& state) {
    static testkit::PhysicsScene scene;
    static bool made = false;
    if (!made) {
        made = true;
        for (int i = 0; i < 500; ++i) {
            const float x = float(i) * 10;
            if (i % 2)
                scene.box("B" + std::to_string(i), {x, 0, 0}, {-4, -4, 0}, {4, 4, 0}, 1);
            else
                scene.sphere("S" + std::to_string(i), {x, 0, 5}, 3, 0, 1);
        }
    }
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        const float x = float(i++ % 500) * 10;
        found += game::segment(scene.world(), {x, 0, 10}, {x, 0, -10}, 1).hit;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SegmentOverMixedAffectors)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 1,000 spheres with a periodic force each over a box floor, ticked every
// 20 ms of scene time: most ticks apply nothing, one in 25 applies them all.
void BM_ForceTick(benchmark::State& state) {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    game::GameObject* floor = scene.box("Floor", {0, 0, 0}, {-1000, -1, -1000}, {1000, 0, 1000}, 0x200);
    w.create_child(floor, "Stone", "UniqueActorProperty\\Material");
    for (int i = 0; i < 1000; ++i) {
        game::GameObject* s = scene.sphere("S", {float(i % 40) * 40 - 800, 0.5f, float(i / 40) * 40 - 500}, 1, 0, 2);
        game::GameObject* f = w.create_child(s, "Push", "UniqueActorProperty\\Force\\Common");
        w.forces->force(*f).period = 500;
    }
    for (auto _ : state) {
        w.scene_ms += 20;
        w.forces->tick();
    }
    state.counters["deliveries"] = double(w.forces->deliveries);
}
BENCHMARK(BM_ForceTick)->Unit(benchmark::kMicrosecond);

// danger_at over 10,000 objects of which 100 are danger sources.
void BM_DangerAt(benchmark::State& state) {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    for (int i = 0; i < 9900; ++i) scene.actor("Prop");
    for (int i = 0; i < 100; ++i) {
        game::GameObject* s = scene.sphere("Fire", {float(i % 10) * 100, 0, float(i / 10) * 100}, 20, 60, 0x1000);
        w.create_child(s, "Danger", "UniqueActorProperty\\Danger")->danger = 1;
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> at(0, 1000);
    std::vector<Vec3> points;
    for (int i = 0; i < 1000; ++i) points.push_back({at(random), 0, at(random)});
    std::size_t i = 0;
    float total = 0;
    for (auto _ : state) total += w.danger_at(points[i++ % points.size()]);
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_DangerAt)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 20 active testers (two limbs each, a force attached) among 2,000
// affectors and 8,000 plain objects, each ticked once per iteration. The
// peer runs the same tests over a scan of the whole world for its
// affectors, as a tester would without the affector list: "scan_ratio" is
// the peer's time over the testers'.
void BM_ActiveTesters(benchmark::State& state) {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    for (int i = 0; i < 8000; ++i) scene.actor("Prop");
    for (int i = 0; i < 2000; ++i) {
        const Vec3 at{float(i % 50) * 20, 0, float(i / 50) * 20};
        if (i % 2)
            scene.box("Crate", at, {-4, -4, -4}, {4, 4, 4}, 2);
        else
            scene.sphere("Post", at, 3, 0, i % 4 ? 2 : 1);
    }
    game::GameObject* push = w.create_child(nullptr, "Push", "UniqueActorProperty\\Force\\Common");
    testkit::TesterCalls calls(w);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 20; ++i) {
        game::GameObject* limb = scene.actor("Limb");
        scene.sphere("Fist", {float(i) * 37, 0, 100}, 2, 0, 0, limb);
        scene.sphere("Foot", {float(i) * 37 + 5, 0, 300}, 2, 0, 0, limb);
        const std::uint32_t id = calls.make();
        calls.on(id, "SetGroupFilter(dword)")->arg_u32(0, 2).call();
        calls.on(id, "AddSourceBranch(class CActor)")->arg_u32(0, limb->handle).call();
        calls.on(id, "SetAttachedForce(class CForce)")->arg_u32(0, push->handle).call();
        calls.on(id, "Activate()")->call();
        ids.push_back(id);
    }
    using clock = std::chrono::steady_clock;
    double testers = 0, scan = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (std::uint32_t id : ids) game::tick_collision_tester(w, id);
        const auto t1 = clock::now();
        for (std::uint32_t id : ids) {
            const game::Tester& t = *game::find_tester(w, id);
            for (game::GameObject* a : w.affectors()) {
                if (!(a->groups & t.group_filter) || a->shape == game::kCone) continue;
                for (game::GameObject* limb : t.branches)
                    for (game::GameObject* s : limb->children)
                        if (game::touch(w, s, a)) {
                            ++found;
                            break;
                        }
            }
        }
        const auto t2 = clock::now();
        testers += std::chrono::duration<double>(t1 - t0).count();
        scan += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(found);
    state.counters["scan_ratio"] = scan / testers;
    state.counters["deliveries"] = double(w.forces->deliveries);
}
BENCHMARK(BM_ActiveTesters)->Unit(benchmark::kMicrosecond);

}  // namespace
