// Sphere and segment queries against mesh affectors of 1k, 20k and 100k
// triangles (a height field over a 10,000-unit square), through the
// triangle tree, with the plain walk over every triangle measured over the
// same queries in the same run: the counter "walk_ratio" is the walk's time
// over the tree's. Also segments over 500 mixed affectors, the force tick
// with 1,000 periodic forces, danger_at over 10,000 objects and the simple
// physics of 100 props per world tick.

// with 1,000 periodic forces and danger_at over 10,000 objects; and, in a
// world with 50,000 other objects, segments, the force tick and danger_at
// over the frame's affector list against the same work over a fresh walk
// of the store each time (the counter "uncached_ratio": the walk's time
// over the list's).

// with 1,000 periodic forces, danger_at over 10,000 objects, and 20 active
// collision testers a tick against the same tests over a world scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>

#include "game/physics/contacts.h"
#include "game/physics/danger.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"

#include "game/physics/testers.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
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
// 500 affectors along x, boxes and spheres in turn, in groups 1.
void add_mixed_affectors(testkit::PhysicsScene& scene) {
    for (int i = 0; i < 500; ++i) {
        const float x = float(i) * 10;
        if (i % 2)
            scene.box("B" + std::to_string(i), {x, 0, 0}, {-4, -4, 0}, {4, 4, 0}, 1);
        else
            scene.sphere("S" + std::to_string(i), {x, 0, 5}, 3, 0, 1);
    }
}

