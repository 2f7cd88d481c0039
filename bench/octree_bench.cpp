// Octrees of a 65,535-face mesh in a 10,000-unit cube (minimum cell 100): the
// build, and 10,000 sphere queries of radius 200 against a brute-force scan
// of every face's box over the same queries, measured in the same run.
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

const qb::Mesh& mesh() {
    static const qb::Mesh m = testkit::lattice_mesh(65535, kCube, 2024);
    return m;
}

const std::vector<std::array<float, 3>>& centres() {
    static const auto list = [] {
        std::mt19937 random(99);
        std::uniform_real_distribution<float> at(0, kCube);
        std::vector<std::array<float, 3>> out(10000);
        for (auto& c : out) c = {at(random), at(random), at(random)};
        return out;
    }();
    return list;
}

// The peer: every query tests the box of every face.
std::size_t brute_force_queries() {
    using Box = std::array<std::array<float, 3>, 2>;
    std::vector<Box> boxes;
    for (const auto& face : mesh().faces) {
        Box box{mesh().vertices[face.vertex[0]], mesh().vertices[face.vertex[0]]};
        for (const auto v : face.vertex)
            for (int k = 0; k < 3; ++k) {
                box[0][k] = std::min(box[0][k], mesh().vertices[v][k]);
                box[1][k] = std::max(box[1][k], mesh().vertices[v][k]);
            }
        boxes.push_back(box);
    }
    std::size_t found = 0;
    for (const auto& c : centres())
        for (const Box& box : boxes) {
            bool apart = false;
            for (int k = 0; k < 3; ++k) apart = apart || box[0][k] > c[k] + kRadius || c[k] - kRadius > box[1][k];
            found += apart ? 0 : 1;
        }
    return found;
}

void BM_BuildOctree(benchmark::State& state) {
    for (auto _ : state) {
        qb::Octree tree = qb::build_octree(mesh(), 100);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
}
BENCHMARK(BM_BuildOctree)->Unit(benchmark::kMillisecond);

void BM_SphereQueries(benchmark::State& state) {
    const qb::Octree tree = qb::build_octree(mesh(), 100);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(brute_force_queries());
    const double brute_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t found = 0;
    const auto loop_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& c : centres()) {
            std::vector<std::uint32_t> faces;
            tree.sphere_faces(c, kRadius, faces);
            found += faces.size();
        }
    }
    const double octree_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count() / double(state.iterations());
    benchmark::DoNotOptimize(found);
    state.counters["brute_force_ms"] = brute_seconds * 1000;
    state.counters["x_faster_than_brute_force"] = brute_seconds / octree_seconds;
}
BENCHMARK(BM_SphereQueries)->Unit(benchmark::kMillisecond);

}  // namespace
