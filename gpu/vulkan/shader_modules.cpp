/*
 * Wraps the embedded SPIR-V word arrays as pointer and byte size, and turns such a pair into a
 * Vulkan shader module.
 */
#include "gpu/vulkan/shader_modules.h"

#include "gpu/vulkan/shaders/fullscreen_vert.h"
#include "gpu/vulkan/shaders/ge_frag.h"
#include "gpu/vulkan/shaders/ge_vert.h"
#include "gpu/vulkan/shaders/hw_packed_vert.h"
#include "gpu/vulkan/shaders/hw_vert.h"
#include "gpu/vulkan/shaders/present_frag.h"

#include <cstdint>

namespace marlix {

namespace {

// Taking the array by reference keeps its length, so sizeof counts the whole array: 5 words give
// 20 bytes. A pointer parameter would give the size of the pointer instead.
template <std::size_t N> SpirvModule module_of(const uint32_t (&words)[N]) {
    return {words, sizeof(words)};
}

} // namespace

SpirvModule ge_vertex_spirv() {
    return module_of(ge_vert_spv);
}

SpirvModule ge_fragment_spirv() {
    return module_of(ge_frag_spv);
}

SpirvModule hw_vertex_spirv() {
    return module_of(hw_vert_spv);
}

SpirvModule hw_packed_vertex_spirv() {
    return module_of(hw_packed_vert_spv);
}

SpirvModule fullscreen_vertex_spirv() {
    return module_of(fullscreen_vert_spv);
}

SpirvModule present_fragment_spirv() {
    return module_of(present_frag_spv);
}

VkShaderModule create_shader_module(VkDevice device, SpirvModule code) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants this size in bytes, not words, and a multiple of 4.
    info.codeSize = code.bytes;
    info.pCode = code.words;
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

} // namespace marlix
