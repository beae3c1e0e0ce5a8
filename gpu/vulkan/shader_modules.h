// The SPIR-V modules built into the program from vulkan/shaders at build time.
#pragma once

#include "runtime/types.h"

#include <cstddef>
#include <vulkan/vulkan.h>

namespace marlix {

struct SpirvModule {
    const u32* words;
    std::size_t bytes;
};

SpirvModule ge_vertex_spirv();
SpirvModule ge_fragment_spirv();
SpirvModule hw_vertex_spirv();
SpirvModule hw_packed_vertex_spirv();
SpirvModule fullscreen_vertex_spirv();
SpirvModule present_fragment_spirv();

// A shader module of `code`, or null.
VkShaderModule create_shader_module(VkDevice device, SpirvModule code);

} // namespace marlix
