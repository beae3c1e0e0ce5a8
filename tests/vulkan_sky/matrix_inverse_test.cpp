#include "gpu/vulkan/sky/matrix_inverse.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace marlix {
namespace {

// Column-major products, so the round trip is checked in the layout the callers use.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    return r;
}

void expect_identity(const Mat4& m, float tolerance) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(m[c * 4 + r], r == c ? 1.0f : 0.0f, tolerance) << r << "," << c;
}

// A view that turns a z-up world into camera space looking along +y, then moves it.
const ViewMatrix z_up_view = {1, 0, 0, 0, 0, -1, 0, 1, 0, -10, 20, 30};

TEST(MatrixInverse, ViewRoundTrips) {
    const std::optional<ViewMatrix> inv = invert_view(z_up_view);
    ASSERT_TRUE(inv);
    // Camera to world, then world to camera, of a few points.
    const float points[][3] = {{0, 0, 0}, {1, 2, 3}, {-5, 0.5f, 8}};
    for (const auto& p : points) {
        float world[3], back[3];
        for (int r = 0; r < 3; ++r)
            world[r] =
                (*inv)[r] * p[0] + (*inv)[3 + r] * p[1] + (*inv)[6 + r] * p[2] + (*inv)[9 + r];
        for (int r = 0; r < 3; ++r)
            back[r] = z_up_view[r] * world[0] + z_up_view[3 + r] * world[1] +
                      z_up_view[6 + r] * world[2] + z_up_view[9 + r];
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(back[r], p[r], 1e-5f);
    }
    // The camera sits at -R' t.
    EXPECT_FLOAT_EQ((*inv)[9], 10.0f);
    EXPECT_FLOAT_EQ((*inv)[10], 30.0f);
    EXPECT_FLOAT_EQ((*inv)[11], -20.0f);
}

TEST(MatrixInverse, ProjectionRoundTrips) {
    // A perspective projection that also needs pivoting (zero on the first diagonal after a
    // swap of columns).
    const Mat4 perspective = {1.2f, 0, 0, 0, 0, 1.8f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -2.002f, 0};
    const Mat4 permuted = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 4, 0};
    for (const Mat4& m : {perspective, permuted}) {
        const std::optional<Mat4> inv = invert_4x4(m);
        ASSERT_TRUE(inv);
        expect_identity(multiply(m, *inv), 1e-5f);
        expect_identity(multiply(*inv, m), 1e-5f);
    }
}

TEST(MatrixInverse, SmallButRegularMatricesInvert) {
    // The singular tests are relative to the largest element, so scale alone never fails.
    const ViewMatrix tiny = {1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0};
    const std::optional<Mat3> inv = invert_3x3(tiny);
    ASSERT_TRUE(inv);
    EXPECT_FLOAT_EQ((*inv)[0], 1e20f);
    Mat4 small{};
    for (int i = 0; i < 4; ++i) small[i * 5] = 1e-6f;
    EXPECT_TRUE(invert_4x4(small));
}

TEST(MatrixInverse, SingularAndNonFiniteAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    const ViewMatrix zero{};
    const ViewMatrix flat = {1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}; // third column in the plane
    const ViewMatrix nearly_flat = {1, 0, 0, 0, 1, 0, 0, 0, 1e-7f, 0, 0, 0};
    const ViewMatrix with_nan = {NAN, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const ViewMatrix with_inf_translation = {1, 0, 0, 0, 1, 0, 0, 0, 1, inf, 0, 0};
    // Regular, but the inverse (1e39) does not fit a float.
    const ViewMatrix overflowing = {1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0};
    for (const ViewMatrix& m :
         {zero, flat, nearly_flat, with_nan, with_inf_translation, overflowing}) {
        EXPECT_FALSE(invert_3x3(m));
        EXPECT_FALSE(invert_view(m));
    }

    const Mat4 last_row_zero = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0};
    const Mat4 dependent = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0};
    Mat4 with_inf = last_row_zero;
    with_inf[15] = 1;
    with_inf[0] = inf;
    for (const Mat4& m : {Mat4{}, last_row_zero, dependent, with_inf}) EXPECT_FALSE(invert_4x4(m));
}

} // namespace
} // namespace marlix
