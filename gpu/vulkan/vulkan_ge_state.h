// The Vulkan GE back end's one record of state, and its statistics.
//
// Every Vulkan object the back end makes lives in `VulkanGeState`, reached through
// `vulkan_ge_state()`; there are no back-end objects, only free functions over the record. The
// record begins with `VulkanGeStats`, the counters and flags the start-up banner, the per-frame
// lines and the run report print, copied out whole by `copy_vulkan_ge_stats`.
//
// Lifecycle: constructed on first use; filled by `vulkan_ge_create` (vulkan_ge_create.h) and the
// frame functions; `vulkan_ge_shutdown` (vulkan_ge_shutdown.h) destroys every Vulkan object and
// puts a freshly constructed record in place, keeping the statistics; at process exit the
// record's destructor frees host memory only and never calls Vulkan. A null handle means the
// object was not made. Sizes in bytes are u64 throughout.
//
// Threads: the main thread (start-up, vblank, present, shutdown) and the GE worker (draws) share
// the record, serialised by `render_mutex`; the record has no lock of its own.
#pragma once

#include "gpu/vulkan/ge_batch.h"
#include "runtime/types.h"

#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan.h>

namespace marlix {

// The statistics block: every field, in the order the reports know it. Counters without a
// width comment are u64; most are filled by the frame, draw and texture functions.
struct VulkanGeStats {
    u8 requested_backend = 0; // 2 when the settings asked for the GPU GE
    u8 active_backend = 0;    // 2 while the Vulkan GE renders, 0 for the software GE
    u8 transfer_ready = 0, graphics_ready = 0;
    u32 physical_device_count = 0;
    u64 draws = 0, vertices = 0, textured = 0;
    u64 pipelines = 0, textures = 0, texture_images = 0, shared_texture_images = 0;
    u64 captured = 0, ring = 0, overwrites = 0;
    u64 upload_capacity = 0;
    u32 frames_in_flight = 1;
    u64 staged_draws = 0, staged_vertices = 0, staged_bytes = 0;
    u64 upload_wraps = 0, transfer_submissions = 0, transfer_bytes = 0;
    u64 fence_calls = 0, fence_ns = 0, flush_wait_calls = 0, flush_wait_ns = 0;
    u64 acquire_calls = 0, acquire_ns = 0;
    u64 submit_calls = 0, submit_ns = 0, present_calls = 0, queue_present_ns = 0;
    u64 finish_calls = 0, finish_ns = 0;
    u64 rejected = 0;
    u32 offscreen_width = 0, offscreen_height = 0;
    u64 offscreen_pixels = 0, offscreen_checksum = 0;
    u64 game_frames = 0, game_draws = 0, game_triangles = 0, game_vertices = 0;
    u64 hw_transform_draws = 0, hw_transform_vertices = 0, hw_transform_prim_batches = 0;
    u64 hw_transform_unique_vertices_decoded = 0, hw_transform_index_reuses = 0;
    u64 unbound_textured_draws = 0, overflows = 0, readback_bytes = 0;
    u64 game_changed_pixels = 0, game_checksum = 0, vblank = 0;
    u64 texture_decode_requests = 0, texture_cache_hits = 0;
    u64 decoded_textures = 0, decoded_texture_bytes = 0, decoded_t4 = 0, decoded_t8 = 0;
    u64 texture_image_creations = 0, texture_image_uploads = 0, texture_image_upload_bytes = 0;
    u8 descriptor_layout = 0, descriptor_pool = 0, textured_shaders = 0, textured_pipeline = 0;
    u8 depth_image = 0, depth_memory = 0, depth_view = 0, depth_attachment = 0;
    u32 depth_bits = 0;
    u64 depth_pipeline_variants = 0, depth_tested_game_draws = 0, depth_writing_game_draws = 0;
    u8 alpha_shader = 0;
    u64 alpha_tested_game_draws = 0;
    u8 blend_active = 0, observed_blends_active = 0;
    u64 blend_variants = 0, standard_blended_game_draws = 0, fixed_replace_blended_game_draws = 0;
    u64 additive_blended_game_draws = 0, unsupported_blend_game_draws = 0;
    u8 texture_function_active = 0;
    u8 complete_texture_functions = 0, color_mask_active = 0, base_texture_formats = 0;
    u64 modulate_texture_game_draws = 0, decal_texture_game_draws = 0;
    u64 blend_texture_game_draws = 0, replace_texture_game_draws = 0;
    u64 add_texture_game_draws = 0, double_color_texture_game_draws = 0;
    u64 unsupported_texture_function_game_draws = 0, color_mask_variants = 0;
    u64 masked_color_game_draws = 0, unsupported_partial_color_masks = 0;
    u64 decoded_direct16 = 0, decoded_direct32 = 0, decoded_indexed16 = 0, decoded_indexed32 = 0;
    u8 compressed_texture_formats = 0, mipmap_state = 0;
    u8 fog_shader = 0;
    u64 decoded_dxt1 = 0, decoded_dxt3 = 0, decoded_dxt5 = 0, mipmapped_game_draws = 0;
    u64 mip_linear_game_draws = 0, fixed_lod_game_draws = 0, selected_nonzero_mip_game_draws = 0;
    u8 full_mip_chain = 0;
    u64 uploaded_mip_levels = 0, automatic_lod_game_draws = 0, slope_lod_game_draws = 0;
    u64 fogged_game_draws = 0, framebuffer_targets = 0, display_fb_sampled_draws = 0;
    u64 evicted_textures = 0, recycled_descriptor_sets = 0, dx12_framebuffer_targets = 0;
    u64 dx12_gpu_feedback = 0, dx12_self_feedback = 0;
    u32 msaa = 1;
    u32 depth = 32;
    u64 resolves = 0;
    u32 presented_target = 0; // key of the framebuffer whose GPU frame was delivered last
    u8 swapchain = 0;
    u64 off_target = 0;
    u8 gpu_window_presented = 0; // the display path showed a readback frame in the window
    u8 release_candidate_ready = 0;
    u64 texture_samplers = 0, descriptor_sets = 0;
    u64 textured_game_draws = 0, textured_game_triangles = 0, textured_game_vertices = 0;
    u64 rejected_texture_decodes = 0, texture_checksum = 0;
    u32 last_texture_width = 0, last_texture_height = 0, last_texture_format = 0;
    std::string status;
};

// A colour target of the post passes and the cloud history.
struct OffscreenTarget {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    u32 width = 0, height = 0;
};

// A sampled RGBA8 image with its descriptor set; width and height are those of mip level 0.
struct TextureImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    u32 width = 0, height = 0;
};

