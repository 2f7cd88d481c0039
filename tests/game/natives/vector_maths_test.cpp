/*
 * Checks the vector and scalar helpers on literal inputs whose results can be worked out by hand.
 * Helpers that may decline to give a value return something that tests false when empty and
 * compares directly with a Vec3 when set. Only the reflection of a single vector is compared with
 * a tolerance; the other numeric results must match exactly. The tests share no state and can run
 * in any order.
 */
#include "game/natives/vector_maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using game::Rows;
using game::Vec3;

TEST(VectorMaths, LengthNormalizeAndSetLength) {
    EXPECT_EQ(game::vector_length({3, 4, 0}), 5);
    EXPECT_EQ(game::normalize_vector({3, 4, 0}), (Vec3{0.6f, 0.8f, 0}));
    EXPECT_EQ(game::set_vector_length({3, 4, 0}, 10), (Vec3{6, 8, 0}));
    // A zero vector is never written.
    EXPECT_FALSE(game::normalize_vector({0, 0, 0}));
    EXPECT_FALSE(game::set_vector_length({0, 0, 0}, 10));
    EXPECT_FALSE(game::normalize_vector({-0.0f, 0, -0.0f}));
}

TEST(VectorMaths, ComponentArithmetic) {
    EXPECT_EQ(game::add_to_vector({1, 2, 3}, 1), (Vec3{2, 3, 4}));
    EXPECT_EQ(game::scale_vector({1, 2, 3}, -2), (Vec3{-2, -4, -6}));
    EXPECT_EQ(game::multiply_vectors({1, 2, 3}, {4, 5, 6}), (Vec3{4, 10, 18}));
    EXPECT_EQ(game::add_vectors({1, 2, 3}, {4, 5, 6}), (Vec3{5, 7, 9}));
    EXPECT_EQ(game::subtract_vectors({1, 2, 3}, {4, 5, 6}), (Vec3{-3, -3, -3}));
}

TEST(VectorMaths, DivisionSkipsOnlyAnExactZero) {
    EXPECT_FALSE(game::divide_vector({1, 2, 3}, 0));
    EXPECT_FALSE(game::divide_vector({1, 2, 3}, -0.0f));
    EXPECT_EQ(game::divide_vector({1, 2, 3}, 2), (Vec3{0.5f, 1, 1.5f}));
    // NaN does not compare equal to 0, so the division goes on and the NaN reaches the result.
    const auto by_nan = game::divide_vector({1, 2, 3}, std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(by_nan);
    EXPECT_TRUE(std::isnan((*by_nan)[0]));
    // There is no threshold near zero: 1 / 1e-30 is 1e30, which a float still holds.
    const auto tiny = game::divide_vector({1, 2, 3}, 1e-30f);
    ASSERT_TRUE(tiny);
    EXPECT_EQ((*tiny)[0], 1e30f);
}

TEST(VectorMaths, ReverseFlipsEverySign) {
    // Negating 0 gives -0, which equals 0 but has its sign bit set. Computing 0 - x instead would
    // give +0 and fail the first check.
    const Vec3 r = game::reverse_vector({0, 1, -2});
    EXPECT_TRUE(std::signbit(r[0]));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], -1);
    EXPECT_EQ(r[2], 2);
}

TEST(VectorMaths, ReflectionUsesTheNormalAsGiven) {
    struct Case {
        Vec3 v, n, result;
    };
    // The second case shows that the normal is not normalized: n·v is -2, so v - 2(n·v)n is (1,
    // -1, 0) + 4 · (0, 2, 0) = (1, 7, 0). A zero normal leaves the vector as it was.
    const Case cases[] = {
        {{1, -1, 0}, {0, 1, 0}, {1, 1, 0}},
        {{1, -1, 0}, {0, 2, 0}, {1, 7, 0}},
        {{0, 0, -3}, {0, 0, 1}, {0, 0, 3}},
        {{2, 3, 4}, {0, 0, 0}, {2, 3, 4}},
    };
    for (const auto& c : cases) {
        const auto r = game::reflect_vector(c.v, c.n);
        ASSERT_TRUE(r);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*r)[i], c.result[i], 1e-5f) << i;
    }
    EXPECT_FALSE(game::reflect_vector({0, 0, 0}, {0, 1, 0}));
    // A NaN length is not 0: the reflection goes on.
    EXPECT_TRUE(game::reflect_vector({std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 1, 0}));
}

TEST(VectorMaths, ReflectingCoordinateSystems) {
    const Rows mirrored = game::reflect_rows(game::kIdentityRows, {0, 1, 0});
    const Rows want{1, 0, 0, 0, -1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(mirrored[i], want[i]) << i;
    // Row 0 parallel to the normal: t and s vanish and every row r becomes
    // -(n·r)·n.
    const Rows rows{2, 0, 0, 1, 1, 0, 3, 0, 5};
    const Rows flat = game::reflect_rows(rows, {1, 0, 0});
    // The last row (3, 0, 5) has n·r = 3 and becomes (-3, 0, 0), so its z of 5 is lost.
    const Rows want_flat{-2, 0, 0, -1, 0, 0, -3, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(flat[i], want_flat[i]) << i;
}

TEST(VectorMaths, RaiseToPowerRangeRule) {
    struct Case {
        std::int32_t base, exponent, result;
    };
    // Fractions are cut towards zero: 2^-1 is 0.5 and gives 0. INT32_MIN stands both for a result
    // out of range and for the true value of (-2)^31.
    const Case cases[] = {
        {2, 10, 1024},
        {2, 31, INT32_MIN},   // 2147483648.0 is out of range
        {-2, 31, INT32_MIN},  // -2147483648.0 is in range
        {2, 30, 1073741824},
        {2, -1, 0},
        {0, -1, INT32_MIN},   // infinity
        {0, 0, 1},
        {-1, -3, -1},
        {10, 40, INT32_MIN},
        {-3, 3, -27},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game::raise_to_power(c.base, c.exponent), c.result) << c.base << "^" << c.exponent;
}

TEST(VectorMaths, Scalars) {
    // The values fit t(2 - t) here and t² below.
    EXPECT_EQ(game::smooth_fast_to_stop(0.5f), 0.75f);
    EXPECT_EQ(game::smooth_stop_to_fast(0.5f), 0.25f);
    // Neither clamps.
    EXPECT_EQ(game::smooth_fast_to_stop(2), 0);
    EXPECT_EQ(game::smooth_stop_to_fast(-3), 9);
    EXPECT_EQ(game::difference_between(1, 3), 2);
    EXPECT_EQ(game::difference_between(3, 1), 2);
    // The fraction is held to 0..1, unlike above: 1.5 gives the end, -1 the start, and 0.25 gives
    // 2 + 0.25 · 4 = 3.
    EXPECT_EQ(game::slide_to(2, 6, 1.5f), 6);
    EXPECT_EQ(game::slide_to(2, 6, -1), 2);
    EXPECT_EQ(game::slide_to(2, 6, 0.25f), 3);
}

TEST(VectorMaths, SlideTowardsSnapsAtOneAndAHalf) {
    EXPECT_EQ(game::slide_towards({0, 0, 0}, {3, 6, 9}, 1.5f), (Vec3{3, 6, 9}));
    // The last argument divides the remaining way: 3 covers a third of it. At 1.5 the target
    // itself is returned, not two thirds of the way.
    EXPECT_EQ(game::slide_towards({0, 0, 0}, {3, 6, 9}, 3), (Vec3{1, 2, 3}));
}

}  // namespace
