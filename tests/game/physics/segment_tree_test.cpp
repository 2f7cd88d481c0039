// Segments through the triangle tree against a walk over every triangle:
// the world's line of sight, the nearest hit and the list of hits answer
// exactly as the walk does, in the walk's triangle order, for long slanted
// segments across a hilly mesh as well as short and vertical ones.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "game/physics/contacts.h"
#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "testkit/octree_builders.h"
#include "testkit/physics_builders.h"

namespace {

using game::Vec3;
using namespace game::geom;

constexpr float kCube = 2000.0f;
constexpr std::uint32_t kSight = 0x200000;

// The walk: every triangle in order, faces hit only from their front.
struct WalkHit {
    std::int32_t face;
    float t;
};
std::vector<WalkHit> walk(const game::MeshShape& s, const Vec3& A, const Vec3& B) {
    std::vector<WalkHit> out;
    const Vec3 D = sub(B, A);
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
        const float t = hs / (hs - he);
        const Vec3 P = sub(add(A, scale(D, t)), a);
        const float u = (e22 * dot(e1, P) - e12 * dot(e2, P)) / g, v = (e11 * dot(e2, P) - e12 * dot(e1, P)) / g;
        if (u >= 0 && v >= 0 && u + v <= 1) out.push_back({std::int32_t(i), t});
    }
    return out;
}

struct SegmentTree : testing::Test {
    SegmentTree() {
        testkit::SampleData d;
        auto m = testkit::add_collision_mesh(d, "Hills", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {testkit::face(0, 1, 2)});
        folder.add("F", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::World& w = scene->world();
        const qb::ObjectRef ref{w.data.file("F"), m.index()};
        game::collision_state(w).meshes[{ref.file, ref.index}] =
            game::mesh_shape_from(testkit::scenery_mesh(4000, kCube));
        shape = game::mesh_shape(w, ref);
        mesh = scene->mesh("Hills", {0, 0, 0}, ref, kSight);
    }

    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    const game::MeshShape* shape = nullptr;
    game::GameObject* mesh = nullptr;
};

TEST_F(SegmentTree, AnswersAsTheWalkOverEveryTriangle) {
    game::World& w = scene->world();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-100.0f, kCube + 100.0f), up(-200.0f, kCube * 1.2f);
    std::size_t blocked = 0, clear = 0, several = 0;
    for (int i = 0; i < 400; ++i) {
        Vec3 a{across(random), across(random), up(random)};
        Vec3 b{across(random), across(random), up(random)};
        if (i % 4 == 0) b = {a[0], a[1], -500.0f};   // straight down
        if (i % 4 == 1) b = {a[0] + 3, a[1] - 2, a[2] - 40};  // short
        SCOPED_TRACE(i);
        const std::vector<WalkHit> all = walk(*shape, a, b);
        EXPECT_EQ(w.segment_blocked(a, b), !all.empty());
        const game::Contact nearest = game::segment(w, a, b, kSight);
        ASSERT_EQ(nearest.hit, !all.empty());
        std::vector<game::Contact> listed = game::segment_hits(w, a, b, kSight, false);
        ASSERT_EQ(listed.size(), all.size());
        for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(listed[k].face, all[k].face);
        if (all.empty()) {
            ++clear;
            continue;
        }
        ++blocked;
        several += all.size() > 1;
        // The smallest fraction; the lower triangle of equal ones.
        WalkHit best = all.front();
        for (const WalkHit& h : all)
            if (h.t < best.t) best = h;
        EXPECT_EQ(nearest.face, best.face);
        EXPECT_EQ(nearest.distance, best.t * length(sub(b, a)));
    }
    // The sample holds every kind of answer.
    EXPECT_GT(blocked, 50u);
    EXPECT_GT(clear, 50u);
    EXPECT_GT(several, 5u);
}

TEST_F(SegmentTree, SightSkipsSpheresAndOtherGroupsAndSeesBoxes) {
    game::World& w = scene->world();
    const Vec3 a{-500, -500, 100}, b{-500, -300, 100};  // off the mesh
    EXPECT_FALSE(w.segment_blocked(a, b));
    scene->sphere("Ball", {-500, -400, 100}, 20, 0, kSight);
    EXPECT_FALSE(w.segment_blocked(a, b)) << "spheres never block sight";
    scene->box("Other", {-500, -400, 100}, {-50, -50, 0}, {50, 50, 0}, 1);
    EXPECT_FALSE(w.segment_blocked(a, b));
    game::GameObject* wall = scene->box("Wall", {-500, -400, 100}, {-50, -50, 0}, {50, 50, 0}, kSight);
    testkit::PhysicsScene::turn(wall, {1, 0, 0}, {0, 0, 1}, {0, -1, 0});  // its plane across the segment
    EXPECT_TRUE(w.segment_blocked(a, b));
    EXPECT_EQ(w.segment_blocked(a, b), game::segment(w, a, b, kSight).hit);
}

}  // namespace