// One cached GE texture, filed under its 64-bit texture key.
struct TextureCacheEntry {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    u32 width = 0, height = 0;
    u8 scale_code = 0; // 0 decoded from guest memory, 1-3 a 2x, 4x or 8x replacement
    u64 content_hash = 0;
    VkSampler sampler = VK_NULL_HANDLE;
    u64 last_used_vblank = 0;
    // The share of `replacement_bytes` this image holds: nonzero exactly for a streamed
    // replacement, given back whenever the image goes.
    u64 replacement_reservation = 0;
};

// A host-visible buffer kept mapped for the whole run.
struct MappedBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* map = nullptr;
    u64 capacity = 0;
};

// The per-draw slots of the hardware-transform block. Vulkan guarantees only 128 bytes of push
// constants and the block is 176, so each draw writes its block into one slot of this buffer and
// binds the set with that slot's dynamic offset; the shaders read the same 44 words.
struct HwBlockSlots {
    MappedBuffer buffer;
    u64 stride = 0; // the block rounded up to the device's uniform offset alignment
    u64 slots = 0;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// The objects of one full-screen post pass into its own target.
struct PostPass {
    OffscreenTarget target;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkShaderModule vertex_shader = VK_NULL_HANDLE;
    VkShaderModule fragment_shader = VK_NULL_HANDLE;
};

struct SmaaPassObjects {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkShaderModule fragment_shader = VK_NULL_HANDLE;
};

// One distinct 3D camera of the current vblank, as the clouds find the game's view.
struct VulkanCameraRecord {
    float view[12] = {};       // the GE view matrix, 3 x 4
    float projection[16] = {}; // the GE projection matrix, 4 x 4
    float viewport[6] = {};    // scale x, y, centre x, y, screen offset x, y (divided by 16)
    float camera_position[3] = {};
    u32 target = 0; // framebuffer address & 0x1FFFF0
    u64 vertices = 0;
    u64 depth_compared_vertices = 0; // of draws whose depth function is neither NEVER nor ALWAYS
};

struct VulkanGeState : VulkanGeStats {
    VulkanGeState();
    VulkanGeState(const VulkanGeState&) = delete;
    VulkanGeState& operator=(const VulkanGeState&) = delete;
    VulkanGeState& operator=(VulkanGeState&&) = default;
    ~VulkanGeState();

