/*
 * Checks matrix multiplication, the view matrix and the perspective matrix against values worked
 * out by hand. Matrices are 16 floats in column-major order and points are column vectors on the
 * right, so in a product the right factor acts first. The at and apply helpers do their own
 * indexing without glu::mul, which lets them serve as an independent check on it. View space
 * follows OpenGL: the eye sits at the origin and looks down -z. No GL context is needed.
 */
#include "render/matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using Matrix = std::array<float, 16>;
using Vec4 = std::array<float, 4>;

constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Element (row r, column c) of a column-major matrix.
float at(const Matrix& m, int r, int c) { return m[std::size_t(4 * c + r)]; }

// The sums build up in out, so it must start at zero. The result is not divided by w; a caller
// with a projection does that itself.
Vec4 apply(const Matrix& m, const Vec4& p) {
    Vec4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[std::size_t(r)] += at(m, r, c) * p[std::size_t(c)];
    return out;
}

// The last four numbers are column 3, not a row: the offsets sit at indices 12, 13 and 14.
Matrix translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
Matrix scale(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix out;
    glu::mul(out.data(), a.data(), b.data());
    return out;
}

// The tolerance is absolute and applies to each element, which suits the small entries compared
// here.
void expect_near(const Matrix& actual, const Matrix& expected, float tolerance = 1e-6f) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(Mul, IsTheRowByColumnProductOfColumnMajorMatrices) {
    Matrix a, b;
    // a holds 1 to 16 and b 17 to 32. All sums are whole numbers no larger than 4 * 16 * 32 =
    // 2048, which a float holds exactly, so the test can ask for equality.
    for (std::size_t i = 0; i < 16; ++i) a[i] = float(i + 1), b[i] = float(i + 17);
    const Matrix out = product(a, b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(a, r, k) * at(b, k, c);
            EXPECT_EQ(at(out, r, c), sum) << "row " << r << " column " << c;
        }
    EXPECT_EQ(out[0], 538.0f);  // 1*17 + 5*18 + 9*19 + 13*20
}

TEST(Mul, AppliesTheRightFactorFirst) {
    // T * S scales, then moves: (1,1,1) -> (2,2,2) -> (3,4,5).
    const Vec4 p = apply(product(translation(1, 2, 3), scale(2)), {1, 1, 1, 1});
    EXPECT_EQ(p, (Vec4{3, 4, 5, 1}));
    // With the factors swapped the move comes first: (1,1,1) -> (2,3,4) -> (4,6,8).
    const Vec4 q = apply(product(scale(2), translation(1, 2, 3)), {1, 1, 1, 1});
    EXPECT_EQ(q, (Vec4{4, 6, 8, 1}));
}

TEST(Mul, OutputMayBeEitherInput) {
    Matrix a, b;
    for (std::size_t i = 0; i < 16; ++i) a[i] = float(i) * 0.5f - 3.0f, b[i] = 1.0f / float(i + 1);
    const Matrix separate = product(a, b);
    for (const bool into_a : {true, false}) {
        SCOPED_TRACE(into_a ? "out = a" : "out = b");
        // Fresh copies for each pass, because the call overwrites one of its inputs. A
        // multiplication that wrote elements before it had finished reading them would differ from
        // the separate result.
        Matrix x = a, y = b;
        float* out = into_a ? x.data() : y.data();
        glu::mul(out, x.data(), y.data());
        EXPECT_EQ(into_a ? x : y, separate);
    }
    EXPECT_EQ(product(kIdentity, a), a);
    EXPECT_EQ(product(a, kIdentity), a);
}

