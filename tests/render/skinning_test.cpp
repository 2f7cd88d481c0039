#include "render/skinning.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using render::Point3;

qb::Transform moved(float x, float y, float z) { return qb::transform_from({x, y, z}, {0, 0, 0, 1}); }

// A quarter turn about z: x goes to y, y to -x.
qb::Transform quarter_turn() {
    const float h = std::sqrt(0.5f);
    qb::Transform t = qb::transform_from({0, 0, 0}, {0, 0, h, h});
    for (float& v : t.m) v = std::round(v);  // exact axes
    return t;
}

void expect_point(const Point3& actual, const Point3& expected) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(actual[k], expected[k]) << "component " << k;
}

// Two bones; vertex weights (255, 0), (0, 0) and (128, 128).
//   bone A: bind at (1, 0, 0), posed at (1, 2, 3): A(p) = p + (0, 2, 3)
//   bone B: bind at the origin, posed a quarter turn about z: B(p) = (-p.y, p.x, p.z)
TEST(Skinning, HandComputedPositions) {
    qb::Mesh mesh;
    mesh.vertices = {{1, 0, 0}, {0, 5, 0}, {2, 4, 6}};
    std::vector<qb::SkinBone> bones(2);
    bones[0].bind = moved(1, 0, 0);
    bones[0].weights = {255, 0, 128};
    bones[1].weights = {0, 0, 128};
    const std::vector<std::int32_t> channels{0, 1};
    const std::vector<qb::Transform> inverse{render::inverse_placement(bones[0].bind),
                                             render::inverse_placement(bones[1].bind)};
    const std::vector<qb::Transform> pose{moved(1, 2, 3), quarter_turn()};

    const struct {
        const char* name;
        qb::Transform root;
        std::array<Point3, 3> expected;
    } cases[] = {
        // v0 follows A alone; v1 has no weight and keeps its bind position
        // (the root does not move it); v2 is the mean of A (2, 6, 9) and B (-4, 2, 6).
        {"identity root", qb::Transform{}, {{{1, 2, 3}, {0, 5, 0}, {-1, 4, 7.5f}}}},
        {"root moved by 10 in x", moved(10, 0, 0), {{{11, 2, 3}, {0, 5, 0}, {9, 4, 7.5f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point3> out = render::skin_vertices(mesh, bones, channels, inverse, pose, c.root);
        ASSERT_EQ(out.size(), 3u);
        for (std::size_t v = 0; v < 3; ++v) expect_point(out[v], c.expected[v]);
    }
}

TEST(Skinning, BonesWithoutAChannelInThePoseFollowTheRoot) {
    qb::Mesh mesh;
    mesh.vertices = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    std::vector<qb::SkinBone> bones(2);
    bones[0].weights = {255};  // shorter than the vertex list
    bones[1].weights = {0, 64, 0, 9};  // longer: the extra byte is never read
    const std::vector<qb::Transform> inverse(2);
    const std::vector<qb::Transform> pose{moved(5, 5, 5)};
    const qb::Transform root = moved(0, 0, 100);
    const struct {
        const char* name;
        std::vector<std::int32_t> channels;
        Point3 v0, v1;
    } cases[] = {
        {"channel -1", {-1, -1}, {1, 1, 101}, {2, 2, 102}},
        {"channel past the pose", {0, 7}, {6, 6, 106}, {2, 2, 102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = render::skin_vertices(mesh, bones, c.channels, inverse, pose, root);
        expect_point(out[0], c.v0);
        expect_point(out[1], c.v1);
        expect_point(out[2], {3, 3, 3});  // past every weight list but the one byte that is 0
    }
}

TEST(Skinning, NoBonesGiveTheBindPositions) {
    qb::Mesh mesh;
    mesh.vertices = {{1, 2, 3}};
    EXPECT_EQ(render::skin_vertices(mesh, {}, {}, {}, {}, moved(9, 9, 9)), (std::vector<Point3>{{1, 2, 3}}));
}

TEST(Skinning, InverseUndoesARigidPlacement) {
    qb::Transform t = quarter_turn();
    t.m[9] = 4;
    t.m[10] = -2;
    t.m[11] = 7;
    const qb::Transform round_trip = t.then(render::inverse_placement(t));
    for (std::size_t k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(round_trip.m[k] + 1.0f, qb::Transform{}.m[k] + 1.0f) << k;
}

TEST(Skinning, BlendWeightsAreClamped) {
    EXPECT_EQ(render::blend_weight(-0.5f), 0.0f);
    EXPECT_EQ(render::blend_weight(1.7f), 1.0f);
    EXPECT_EQ(render::blend_weight(0.25f), 0.25f);
    EXPECT_EQ(render::blend_weight(NAN), 0.0f);
}

}  // namespace
