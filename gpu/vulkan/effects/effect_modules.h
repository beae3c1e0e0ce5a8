// The SPIR-V of the post effects, the sky and the clouds, built into the program.
#pragma once

#include "gpu/vulkan/shader_modules.h"

namespace marlix {

SpirvModule bloom_fragment_spirv();
SpirvModule fxaa_fragment_spirv();
SpirvModule grade_fragment_spirv();
SpirvModule sky_fragment_spirv();
SpirvModule clouds_march_spirv();
SpirvModule clouds_composite_spirv();

} // namespace marlix
