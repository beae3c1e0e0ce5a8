/*
 * Turns the fixed state of a GE draw into a Vulkan graphics pipeline and caches the result by key.
 * A draw snapshot is packed into a key, `ge_request` unpacks that key into a PipelineRequest, and
 * `create_pipeline` expands the request into Vulkan's structures. Because the request is filled
 * from the key and not from the snapshot, draws with equal keys share one pipeline, and draw state
 * left out of the key cannot affect it. The two cached families keep separate maps in
 * VulkanGeState; the full-screen path uses the same builder but hands its pipeline to the caller
 * uncached.
 */
#include "gpu/vulkan/pipelines.h"

#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/shader_modules.h"

#include <array>

namespace marlix {

namespace {

constexpr u32 ge_factor_src_alpha = 2;
constexpr u32 ge_factor_inv_src_alpha = 3;
constexpr u32 ge_factor_fixed = 10;
constexpr u32 white = 0xFFFFFF;

// These flags sit directly above the screen-space key, which ends at bit 11, so they can be OR-ed
// onto it without disturbing a field.
constexpr u64 key_packed = 1u << 12;
constexpr u64 key_cull = 1u << 13;
constexpr u64 key_counter_clockwise = 1u << 14;

// Compares byte by byte because a carry between channels could make a plain sum look right.
// 0x804020 and 0x7FBFDF pass: 80+7F, 40+BF and 20+DF are each FF.
bool channels_sum_to_white(u32 a, u32 b) {
    for (u32 shift = 0; shift < 24; shift += 8)
        if (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) != 0xFF) return false;
    return true;
}

// Inverts the GE mask into Vulkan's write bits: a mask byte of 0xFF blocks its channel, and any
// other value, partial masks included, leaves the channel written. A mask of 0xFF0000FF blocks
// channels 0 and 3 and gives 0b0110. The bit order equals Vulkan's R, G, B, A component flags.
u32 colour_write_bits(u32 colour_mask) {
    u32 bits = 0;
    for (u32 channel = 0; channel < 4; ++channel)
        if (((colour_mask >> (channel * 8)) & 0xFF) != 0xFF) bits |= 1u << channel;
    return bits;
}

// The 56-byte GE vertex and the 10-byte packed vertex of type 0x0115.
struct VertexLayout {
    u32 stride;
    const VkVertexInputAttributeDescription* attributes;
    u32 count;
};

// The first two numbers are shader location and binding, the last is the byte offset. The final
// attribute ends at byte 52 while the stride is 56, so the last four bytes of a vertex are not
// fetched.
constexpr VkVertexInputAttributeDescription ge_vertex_attributes[] = {
    {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8B8A8_UINT, 16},
    {2, 0, VK_FORMAT_R32G32_SFLOAT, 20},      {3, 0, VK_FORMAT_R32_UINT, 28},
    {4, 0, VK_FORMAT_R32_UINT, 32},           {5, 0, VK_FORMAT_R32_UINT, 36},
    {6, 0, VK_FORMAT_R32_SFLOAT, 40},         {7, 0, VK_FORMAT_R32_UINT, 44},
    {8, 0, VK_FORMAT_R32_SFLOAT, 48},
};

constexpr VkVertexInputAttributeDescription packed_vertex_attributes[] = {
    {0, 0, VK_FORMAT_R8G8_UINT, 0},
    {1, 0, VK_FORMAT_R16_UINT, 2},
    {2, 0, VK_FORMAT_R16G16_SINT, 4},
    {3, 0, VK_FORMAT_R16_SINT, 8},
};

// Stride and count are written by hand and must follow any change to the attribute arrays above.
constexpr VertexLayout ge_vertex_layout{56, ge_vertex_attributes, 9};
constexpr VertexLayout packed_vertex_layout{10, packed_vertex_attributes, 4};

// The defaults describe an opaque, unculled, depthless draw, so a caller sets just what differs.
// Handles and the vertex layout are borrowed and need to live until `create_pipeline` returns.
struct PipelineRequest {
    VkShaderModule vertex_shader;
    VkShaderModule fragment_shader;
    VkPipelineLayout layout;
    VkRenderPass render_pass;
    const VertexLayout* vertices; // null: no vertex input
    VkCullModeFlags cull = VK_CULL_MODE_NONE;
    VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    bool depth_test = false, depth_write = false;
    VkCompareOp depth_compare = VK_COMPARE_OP_ALWAYS;
    BlendFactors blend;
    VkColorComponentFlags write_mask = 0xF;
    bool blend_constants = false;
};

// Builds one triangle-list, single-sample pipeline with one colour attachment. The create-info
// structures point at each other and at locals, which is enough because Vulkan reads them during
// the call and keeps no pointer to them.
VkPipeline create_pipeline(VkDevice device, const PipelineRequest& r) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = r.vertex_shader;
    stages[0].pName = "main";
    // Copies the structure type and the entry point name; stage and module are then replaced.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = r.fragment_shader;

    VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // Without a layout both counts stay zero, so the vertex shader has to produce its positions
    // without attributes.
    if (r.vertices) {
        binding.stride = r.vertices->stride;
        input.vertexBindingDescriptionCount = 1;
        input.pVertexBindingDescriptions = &binding;
        input.vertexAttributeDescriptionCount = r.vertices->count;
        input.pVertexAttributeDescriptions = r.vertices->attributes;
    }
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are needed even though the rectangles themselves are dynamic.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = r.cull;
    raster.frontFace = r.front_face;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = r.depth_test;
    depth.depthWriteEnable = r.depth_write;
    depth.depthCompareOp = r.depth_compare;
    depth.maxDepthBounds = 1.0f;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = r.blend.enable;
    attachment.srcColorBlendFactor = r.blend.src_colour;
    attachment.dstColorBlendFactor = r.blend.dst_colour;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = r.blend.src_alpha;
    attachment.dstAlphaBlendFactor = r.blend.dst_alpha;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorWriteMask = r.write_mask;
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // Blend constants stand last in the array so that a count of 2 leaves them out.
    dynamic.dynamicStateCount = r.blend_constants ? 3 : 2;
    dynamic.pDynamicStates = dynamic_states;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = r.layout;
    info.renderPass = r.render_pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) !=
        VK_SUCCESS)
        return VK_NULL_HANDLE;
    return pipeline;
}

// Starts from the screen-space shaders and layout; the hardware-transform path replaces those
// afterwards. The render pass is not part of the key, so cached pipelines stay usable only with
// render passes compatible with `state.render_pass`.
PipelineRequest ge_request(const VulkanGeState& state, u64 key) {
    PipelineRequest r{};
    r.vertex_shader = state.ge_vertex_shader;
    r.fragment_shader = state.ge_fragment_shader;
    r.layout = state.pipeline_layout;
    r.render_pass = state.render_pass;
    r.vertices = &ge_vertex_layout;
    r.depth_test = (key & 1) != 0;
    r.depth_write = (key & 2) != 0;
    r.depth_compare = depth_compare_of(key);
    r.blend = blend_factors_of(blend_class_of(key));
    r.write_mask = colour_write_mask_of(key);
    // Declared for every GE pipeline, whatever its blend class; a draw of class 4 reads the
    // constants, so they must be set in the command buffer before it.
    r.blend_constants = true;
    return r;
}

} // namespace

// Only the low four bits of each factor and the low 24 of each fixed colour take part.
u32 classify_blend(const DrawStateSnapshot& d) {
    if (!d.blend_enable || d.clear_mode || (d.blend_equation & 7) != 0) return 0;
    const u32 src = d.blend_src & 0xF, dst = d.blend_dst & 0xF;
    const u32 a = d.fix_a & white, b = d.fix_b & white;
    if (src == ge_factor_src_alpha) {
        if (dst == ge_factor_inv_src_alpha) return 1;
        if (dst == ge_factor_fixed && b == white) return 5;
        return 0;
    }
    if (src != ge_factor_fixed || dst != ge_factor_fixed) return 0;
    // Order matters: white and black also sum to white per channel, so the plain copy has to be
    // caught before the class 4 test.
    if (a == white && b == 0) return 2;
    if (a == white && b == white) return 3;
    return channels_sum_to_white(a, b) ? 4 : 0;
}

// Classes 0 and 2 both reach the default and disable blending, since multiplying by white and
// adding nothing is the source itself. In class 4 the second fixed colour needs no constant of its
// own: it equals one minus the first.
BlendFactors blend_factors_of(u32 blend_class) {
    constexpr VkBlendFactor one = VK_BLEND_FACTOR_ONE;
    switch (blend_class) {
    case 1:
        return {true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, one,
                VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA};
    case 3: return {true, one, one, one, one};
    case 4:
        return {true, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, one,
                VK_BLEND_FACTOR_ZERO};
    case 5: return {true, VK_BLEND_FACTOR_SRC_ALPHA, one, one, one};
    default: return {};
    }
}

