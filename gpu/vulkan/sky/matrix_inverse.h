// Matrix inverses for the camera of the clouds.
//
// GE matrices are column-major: a view matrix is 12 floats, three rows by four columns with
// the translation in the last column; a 4 x 4 matrix is 16 floats, four columns. Every inverse
// is computed in double precision and refuses non-finite input, a singular matrix and a result
// that does not fit a float.
#pragma once

#include <array>
#include <optional>

namespace marlix {

using Mat3 = std::array<float, 9>;
using ViewMatrix = std::array<float, 12>;
using Mat4 = std::array<float, 16>;

// The inverse of the 3 x 3 part, by the adjugate; singular when the determinant is at most
// largest element^3 x 2^-20 in magnitude.
std::optional<Mat3> invert_3x3(const ViewMatrix& view);

// Camera to world: the inverse rotation R' and the translation -R' t.
std::optional<ViewMatrix> invert_view(const ViewMatrix& view);

// Gauss-Jordan with partial pivoting; singular when a pivot is at most largest element x 1e-12.
std::optional<Mat4> invert_4x4(const Mat4& matrix);

} // namespace marlix