void BM_SegmentOverMixedAffectors(benchmark::State& state) {
    static testkit::PhysicsScene scene;
    static bool made = false;
    if (!made) {
        made = true;
        add_mixed_affectors(scene);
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

// 100 bouncing spheres with a "Physics\Simple" property each over a box
// floor, one simple-physics tick per 20 ms of scene time. The same props
// without collision groups (integration only) are timed over the same ticks
// in the same run: "collision_ratio" is the whole step's time over theirs.
struct Props {
    testkit::PhysicsScene scene;
    std::vector<game::GameObject*> spheres;

    explicit Props(bool collide) {
        game::World& w = scene.world();
        scene.box("Floor", {0, 0, 0}, {-1000, -1, -1000}, {1000, 0, 1000}, 1);
        for (int i = 0; i < 100; ++i) {
            game::GameObject* s =
                scene.sphere("Prop", {float(i % 10) * 20 - 100, 5.0f + float(i % 7), float(i / 10) * 20 - 100}, 1, 0, 2);
            game::SimplePhysics& p = w.simple_physics->state(w.create_child(s, "P", "Physics\\Simple"));
            p.period = 20;
            p.weight = 1;
            p.momentum = {0.05f, 0, 0.02f};
            p.bounces = true;
            p.push_out = true;
            p.lost_on_bounce = 0.01f;
            p.multiplier_on_bounce = 0.8f;
            p.collision_groups = collide ? 1u : 0u;
            p.shapes = {s};
            spheres.push_back(s);
        }
    }
    void tick() {
        game::World& w = scene.world();
        w.scene_ms += 20;
        w.simple_physics->tick();
    }
};

void BM_SimplePhysicsProps(benchmark::State& state) {
    Props props(true);
    for (auto _ : state) props.tick();
    benchmark::DoNotOptimize(props.spheres.front()->local.m[10]);
    Props whole(true), plain(false);
    const double collide = seconds([&] {
        for (int i = 0; i < 200; ++i) whole.tick();
    });
    const double integrate = seconds([&] {
        for (int i = 0; i < 200; ++i) plain.tick();
    });
    state.counters["props"] = double(props.spheres.size());
    state.counters["collision_ratio"] = collide / integrate;
}
BENCHMARK(BM_SimplePhysicsProps)->Unit(benchmark::kMicrosecond);

// Two fighters walking over the 20k-triangle field (turned so that its
// heights point up), each tick one fighter_tick per fighter. The plain walk
// over every triangle for the same ground spheres, timed in the same run,
// gives the counter "walk_ratio": the walk's time over the ticks'.
struct Arena {
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    const game::MeshShape* shape = nullptr;
    game::GameObject* field = nullptr;
    std::vector<game::GameObject*> fighters;

    Arena() {
        testkit::SampleData d;
        auto m = testkit::add_collision_mesh(d, "Field", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {testkit::face(0, 1, 2)});
        testkit::GroundedFighter robot;
        robot.record.stats = testkit::default_stats_record();
        robot.ground_radius = kRadius / 4;
        robot.ground_at = {0, kRadius / 4, 0};
        robot.push_radius = 10;
        const std::uint32_t fd = testkit::add_grounded_fighter(d, robot).index();
        folder.add("F", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::World& w = scene->world();
        w.instantiate_file("F");
        const qb::ObjectRef ref{w.data.file("F"), m.index()};
        game::collision_state(w).meshes[{ref.file, ref.index}] = game::mesh_shape_from(testkit::scenery_mesh(20000, kCube));
        shape = game::mesh_shape(w, ref);
        field = scene->mesh("Field", {0, 0, 0}, ref);
        testkit::PhysicsScene::turn(field, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
        for (int i = 0; i < 2; ++i) fighters.push_back(scene->live_fighter("F", fd, {}));
        fighters[0]->opponents.push_back(fighters[1]->handle);
        fighters[1]->opponents.push_back(fighters[0]->handle);
        place(0);
    }

    // Both fighters just above the ground in the field's gentle basin
    // around (2500, 5000), walking apart.
    void place(int round) {
        for (std::size_t i = 0; i < fighters.size(); ++i) {
            const float x = kCube / 4 + float(i) * 30 + float(round % 7) * 20, y = kCube / 2 + float(round % 5) * 20;
            const Vec3 p = testkit::scenery_point(x, y, kCube);
            testkit::PhysicsScene::move(fighters[i], {p[0], p[2] + 1, -p[1]});
            fighters[i]->momentum = {i ? 1.5f : -1.5f, 0, 0.5f};
        }
    }

    // The ground spheres in the field's own frame, where the walk runs.
    Vec3 sphere_in_field(const game::GameObject* f) const {
        const game::GameObject* s = scene->world().forces->surfaces(*const_cast<game::GameObject*>(f)).sphere;
        return to_local(field->world(), position(s->world()));
    }
};

void BM_FighterTick(benchmark::State& state) {
    static Arena arena;
    game::World& w = arena.scene->world();
    int ticks = 0, round = 0;
    std::size_t rests = 0;
    auto tick = [&] {
        if (++ticks % 200 == 0) arena.place(++round);
        for (std::size_t k = 0; k < arena.fighters.size(); ++k) {
            game::GameObject* f = arena.fighters[k];
            if (f->on_floor) f->momentum = {k ? 1.5f : -1.5f, f->momentum[1], 0.5f};  // running on
            w.forces->fighter_tick(*f);
            rests += f->on_floor;
        }
    };
    for (auto _ : state) tick();
    const int n = 256;
    std::vector<Vec3> spheres;
    const double ticked = seconds([&] {
        for (int i = 0; i < n; ++i) {
            tick();
            for (game::GameObject* f : arena.fighters) spheres.push_back(arena.sphere_in_field(f));
        }
    });
    const double walk = seconds([&] {
        for (const Vec3& c : spheres) benchmark::DoNotOptimize(walk_touch(*arena.shape, c, kRadius / 4));
    });
    state.counters["walk_ratio"] = walk / ticked;
    state.counters["resting"] = double(rests) / double(2 * (ticks == 0 ? 1 : ticks));
}
BENCHMARK(BM_FighterTick)->Unit(benchmark::kMicrosecond);

// 500 mixed affectors, 100 danger sources and 1,000 periodic forces among
// `others` other objects; every round is a new frame.
struct CrowdedScene {
    testkit::PhysicsScene scene;
    std::vector<Vec3> points;

    explicit CrowdedScene(int others) {
        game::World& w = scene.world();
        for (int i = 0; i < others; ++i) scene.actor("Prop");
        game::GameObject* floor = scene.box("Floor", {0, 0, 0}, {-1000, -1, -1000}, {1000, 0, 1000}, 0x200);
        w.create_child(floor, "Stone", "UniqueActorProperty\\Material");
        add_mixed_affectors(scene);
        for (int i = 0; i < 100; ++i) {
            game::GameObject* s = scene.sphere("Fire", {float(i % 10) * 100, 0, float(i / 10) * 100}, 20, 60, 0x1000);
            w.create_child(s, "Danger", "UniqueActorProperty\\Danger")->danger = 1;
        }
        for (int i = 0; i < 1000; ++i) {
            game::GameObject* s = scene.sphere("P", {float(i % 40) * 40 - 800, 0.5f, float(i / 40) * 40 - 500}, 1, 0, 2);
            game::GameObject* f = w.create_child(s, "Push", "UniqueActorProperty\\Force\\Common");
            w.forces->force(*f).period = 500;
        }
        std::mt19937 random(5);
        std::uniform_real_distribution<float> at(0, 1000);
        for (int i = 0; i < 1000; ++i) points.push_back({at(random), 0, at(random)});
    }
};

CrowdedScene& crowded(int others = 50000) {
    static std::map<int, std::unique_ptr<CrowdedScene>> scenes;
    auto& c = scenes[others];
    if (!c) c = std::make_unique<CrowdedScene>(others);
    return *c;
}

// The segment query over a fresh affectors() walk, as it was before the list.
bool segment_over_store(game::World& w, const Vec3& from, const Vec3& to) {
    bool hit = false;
    float best = 0;
    for (game::GameObject* a : w.affectors()) {
        if (a->destroyed || !game::in_scene(a) || !(a->groups & 1) || a->shape == game::kSphere) continue;
        const auto h = game::segment_hit(w, *a, from, to);
        if (h && (!hit || h->contact.distance < best)) {
            hit = true;
            best = h->contact.distance;
        }
    }
    return hit;
}

// danger_at over every object of the store, as it was before the list.
float danger_over_store(game::World& w, const Vec3& point) {
    float total = 0;
    for (game::GameObject& o : w.objects) {
        if (!o.shape || !(o.groups & game::kDangerGroup) || o.destroyed || !game::in_scene(&o)) continue;
        game::GameObject* d = game::danger_property(o);
        if (!d || !(d->danger > 0.0f)) continue;
        total += game::danger_intensity(w, o, point) * d->danger;
    }
    return total;
}

// One frame of 1,000 segment queries, with real hits. Also the same frame
// among 1,000 other objects: "crowd_ratio" is the time among 50,000 over
// that (within_budget is 1 when it is <= 1.2).
void BM_SegmentsOverTheFrameList(benchmark::State& state) {
    game::World& w = crowded().scene.world();
    game::World& few = crowded(1000).scene.world();
    auto cast = [&](std::size_t q) {
        const float x = float(q % 500) * 10;
        return std::pair<Vec3, Vec3>{{x, 0, 10}, {x, 0, -10}};
    };
    std::size_t found = 0;
    double listed = 0, walked = 0, best_few = 1e30, best_many = 1e30;
    auto frame = [&](game::World& in) {
        ++in.frame;
        return seconds([&] {
            for (std::size_t q = 0; q < 1000; ++q) found += game::segment(in, cast(q).first, cast(q).second, 1).hit;
        });
    };
    for (auto _ : state) {
        best_few = std::min(best_few, frame(few));
        const double many = frame(w);
        best_many = std::min(best_many, many);
        listed += many;
        walked += seconds([&] {
            for (std::size_t q = 0; q < 1000; ++q) found += segment_over_store(w, cast(q).first, cast(q).second);
        });
    }
    benchmark::DoNotOptimize(found);
    state.counters["uncached_ratio"] = walked / listed;
    state.counters["crowd_ratio"] = best_many / best_few;
    state.counters["within_budget"] = best_many / best_few <= 1.2 ? 1 : 0;
    state.counters["hits_per_frame"] = double(found) / double(3 * state.iterations());
}
BENCHMARK(BM_SegmentsOverTheFrameList)->Iterations(8)->Unit(benchmark::kMillisecond);

// One force tick per frame; the peer walks the store once more per tick,
// which is what the tick's own affectors() call cost.
void BM_ForceTickOverTheFrameList(benchmark::State& state) {
    CrowdedScene& c = crowded();
    game::World& w = c.scene.world();
    double listed = 0, walked = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        listed += seconds([&] {
            for (int t = 0; t < 50; ++t) {
                ++w.frame;
                w.scene_ms += 20;
                w.forces->tick();
            }
        });
        walked += seconds([&] {
            for (int t = 0; t < 50; ++t) {
                ++w.frame;
                w.scene_ms += 20;
                n += w.affectors().size();
                w.forces->tick();
            }
        });
    }
    benchmark::DoNotOptimize(n);
    state.counters["uncached_ratio"] = walked / listed;
}
BENCHMARK(BM_ForceTickOverTheFrameList)->Iterations(3)->Unit(benchmark::kMillisecond);

// 1,000 danger_at queries.
void BM_DangerAtOverShapedObjects(benchmark::State& state) {
    CrowdedScene& c = crowded();
    game::World& w = c.scene.world();
    float total = 0;
    double listed = 0, walked = 0;
    for (auto _ : state) {
        listed += seconds([&] {
            for (const Vec3& p : c.points) total += w.danger_at(p);
        });
        walked += seconds([&] {
            for (const Vec3& p : c.points) total += danger_over_store(w, p);
        });
    }
    benchmark::DoNotOptimize(total);
    state.counters["uncached_ratio"] = walked / listed;
}
BENCHMARK(BM_DangerAtOverShapedObjects)->Iterations(5)->Unit(benchmark::kMillisecond);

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
