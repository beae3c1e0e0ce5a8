// Submission of GE draws into the per-framebuffer batches (ge_batch.h).
//
// Three submits: screen-space triangle lists, hardware-transform draws of 56-byte vertices and
// of packed 10-byte vertices. A draw that cannot be rendered (no texture cached, no pipeline,
// empty scissor, too few vertices, an index past its vertices) is dropped with its counter;
// only the packed submit tells its caller. Guest index buffers are outside input: a draw whose
// index reaches past its own vertices is refused, so the GPU never reads other draws' vertices.
// Strips are stored as triangle-list indices, since the GE pipelines draw lists.
#pragma once

#include "ge/ge_backend.h"
#include "ge/submit/hw_draw_params.h"
#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

struct DrawStateSnapshot;

// The shading word of the GE vertex: texture function byte, texture alpha (bit 8), the
// cached texture's scale code (bits 12-13), detail (bit 14), colour doubling (bit 16) and
// `value` in bits 24-31.
u32 vertex_state_word(const VulkanGeState& state, const DrawStateSnapshot& snapshot, u32 value);

// The constant-colour blend's colour: fixed colour A for blend class 4, else zero.
void blend_constant_of(const DrawStateSnapshot& snapshot, float out[4]);

HwPushBlock build_hw_transform_constants(const HwTransformInput& input);

void submit_screen_space(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                         const GpuVertex* vertices, u64 count);
void submit_hw_transform(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                         const HwTransformInput& input, const GpuVertex* vertices, u64 vertex_count,
                         const u32* indices, u64 index_count);
bool submit_hw_transform_packed(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                                const HwTransformInput& input, ByteSpan vertices, u64 vertex_count,
                                const u32* indices, u64 index_count);

// Merges each record into the one before it when they share pipeline, texture, format, width,
// scissor and blend constant and their vertices follow each other; counts merges in `merged`.
void coalesce_draws(std::vector<GeDrawRecord>& draws, u64& merged);

void destroy_ge_batches(VulkanGeState& state);

} // namespace marlix