    // Display.
    u32 display_target = 0; // key of the framebuffer being displayed, written each vblank
    u8 active = 0;

    // Device.
    u8 anisotropy_supported = 0;
    float max_anisotropy = 1.0f;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    u32 queue_family = 0xFFFFFFFF;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE; // frame and one-shot submissions; created unsignalled
    u8 timestamps_supported = 0;
    float timestamp_period = 1.0f;
    VkQueryPool timestamp_pool = VK_NULL_HANDLE;
    u64 min_uniform_offset_alignment = 256;
    u8 surface_extensions = 0; // the window-surface instance extensions were enabled

    // Swapchain and present pass.
    u8 swapchain_enabled = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    void* window = nullptr;
    VkSwapchainKHR swapchain_handle = VK_NULL_HANDLE;
    u32 present_mode = 2; // FIFO
    u8 swapchain_out_of_date = 0;
    u32 swapchain_recreations = 0;
    u32 swapchain_format = 0, swapchain_width = 0, swapchain_height = 0;
    std::vector<VkImage> swapchain_images;
    std::vector<VkImageView> swapchain_views;
    std::vector<VkFramebuffer> swapchain_framebuffers;
    VkRenderPass present_render_pass = VK_NULL_HANDLE;
    VkSampler present_sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout present_set_layout = VK_NULL_HANDLE;
    VkDescriptorPool present_pool = VK_NULL_HANDLE;
    VkDescriptorSet present_set = VK_NULL_HANDLE;
    VkPipelineLayout present_pipeline_layout = VK_NULL_HANDLE;
    VkPipeline present_pipeline = VK_NULL_HANDLE;
    VkShaderModule present_vertex_shader = VK_NULL_HANDLE;
    VkShaderModule present_fragment_shader = VK_NULL_HANDLE;
    VkCommandBuffer present_command_buffer = VK_NULL_HANDLE;
    VkSemaphore image_available = VK_NULL_HANDLE;
    VkSemaphore render_finished = VK_NULL_HANDLE;
    VkSemaphore present_complete = VK_NULL_HANDLE;
    u8 present_wait_pending = 0;
    u8 swapchain_presented = 0;
    VkImage software_image = VK_NULL_HANDLE;
    VkDeviceMemory software_memory = VK_NULL_HANDLE;
    VkImageView software_view = VK_NULL_HANDLE;
    VkDescriptorSet software_set = VK_NULL_HANDLE;
    u32 software_width = 0, software_height = 0;
    u8 software_image_ready = 0;
    VkBuffer software_staging = VK_NULL_HANDLE;
    VkDeviceMemory software_staging_memory = VK_NULL_HANDLE;
    void* software_staging_map = nullptr;
    u64 software_staging_size = 0;
    VkFence present_fence = VK_NULL_HANDLE;

