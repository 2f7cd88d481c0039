#include "game/natives/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using game::kIdentityRows;
using game::Rows;
using game::Vec3;

void expect_rows_near(const Rows& got, const Rows& want, float tolerance = 1e-6f) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

Rows turned(int axis, float angle) {
    Rows r = kIdentityRows;
    game::rotate_rows(r, axis, angle);
    return r;
}

Rows turned_locally(int axis, float angle) {
    Rows r = kIdentityRows;
    game::rotate_rows_local(r, axis, angle);
    return r;
}

TEST(Rotation, AnyAxisPastTwoTurnsAboutZ) {
    EXPECT_EQ(turned(5, 0.7f), turned(2, 0.7f));
    EXPECT_EQ(turned(-1, 0.7f), turned(2, 0.7f));
    EXPECT_EQ(turned_locally(9, 0.7f), turned_locally(2, 0.7f));
}

// Positive angles turn counter-clockwise seen from the positive axis: a
// quarter turn about Z takes X to Y.
TEST(Rotation, QuarterTurnsAboutEachAxis) {
    const float quarter = 90 * game::kDegree;
    struct Case {
        int axis;
        Rows rows;
    };
    const Case cases[] = {
        {0, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
        {1, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
        {2, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis);
        expect_rows_near(turned(c.axis, quarter), c.rows);
        // The actor's local turn of the identity goes the other way.
        expect_rows_near(turned_locally(c.axis, -quarter), c.rows);
    }
}

TEST(Rotation, LocalTurnUndoesTheParentTurnOnTheIdentity) {
    for (int axis = 0; axis < 3; ++axis) {
        Rows r = turned(axis, 0.9f);
        game::rotate_rows_local(r, axis, 0.9f);
        SCOPED_TRACE(axis);
        expect_rows_near(r, kIdentityRows);
    }
}

// On a turned frame the local turn is about the frame's own axis: a frame
// whose X points along world Y, turned locally about its X, keeps X.
TEST(Rotation, LocalTurnKeepsItsOwnAxis) {
    Rows r = turned(2, 90 * game::kDegree);
    game::rotate_rows_local(r, 0, 0.4f);
    EXPECT_NEAR(r[0], 0, 1e-6f);
    EXPECT_NEAR(r[1], 1, 1e-6f);
    EXPECT_NEAR(r[2], 0, 1e-6f);
}

TEST(Rotation, RowsFromDirection) {
    struct Case {
        Vec3 direction, up;
        Rows rows;
    };
    const Case cases[] = {
        // Along up: d = 1, so Y comes from (up.x·d, 0, d).
        {{0, 5, 0}, {0, 1, 0}, {-1, 0, 0, 0, 0, 1, 0, 1, 0}},
        {{0, -2, 0}, {0, 1, 0}, {-1, 0, 0, 0, 0, -1, 0, -1, 0}},
        {{0, 0, 3}, {0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
        // A zero direction keeps Z zero and still builds Y from up.
        {{0, 0, 0}, {0, 4, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction[0] << " " << c.direction[1] << " " << c.direction[2]);
        EXPECT_EQ(game::rows_from_direction(c.direction, c.up), c.rows);
    }
}

TEST(Rotation, PointZ) {
    EXPECT_FALSE(game::point_z_rows({0, 0, 0}, nullptr));
    // Straight up the usual hint (0, 1, 0) is parallel: (1, 0, 0) serves.
    const Rows up{0, 0, 1, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(game::point_z_rows({0, 1, 0}, nullptr), up);
    EXPECT_EQ(game::point_z_rows({0, 9, 0}, nullptr), up);
    EXPECT_EQ(game::point_z_rows({0, 0, 2}, nullptr), kIdentityRows);
    // Under a parent turned a quarter about Y, world Z is the parent's -X.
    const Rows parent = turned(1, 90 * game::kDegree);
    const auto local = game::point_z_rows({0, 0, 1}, &parent);
    ASSERT_TRUE(local);
    EXPECT_NEAR((*local)[6], -1, 1e-6f);
    EXPECT_NEAR((*local)[7], 0, 1e-6f);
    EXPECT_NEAR((*local)[8], 0, 1e-6f);
}

TEST(Rotation, ToQuatTakesEachBranch) {
    struct Case {
        Rows rows;
        game::Quat quat;
    };
    const Case cases[] = {
        {kIdentityRows, {0, 0, 0, 1}},
        {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(game::to_quat(c.rows), c.quat);
}

TEST(Rotation, SlerpOfARotationWithItselfKeepsIt) {
    const Rows r = turned(1, 1.1f);
    for (float t : {-0.5f, 0.0f, 0.3f, 1.0f, 2.0f}) expect_rows_near(game::slerp_rotation(r, r, t), r);
}

TEST(Rotation, SlerpGoesTheShorterWay) {
    // From 100 to -100 degrees about Z the short way passes 180, not 0.
    const Rows halfway = game::slerp_rotation(turned(2, 100 * game::kDegree), turned(2, -100 * game::kDegree), 0.5f);
    expect_rows_near(halfway, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, 1e-5f);
    expect_rows_near(game::slerp_rotation(kIdentityRows, turned(2, 1.2f), 0.25f), turned(2, 0.3f), 1e-5f);
}

TEST(Rotation, RotateToSnapsBelowOneAndAHalfSteps) {
    const Rows target = turned(0, 0.9f);
    EXPECT_EQ(game::rotate_to(kIdentityRows, target, 1.4f), target);
    EXPECT_EQ(game::rotate_to(kIdentityRows, target, 1.5f), game::slerp_rotation(kIdentityRows, target, 2.0f / 3.0f));
    expect_rows_near(game::rotate_to(kIdentityRows, target, 1.5f), turned(0, 0.6f), 1e-5f);
}

TEST(Rotation, TurnAnglesHonourTheirLimits) {
    // A target ahead and to the side, with X and Z held: a turn about Y only.
    const Vec3 about_y = game::turn_angles({1, 0, 1}, {0, 10, 0});
    EXPECT_EQ(about_y[0], 0);
    EXPECT_NEAR(about_y[1], 0.7853982f, 1e-6f);
    EXPECT_EQ(about_y[2], 0);
    // The limits are radians even though scripts write degrees there.
    const Vec3 capped = game::turn_angles({1, 0, 1}, {10, 0.5f, 10});
    EXPECT_EQ(capped[1], 0.5f);
    const Vec3 capped_left = game::turn_angles({-1, 0, 1}, {10, 0.5f, 10});
    EXPECT_EQ(capped_left[1], -0.5f);
    // Sideways the frame's X is (0, 0, -1): m0 and m1 are both 0, and the
    // angles come from the second formula.
    const Vec3 side = game::turn_angles({1, 0, 0}, {10, 10, 10});
    EXPECT_EQ(side[0], -3.1415927f);
    EXPECT_EQ(side[1], 1.5707963f);
    EXPECT_EQ(side[2], 0);
}

TEST(Rotation, MovesAlongTheRows) {
    const Rows r = turned(2, 90 * game::kDegree);
    const Vec3 moved = game::move_local({1, 1, 1}, r, {2, 0, 0});
    EXPECT_NEAR(moved[0], 1, 1e-6f);
    EXPECT_NEAR(moved[1], 3, 1e-6f);
    EXPECT_EQ(moved[2], 1);
    EXPECT_EQ(game::move_along_row({1, 1, 1}, kIdentityRows, 2, -3), (Vec3{1, 1, -2}));
}

TEST(Rotation, DegreeTrigonometry) {
    EXPECT_EQ(game::sin_deg(0), 0);
    EXPECT_NEAR(game::sin_deg(30), 0.5f, 1e-7f);
    EXPECT_NEAR(game::cos_deg(60), 0.5f, 1e-7f);
    EXPECT_NEAR(game::atan2_deg(1, 1), 45, 1e-5f);
    // An unset coordinate system reads as zeros: -0 about X and Y, +0 about Z.
    const Rows zero{};
    EXPECT_TRUE(std::signbit(game::rows_angle_deg(zero, 0)));
    EXPECT_TRUE(std::signbit(game::rows_angle_deg(zero, 1)));
    EXPECT_FALSE(std::signbit(game::rows_angle_deg(zero, 2)));
    EXPECT_NEAR(game::rows_angle_deg(turned(0, 0.5f), 0), 0.5f / game::kDegree, 1e-4f);
    EXPECT_NEAR(game::rows_angle_deg(turned(1, 0.5f), 1), 0.5f / game::kDegree, 1e-4f);
    EXPECT_NEAR(game::rows_angle_deg(turned(2, 0.5f), 2), 0.5f / game::kDegree, 1e-4f);
}

}  // namespace