TEST(LookView, Cases) {
    const struct {
        const char* name;
        std::array<float, 3> eye, direction, up;
        Matrix expected;
    } cases[] = {
        {"at the origin looking down -z", {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, kIdentity},
        {"moved eye", {1, 2, 3}, {0, 0, -1}, {0, 1, 0}, translation(-1, -2, -3)},
        {"direction and up of any length", {1, 2, 3}, {0, 0, -10}, {0, 5, 0}, translation(-1, -2, -3)},
        // Looking along +x: world +x is the view's -z, world -z its +x.
        {"looking along +x", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        // A zero direction and an up along the direction leave s = 0 (and so
        // u = 0) instead of dividing by zero.
        {"zero direction", {1, 2, 3}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"up along the direction", {0, 0, 0}, {0, 2, 0}, {0, 1, 0}, {0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix out;
        // The function returns its output pointer, so a call can be passed straight on as an
        // argument.
        EXPECT_EQ(glu::look_view(out.data(), c.eye.data(), c.direction.data(), c.up.data()), out.data());
        // When up lies along the direction, just the backward axis is left: the direction (0,1,0)
        // negated puts -1 in row 2, column 1, which is index 4 * 1 + 2 = 6.
        expect_near(out, c.expected);
    }
}

TEST(LookView, PutsTheEyeAtTheOriginAndTheViewedPointOnMinusZ) {
    // No component of the direction is zero and the eye is off the origin, so a wrong sign or a
    // swapped axis cannot hide as it could in the axis-aligned cases.
    const std::array<float, 3> eye{10, -4, 7}, direction{-3, 2, -6}, up{0, 1, 0};
    Matrix v;
    glu::look_view(v.data(), eye.data(), direction.data(), up.data());
    const Vec4 origin = apply(v, {eye[0], eye[1], eye[2], 1});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(origin[std::size_t(i)], 0.0f, 1e-5f);
    // direction has length 7: one length along it is 7 units in front.
    const Vec4 ahead = apply(v, {eye[0] + direction[0], eye[1] + direction[1], eye[2] + direction[2], 1});
    EXPECT_NEAR(ahead[0], 0.0f, 1e-5f);
    EXPECT_NEAR(ahead[1], 0.0f, 1e-5f);
    EXPECT_NEAR(ahead[2], -7.0f, 1e-5f);
    // Points above the eye stay above.
    EXPECT_GT(apply(v, {eye[0], eye[1] + 1, eye[2], 1})[1], 0.0f);
}

TEST(Perspective, Cases) {
    const struct {
        const char* name;
        float f, aspect, near, far;
    } cases[] = {
        {"orbit, 1024 x 768", 2.144507f, 1024.0f / 768.0f, 2.0f, 20000.0f},
        {"camera lens, wide window", 1.886623f, 16.0f / 9.0f, 10.0f, 100000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix p;
        p.fill(7.0f);  // every entry is written
        glu::perspective(p.data(), c.f, c.aspect, c.near, c.far);
        // These eleven entries must be exactly zero. Entries 10 and 14 are left out because they
        // set the depth mapping, which the two planes check below.
        for (std::size_t i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(p[i], 0.0f) << "element " << i;
        // Dividing by the aspect keeps shapes square on screen: for 1024 x 768, 2.144507 / 1.3333
        // is about 1.608, and 1.608 * 512 and 2.1445 * 384 both come to about 823 pixels.
        EXPECT_EQ(p[0], c.f / c.aspect);
        EXPECT_EQ(p[5], c.f);
        // Row 3, column 2: it makes clip w equal to -z, the distance in front of the eye, by which
        // the later division shrinks far things.
        EXPECT_EQ(p[11], -1.0f);
        // The near plane maps to depth -1, the far plane to +1.
        for (const auto& [z, depth] : {std::pair{c.near, -1.0f}, std::pair{c.far, 1.0f}}) {
            // Points in front of the eye have negative z, so a near distance of 2 is tested at z =
            // -2, where w is 2.
            const Vec4 clip = apply(p, {0, 0, -z, 1});
            EXPECT_NEAR(clip[2] / clip[3], depth, 1e-3f);
        }
    }
}

}  // namespace