    // Render target.
    u32 internal_width = 480, internal_height = 272;
    VkImage color_image = VK_NULL_HANDLE;
    VkDeviceMemory color_memory = VK_NULL_HANDLE;
    VkImageView color_view = VK_NULL_HANDLE;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkImage depth_image_handle = VK_NULL_HANDLE;
    VkDeviceMemory depth_memory_handle = VK_NULL_HANDLE;
    VkImageView depth_view_handle = VK_NULL_HANDLE;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;

    // Screen-space draws.
    VkShaderModule ge_vertex_shader = VK_NULL_HANDLE;
    VkShaderModule ge_fragment_shader = VK_NULL_HANDLE;
    VkDescriptorSetLayout texture_set_layout = VK_NULL_HANDLE;
    VkDescriptorPool texture_pool = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE; // 12 bytes of push constants
    std::unordered_map<u64, VkPipeline> pipeline_map;
    MappedBuffer vertex; // 8 MiB of screen-space GpuVertex at creation

    // Hardware transform.
    VkShaderModule hw_vertex_shader = VK_NULL_HANDLE;
    VkShaderModule hw_packed_vertex_shader = VK_NULL_HANDLE;
    // Set 0 texture, set 1 the block slot; 12 bytes of push constants (the framebuffer format).
    VkPipelineLayout hw_pipeline_layout = VK_NULL_HANDLE;
    std::unordered_map<u64, VkPipeline> hw_pipelines;
    HwBlockSlots hw_blocks;
    MappedBuffer hw_vertex;     // 56-byte vertices
    MappedBuffer packed_vertex; // raw 10-byte GE vertices of type 0x0115
    MappedBuffer hw_index;      // u32 indices

    // Readback.
    VkBuffer readback_buffer = VK_NULL_HANDLE;
    VkDeviceMemory readback_memory = VK_NULL_HANDLE;
    u64 readback_size = 0;

    // Bloom.
    u8 bloom_ready = 0;
    float bloom_threshold = 0.8f, bloom_intensity = 0.6f;
    PostPass bloom;
    VkBuffer bloom_readback = VK_NULL_HANDLE;
    VkDeviceMemory bloom_readback_memory = VK_NULL_HANDLE;
    u64 bloom_readback_size = 0;
    std::vector<u8> bloom_pixels;

    // FXAA and SMAA.
    u8 fxaa_ready = 0;
    PostPass fxaa;
    u8 smaa_ready = 0;
    OffscreenTarget smaa_edges, smaa_weights;
    TextureImage smaa_area, smaa_search;
    VkRenderPass smaa_edges_render_pass = VK_NULL_HANDLE;
    VkRenderPass smaa_weights_render_pass = VK_NULL_HANDLE;
    VkSampler smaa_linear_sampler = VK_NULL_HANDLE, smaa_point_sampler = VK_NULL_HANDLE;
    VkDescriptorPool smaa_pool = VK_NULL_HANDLE;
    SmaaPassObjects smaa_passes[3]; // edge detection, blending weights, neighbourhood blending

    // Colour grading and its settings.
    u8 grading_ready = 0;
    float grading_saturation = 1.0f, grading_contrast = 1.0f, grading_brightness = 0.0f;
    float grading_tint_r = 1.0f, grading_tint_g = 1.0f, grading_tint_b = 1.0f;
    float grading_sharpen = 0.0f;
    u32 dither_enabled = 0;
    float dither_strength = 1.0f;
    u32 cas_enabled = 0;
    float cas_sharpness = 0.3f;
    u32 vhs_enabled = 0;
    float vhs_wiggle = 0.03f, vhs_smear = 1.0f, vhs_wiggle_speed = 25.0f;
    u32 sky_palette_enabled = 0;
    float sky_palette_strength = 0.85f;
    u32 time_of_day_grade_enabled = 0;
    float time_of_day_grade_strength = 0.35f;

