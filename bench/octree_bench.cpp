// Octrees of 65,535-face meshes in a 10,000-unit cube (minimum cell 100): the
// build, and 10,000 sphere queries of radius 200 beside a brute-force scan of
// every face's box over the same queries, measured in the same run.
//
// Two meshes: scenery (a height field whose hills span the cube, the kind of
// mesh projector lights fall on; queries centred on its surface) and a volume
// of small triangles filling the cube (the worst case: no cell is empty;
// queries anywhere in the cube).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

#include "assets/octree.h"
#include "testkit/octree_builders.h"

namespace {

constexpr float kCube = 10000;
constexpr float kRadius = 200;
constexpr std::size_t kFaces = 65535;
constexpr int kQueries = 10000;

using Point = std::array<float, 3>;

struct Case {
    qb::Mesh mesh;
    std::vector<Point> centres;
};

const Case& scenery() {
    static const Case c = [] {
        Case c{testkit::scenery_mesh(kFaces, kCube), {}};
        std::mt19937 random(99);
        std::uniform_real_distribution<float> at(0, kCube);
        for (int i = 0; i < kQueries; ++i) {
            const float x = at(random), y = at(random);
            c.centres.push_back(testkit::scenery_point(x, y, kCube));
        }
        return c;
    }();
    return c;
}

const Case& volume() {
    static const Case c = [] {
        Case c{testkit::lattice_mesh(kFaces, kCube, 2024), {}};
        std::mt19937 random(99);
        std::uniform_real_distribution<float> at(0, kCube);
        for (int i = 0; i < kQueries; ++i) c.centres.push_back({at(random), at(random), at(random)});
        return c;
    }();
    return c;
}

// The peer: every query tests the box of every face.
std::size_t brute_force_queries(const Case& c) {
    using Box = std::array<Point, 2>;
    std::vector<Box> boxes;
    for (const auto& face : c.mesh.faces) {
        Box box{c.mesh.vertices[face.vertex[0]], c.mesh.vertices[face.vertex[0]]};
        for (const auto v : face.vertex)
            for (int k = 0; k < 3; ++k) {
                box[0][k] = std::min(box[0][k], c.mesh.vertices[v][k]);
                box[1][k] = std::max(box[1][k], c.mesh.vertices[v][k]);
            }
        boxes.push_back(box);
    }
    std::size_t found = 0;
    for (const Point& p : c.centres)
        for (const Box& box : boxes) {
            bool apart = false;
            for (int k = 0; k < 3; ++k) apart = apart || box[0][k] > p[k] + kRadius || p[k] - kRadius > box[1][k];
            found += apart ? 0 : 1;
        }
    return found;
}

void build(benchmark::State& state, const Case& c) {
    for (auto _ : state) {
        qb::Octree tree = qb::build_octree(c.mesh, 100);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
}

void queries(benchmark::State& state, const Case& c) {
    const qb::Octree tree = qb::build_octree(c.mesh, 100);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(brute_force_queries(c));
    const double brute_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t found = 0;
    const auto loop_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const Point& p : c.centres) {
            std::vector<std::uint32_t> faces;
            tree.sphere_faces(p, kRadius, faces);
            found += faces.size();
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count() / double(state.iterations());
    benchmark::DoNotOptimize(found);
    state.counters["brute_force_ms"] = brute_seconds * 1000;
    state.counters["x_faster_than_brute_force"] = brute_seconds / seconds;
}

void BM_BuildScenery(benchmark::State& state) { build(state, scenery()); }
void BM_QueriesScenery(benchmark::State& state) { queries(state, scenery()); }
void BM_BuildVolume(benchmark::State& state) { build(state, volume()); }
void BM_QueriesVolume(benchmark::State& state) { queries(state, volume()); }
BENCHMARK(BM_BuildScenery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueriesScenery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildVolume)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueriesVolume)->Unit(benchmark::kMillisecond);

}  // namespace
