/*
 * Hands out the built-in shader arrays as SpirvModule values for the shader modules made during
 * effect setup. Each function wraps one generated array.
 */
#include "gpu/vulkan/effects/effect_modules.h"

// The generated arrays use uint32_t without including its header.
// clang-format off
#include <cstdint>
#include "gpu/vulkan/shaders/bloom_frag.h"
#include "gpu/vulkan/shaders/clouds_composite_frag.h"
#include "gpu/vulkan/shaders/clouds_frag.h"
#include "gpu/vulkan/shaders/fxaa_frag.h"
#include "gpu/vulkan/shaders/grade_frag.h"
#include "gpu/vulkan/shaders/sky_frag.h"
// clang-format on

namespace marlix {
namespace {

// Taking the array by reference keeps its length, so sizeof gives the size in bytes, not words:
// 100 words give 400. The module points at the array and copies nothing.
template <std::size_t N> SpirvModule module_of(const uint32_t (&words)[N]) {
    return {words, sizeof(words)};
}

} // namespace

SpirvModule bloom_fragment_spirv() {
    return module_of(bloom_frag_spv);
}

SpirvModule fxaa_fragment_spirv() {
    return module_of(fxaa_frag_spv);
}

SpirvModule grade_fragment_spirv() {
    return module_of(grade_frag_spv);
}

SpirvModule sky_fragment_spirv() {
    return module_of(sky_frag_spv);
}

SpirvModule clouds_march_spirv() {
    return module_of(clouds_frag_spv);
}

SpirvModule clouds_composite_spirv() {
    return module_of(clouds_composite_frag_spv);
}

} // namespace marlix