// Example: depth test and write on, function 4, blend class 1 and no colour masked give 1 + 2 + (4
// << 2) + (1 << 5) + (0xF << 8) = 0xF33. The shifts must agree with the three decoding functions
// below.
u64 screen_space_pipeline_key(const DrawStateSnapshot& d) {
    u64 key = (d.depth_test_enable ? 1u : 0u) | (d.depth_write_enable ? 2u : 0u);
    key |= u64(d.depth_func & 7) << 2;
    key |= u64(classify_blend(d)) << 5;
    key |= u64(colour_write_bits(d.colour_mask)) << 8;
    return key;
}

u64 hw_transform_pipeline_key(const DrawStateSnapshot& d, bool packed, bool cull,
                              bool counter_clockwise) {
    return screen_space_pipeline_key(d) | (packed ? key_packed : 0) | (cull ? key_cull : 0) |
           (counter_clockwise ? key_counter_clockwise : 0);
}

VkCompareOp depth_compare_of(u64 key) {
    // The GE's functions are Vulkan's of the same name, in another order.
    static constexpr std::array<VkCompareOp, 8> ops = {
        VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_ALWAYS,
        VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_NOT_EQUAL,
        VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
        VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL};
    // With the test off the function bits are ignored, though they still make separate keys.
    if ((key & 1) == 0) return VK_COMPARE_OP_ALWAYS;
    return ops[(key >> 2) & 7];
}

VkColorComponentFlags colour_write_mask_of(u64 key) {
    return static_cast<VkColorComponentFlags>((key >> 8) & 0xF);
}

u32 blend_class_of(u64 key) {
    return static_cast<u32>((key >> 5) & 7);
}

VkPipeline get_screen_space_pipeline(VulkanGeState& state, const DrawStateSnapshot& draw) {
    const u64 key = screen_space_pipeline_key(draw);
    if (auto found = state.pipeline_map.find(key); found != state.pipeline_map.end())
        return found->second;
    const VkPipeline pipeline = create_pipeline(state.device, ge_request(state, key));
    // Nothing is stored on failure, because a cached null would be returned to every later draw of
    // this key.
    if (!pipeline) return VK_NULL_HANDLE;
    state.pipeline_map.emplace(key, pipeline);
    state.depth_pipeline_variants += 1;
    state.pipelines = state.pipeline_map.size();
    return pipeline;
}

VkPipeline get_hw_transform_pipeline(VulkanGeState& state, const DrawStateSnapshot& draw,
                                     bool packed, bool cull, bool counter_clockwise) {
    const u64 key = hw_transform_pipeline_key(draw, packed, cull, counter_clockwise);
    if (auto found = state.hw_pipelines.find(key); found != state.hw_pipelines.end())
        return found->second;
    // Everything overridden below depends on the three flags, which are in the key, or on state
    // shared by the whole family. A new per-draw override would need a key bit too.
    PipelineRequest r = ge_request(state, key);
    r.vertex_shader = packed ? state.hw_packed_vertex_shader : state.hw_vertex_shader;
    r.layout = state.hw_pipeline_layout;
    r.vertices = packed ? &packed_vertex_layout : &ge_vertex_layout;
    r.cull = cull ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    r.front_face = counter_clockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    const VkPipeline pipeline = create_pipeline(state.device, r);
    if (!pipeline) return VK_NULL_HANDLE;
    state.hw_pipelines.emplace(key, pipeline);
    return pipeline;
}

// When the vertex module cannot be made, `pipeline` is left untouched; when pipeline creation
// fails, it is set to null. The caller keeps ownership of `fragment`.
bool create_fullscreen_pipeline(VulkanGeState& state, VkShaderModule fragment,
                                VkPipelineLayout layout, VkRenderPass render_pass, bool blended,
                                VkPipeline& pipeline) {
    // A pipeline keeps what it needs of its modules, so the vertex module lives only this long.
    const VkShaderModule vertex = create_shader_module(state.device, fullscreen_vertex_spirv());
    if (!vertex) return false;
    PipelineRequest r{};
    r.vertex_shader = vertex;
    r.fragment_shader = fragment;
    r.layout = layout;
    r.render_pass = render_pass;
    r.vertices = nullptr;
    if (blended) {
        r.depth_test = true;
        r.depth_compare = VK_COMPARE_OP_EQUAL;
        // The colour factors suit premultiplied input. The alpha factors keep the target's alpha,
        // which the write mask below also protects.
        r.blend = {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                   VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE};
        r.write_mask =
            VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
    }
    pipeline = create_pipeline(state.device, r);
    // Runs on success and failure alike, so the module does not leak.
    vkDestroyShaderModule(state.device, vertex, nullptr);
    return pipeline != VK_NULL_HANDLE;
}

} // namespace marlix
