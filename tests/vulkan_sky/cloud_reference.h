// The cloud march on the host, in single precision, written from the same description as the
// shader: a check of the shader's transcription, pixel by pixel.
#pragma once

#include "gpu/vulkan/sky/cloud_uniforms.h"

#include <array>

namespace marlix::test {

// (colour, transmittance) of the ray through pixel (x, y) of a target whose reciprocal size
// is in words 52-53 of the block.
std::array<float, 4> reference_clouds(const CloudBlock& block, u32 x, u32 y);

} // namespace marlix::test