    // Sky palette.
    u8 sky_palette_ready = 0;
    VkShaderModule sky_vertex_shader = VK_NULL_HANDLE;
    VkShaderModule sky_fragment_shader = VK_NULL_HANDLE;
    VkPipelineLayout sky_pipeline_layout = VK_NULL_HANDLE;
    VkPipeline sky_pipeline = VK_NULL_HANDLE;
    u64 effect_time_origin = 0; // steady clock in ns at construction; the grading animates from it

    PostPass grading;

    // Volumetric clouds.
    u8 clouds_ready = 0;
    OffscreenTarget cloud_history[2];
    VkRenderPass clouds_render_pass = VK_NULL_HANDLE;
    VkSampler clouds_sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout clouds_march_set_layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout clouds_composite_set_layout = VK_NULL_HANDLE;
    VkDescriptorPool clouds_pool = VK_NULL_HANDLE;
    VkDescriptorSet clouds_march_set = VK_NULL_HANDLE, clouds_composite_set = VK_NULL_HANDLE;
    MappedBuffer clouds_march_uniforms, clouds_composite_uniforms;
    VkShaderModule clouds_vertex_shader = VK_NULL_HANDLE;
    VkPipelineLayout clouds_march_pipeline_layout = VK_NULL_HANDLE;
    VkPipelineLayout clouds_composite_pipeline_layout = VK_NULL_HANDLE;
    VkPipeline clouds_march_pipeline = VK_NULL_HANDLE, clouds_composite_pipeline = VK_NULL_HANDLE;
    VkShaderModule clouds_march_shader = VK_NULL_HANDLE, clouds_composite_shader = VK_NULL_HANDLE;
    u32 cloud_history_index = 0, cloud_frames = 0;
    float cloud_camera_position[3] = {};
    float cloud_camera_basis[9] = {};
    u8 cloud_history_valid = 0;

    // Texture cache.
    std::unordered_map<u64, TextureCacheEntry> texture_cache;
    std::unordered_map<u64, u64> texture_aliases;
    std::unordered_map<u64, u64> texture_content_keys;
    u64 replacement_bytes = 0;
    u64 replacement_budget = 0xC0000000ull; // 3 GiB until creation measures the device
    u64 replacements_applied = 0;
    std::unordered_map<u64, VkSampler> samplers;
    TextureImage dummy_texture;
    u32 texture_cache_limit = 4096;

    // Frame.
    u64 current_vblank = 0;
    u8 frame_pending = 0;
    u64 submitted_vblank = 0;
    u32 submitted_target = 0;
    u64 record_us = 0;
    // The last delivery's host side on the readback path: the copy of the frame out of the
    // mapped readback memory, and the bloom glow's copy and add on top of it.
    u64 readback_copy_ns = 0, bloom_add_ns = 0;
    u32 rendered_target = 0;
    u8 rendered_target_valid = 0;
    std::vector<u8> readback_pixels;
    u8 readback_ready = 0;
    std::vector<VulkanCameraRecord> camera_records; // at most 16, cleared at every frame end
    std::vector<GeBatch> batches;                   // first-use order, destroyed at frame end
    u64 merged_draws = 0;
};

VulkanGeState& vulkan_ge_state();

// Member-wise copy of the statistics, the status text included.
VulkanGeStats& copy_vulkan_ge_stats(VulkanGeStats& destination, const VulkanGeStats& source);

// Moves `source` over `destination`: scalars and handles copied, containers taken over.
VulkanGeState& reset_vulkan_ge_state(VulkanGeState& destination, VulkanGeState& source);

// The host memory of the record; never a Vulkan call.
void destroy_vulkan_ge_state(VulkanGeState& state);

// The statistics block with the installed GE back end's code as the active one.
VulkanGeStats vulkan_ge_stats();

} // namespace marlix
