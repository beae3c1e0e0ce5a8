// The draws of one vblank, gathered per framebuffer until the frame end records them.
//
// A `GeBatch` holds every draw aimed at one framebuffer (address & 0x1FFFF0): screen-space
// triangle lists with their vertices, and hardware-transform draws with their model-space or
// packed 10-byte vertices and u32 indices relative to each draw's first vertex. Records name
// ranges of the batch's own arrays, which the frame end uploads whole. Batches live in first-use
// order from the first submit of a vblank until that vblank's frame end.
#pragma once

#include "ge/prim/gpu_vertex.h"
#include "runtime/types.h"

#include <vector>
#include <vulkan/vulkan.h>

namespace marlix {

struct DrawScissor {
    i32 x1 = 0, y1 = 0, x2 = 0, y2 = 0; // GE frame coordinates, inclusive
    bool operator==(const DrawScissor&) const = default;
};

// The 44 words the hardware-transform shaders read (rows of four): the clip rows 0-3, the eye
// depth row 4, texture scale and offset 5, fog 6, flags 7, colour multiplier 8 and addend 9,
// and the packed draws' state, shading, environment and fog words 10.
struct HwPushBlock {
    u32 words[44] = {};
    void set(u32 index, float value);
    float get(u32 index) const;
};
static_assert(sizeof(HwPushBlock) == 176);

struct GeDrawRecord {
    u32 first_vertex = 0;
    u32 vertex_count = 0; // a multiple of 3
    VkPipeline pipeline = VK_NULL_HANDLE;
    u32 fb_format = 0;
    VkDescriptorSet texture = VK_NULL_HANDLE;
    float blend_constant[4] = {};
    DrawScissor scissor;
    u32 fb_width = 0;
    u8 clear_mode = 0, depth_test = 0, depth_write = 0;
};

struct HwDrawRecord {
    u32 first_vertex = 0;
    u32 vertex_count = 0;
    u32 first_index = 0;
    u32 index_count = 0; // 0: not indexed
    u32 packed = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorSet texture = VK_NULL_HANDLE;
    float blend_constant[4] = {};
    DrawScissor scissor;
    u32 fb_format = 0;
    HwPushBlock block;
};

struct GeBatch {
    u32 key = 0;
    std::vector<GpuVertex> vertices;
    std::vector<GeDrawRecord> draws;
    std::vector<GpuVertex> hw_vertices;
    std::vector<u8> packed_vertices;
    std::vector<u32> indices;
    std::vector<HwDrawRecord> hw_draws;
};

} // namespace marlix
