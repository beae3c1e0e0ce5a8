/*
 * Inverts camera matrices in double precision, using cofactors for the 3 x 3 part and Gauss-Jordan
 * elimination for 4 x 4. Non-finite input, a matrix judged singular and a result too large for a
 * float all end in an empty optional. The view inverse builds on the 3 x 3 one and adds the
 * matching translation.
 */
#include "gpu/vulkan/sky/matrix_inverse.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace marlix {
namespace {

bool all_finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// A double that stays finite as a float.
bool fits_float(double v) {
    // Tested before narrowing, because converting a double outside float's range is undefined in
    // C++.
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max();
}

double largest_magnitude(std::span<const double> values) {
    double largest = 0.0;
    for (double v : values) largest = std::fmax(largest, std::fabs(v));
    return largest;
}

} // namespace

std::optional<Mat3> invert_3x3(const ViewMatrix& view) {
    // Checks the translation too, although only the first nine elements are inverted.
    if (!all_finite(view)) return std::nullopt;
    // a[r][c] from the column-major 3 x 4 layout.
    double a[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) a[r][c] = view[c * 3 + r];
    const double largest = largest_magnitude({&a[0][0], 9});
    if (largest == 0.0) return std::nullopt;
    const double cof00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double cof01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double cof02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * cof00 + a[0][1] * cof01 + a[0][2] * cof02;
    // The determinant grows with the cube of the elements, so the limit does too, and uniform
    // scaling does not change the verdict. A diagonal of 2, 2, 2 gives 8 and passes; 1, 1, 1e-7
    // gives 1e-7, below 2^-20, and is refused.
    if (!std::isfinite(det) || std::fabs(det) <= largest * largest * largest * 0x1p-20)
        return std::nullopt;
    // inverse[r][c] = cofactor[c][r] / det.
    double inv[3][3];
    // The first-row cofactors go into the first column, since the inverse uses the transposed
    // cofactors.
    inv[0][0] = cof00;
    inv[1][0] = cof01;
    inv[2][0] = cof02;
    inv[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    inv[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    inv[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    inv[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    inv[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    inv[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    Mat3 result;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            const double v = inv[r][c] / det;
            if (!fits_float(v)) return std::nullopt;
            result[c * 3 + r] = static_cast<float>(v);
        }
    return result;
}

std::optional<ViewMatrix> invert_view(const ViewMatrix& view) {
    const std::optional<Mat3> rotation = invert_3x3(view);
    if (!rotation) return std::nullopt;
    ViewMatrix result;
    for (int i = 0; i < 9; ++i) result[i] = (*rotation)[i];
    for (int r = 0; r < 3; ++r) {
        double v = 0.0;
        // Undoing p' = R p + t gives p = R⁻¹p' - R⁻¹t, so this is the negated, rotated
        // translation. With no rotation, (5, 0, 0) becomes (-5, 0, 0).
        for (int c = 0; c < 3; ++c) v -= static_cast<double>((*rotation)[c * 3 + r]) * view[9 + c];
        if (!fits_float(v)) return std::nullopt;
        result[9 + r] = static_cast<float>(v);
    }
    return result;
}

std::optional<Mat4> invert_4x4(const Mat4& matrix) {
    if (!all_finite(matrix)) return std::nullopt;
    // Rows of [A | I]; the layout of A does not matter, the inverse keeps it.
    double m[4][8] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m[r][c] = matrix[r * 4 + c];
        m[r][4 + r] = 1.0;
    }
    double largest = 0.0;
    for (float v : matrix) largest = std::fmax(largest, std::fabs(static_cast<double>(v)));
    // Relative to the largest element, so a matrix of small values is not taken for a singular
    // one.
    const double tiny = largest * 1e-12;
    for (int col = 0; col < 4; ++col) {
        // Takes the largest remaining value in the column as pivot, so a zero on the diagonal does
        // not fail when a row below can replace it.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        // For a zero matrix the limit is 0 as well, and the strict comparison still refuses it.
        if (!(std::fabs(m[pivot][col]) > tiny)) return std::nullopt;
        if (pivot != col)
            for (int k = 0; k < 8; ++k) std::swap(m[pivot][k], m[col][k]);
        const double scale = 1.0 / m[col][col];
        for (int k = 0; k < 8; ++k) m[col][k] *= scale;
        // Clears the column above and below the pivot, so no back substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Copied first, because the loop below overwrites this element.
            const double f = m[r][col];
            if (f == 0.0) continue;
            for (int k = 0; k < 8; ++k) m[r][k] -= f * m[col][k];
        }
    }
    Mat4 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The left half is now the identity and the right half holds the inverse.
            const double v = m[r][4 + c];
            if (!fits_float(v)) return std::nullopt;
            result[r * 4 + c] = static_cast<float>(v);
        }
    return result;
}

} // namespace marlix
