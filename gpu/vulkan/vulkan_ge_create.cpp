/*
 * Brings up the Vulkan GE as a fixed run of steps, from the instance to the dummy texture. Each
 * step reads handles and sizes that earlier steps stored in VulkanGeState and adds its own, so the
 * order of the table in vulkan_ge_create matters. A step that fails sets the error text and
 * returns false, which ends the run and leaves what was made so far in the state. Tests can ask
 * for a failure by naming its error message. The helpers after the steps query extensions, pick
 * the GPU and make attachment images.
 */
#include "gpu/vulkan/vulkan_ge_create.h"

#include "gpu/vulkan/device_choice.h"
#include "gpu/vulkan/effects/effect_setup.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/shader_modules.h"
#include "gpu/vulkan/texture_images.h"
#include "platform/vulkan_surface.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {

namespace {

// Borrowed and not copied, so the string must outlive its use. Null means that no failure is asked
// for.
const char* injected_failure = nullptr;

// Compares the text and not the pointer. The wording of an error message is therefore also the
// name of its failure point, and a reworded message needs the same change in a test that injects
// it.
bool injected(const char* message) {
    return injected_failure != nullptr && std::strcmp(injected_failure, message) == 0;
}

// True when the step succeeded and no test asked for it to fail; else the message is the error.
bool step(bool ok, const char* message, std::string& error) {
    // The Vulkan call has already run when its result gets here, so an injected failure can leave
    // a live object in the state. create_instance and create_device test for injection earlier and
    // skip the call.
    if (ok && !injected(message)) return true;
    error = message;
    return false;
}

const std::optional<std::string>& device_selector() {
    // Read from the environment on first use and then kept, so later changes to the variable have
    // no effect.
    static const std::optional<std::string> value = env_value("MARLIX_VULKAN_DEVICE");
    return value;
}

// What this machine lets the instance ask for. The names are borrowed pointers and must stay valid
// until vkCreateInstance has read them.
struct InstancePlan {
    std::vector<const char*> extensions;
    bool portability = false;
    bool surfaces = false;
};

InstancePlan plan_instance() {
    InstancePlan plan;
    // Drivers that don't fully conform, such as MoltenVK, may be listed only when this extension
    // is enabled and the matching instance flag is set. `portability` carries that second half to
    // create_instance.
    if (instance_extension_available("VK_KHR_portability_enumeration")) {
        plan.extensions.push_back("VK_KHR_portability_enumeration");
        plan.portability = true;
    }
    const char* window = platform::vulkan_window_surface_extension();
    // The platform's surface extension builds on VK_KHR_surface, so the two are taken together or
    // not at all. Without them the instance is still made, but create_device won't ask for a
    // swapchain.
    if (instance_extension_available("VK_KHR_surface") && instance_extension_available(window)) {
        plan.extensions.push_back("VK_KHR_surface");
        plan.extensions.push_back(window);
        plan.surfaces = true;
    }
    return plan;
}

bool create_instance(VulkanGeState& s, std::string& error) {
    const InstancePlan plan = plan_instance();
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "OmbrelNative";
    app.pEngineName = "marlix-ombrel";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<u32>(plan.extensions.size());
    info.ppEnabledExtensionNames = plan.extensions.data();
    if (plan.portability) info.flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
    // Tested here and not through step(), because the reported text also carries the result code
    // and would not equal the injected message. The real call is skipped, so no instance is made.
    VkResult r = injected("vkCreateInstance failed")
                     ? VK_ERROR_INITIALIZATION_FAILED
                     : vkCreateInstance(&info, nullptr, &s.instance);
    if (r != VK_SUCCESS) {
        // The handle can't be relied on after a failed call. Null marks it as not made.
        s.instance = VK_NULL_HANDLE;
        error = "vkCreateInstance failed (VkResult " + std::to_string(static_cast<int>(r)) +
                "); install the Vulkan loader (macOS: brew install vulkan-loader molten-vk; "
                "Windows: a current GPU driver ships vulkan-1.dll)";
        return false;
    }
    s.surface_extensions = plan.surfaces ? 1 : 0;
    return true;
}

// Takes the largest single heap and not the sum. Device-local heaps of 256 MB and 8192 MB give
// 8192 MB, and a bigger heap without the flag is ignored. The result is 0 when no heap is
// device-local.
u64 largest_local_heap(VkPhysicalDevice device) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(device, &memory);
    u64 largest = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i)
        if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
    return largest;
}

void set_replacement_budget(VulkanGeState& s) {
    const u64 heap = largest_local_heap(s.physical_device);
    // With no device-local heap to measure, the budget keeps the value it already has.
    if (heap == 0) return;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physical_device, &properties);
    const bool integrated = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    s.replacement_budget = replacement_budget_for(heap, integrated);
    // Shifting right by 20 turns bytes into MB: 8589934592 >> 20 is 8192.
    std::printf("[vulkan] video memory %llu MB (%s), texture replacement budget %llu MB\n",
                static_cast<unsigned long long>(heap >> 20), integrated ? "integrated" : "discrete",
                static_cast<unsigned long long>(s.replacement_budget >> 20));
}

bool choose_device(VulkanGeState& s, std::string& error) {
    u32 count = 0;
    // First call for the count, second for the handles. The second call updates the count, and the
    // resize below drops entries that it didn't fill.
    vkEnumeratePhysicalDevices(s.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count != 0) vkEnumeratePhysicalDevices(s.instance, &count, devices.data());
    devices.resize(count);
    // Has to come before choose_physical_device, which indexes its list without testing for an
    // empty one.
    if (!step(!devices.empty(),
              "no Vulkan physical devices; the loader found no driver (macOS: MoltenVK's ICD, "
              "Windows: update the GPU driver)",
              error))
        return false;
    s.physical_device = choose_physical_device(devices);
    set_replacement_budget(s);
    s.physical_device_count = count;
    u32 families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(s.physical_device, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(s.physical_device, &families, props.data());
    // The first family with graphics support wins. When none has it, queue_family keeps its old
    // value, so the test below relies on the state starting out at 0xFFFFFFFF.
    for (u32 i = 0; i < families; ++i) {
        if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            s.queue_family = i;
            break;
        }
    }
    return step(s.queue_family != 0xFFFFFFFF, "no graphics-capable Vulkan queue family", error);
}

bool create_device(VulkanGeState& s, std::string& error) {
    VkPhysicalDeviceFeatures offered{};
    vkGetPhysicalDeviceFeatures(s.physical_device, &offered);
    s.anisotropy_supported = offered.samplerAnisotropy ? 1 : 0;
    VkPhysicalDeviceFeatures features{};
    // Anisotropy is the one feature turned on, and only where it is offered: asking for a feature
    // the device lacks makes vkCreateDevice fail.
    features.samplerAnisotropy = offered.samplerAnisotropy;
    std::vector<const char*> extensions;
    // The swapchain extension needs the surface extensions on the instance, so both sides are
    // tested. Without it the device is still created.
    if (s.surface_extensions && device_supports_swapchain(s.physical_device))
        extensions.push_back("VK_KHR_swapchain");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = s.queue_family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = static_cast<u32>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.pEnabledFeatures = &features;
    // The injection test comes first, so && skips the real call and no device is left behind.
    const bool made = !injected("vkCreateDevice failed") &&
                      vkCreateDevice(s.physical_device, &info, nullptr, &s.device) == VK_SUCCESS;
    if (!made) s.device = VK_NULL_HANDLE;
    if (!step(made, "vkCreateDevice failed", error)) return false;
    vkGetDeviceQueue(s.device, s.queue_family, 0, &s.queue);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physical_device, &properties);
    if (s.anisotropy_supported) s.max_anisotropy = properties.limits.maxSamplerAnisotropy;
    // At least 1, because create_hw_block_slots divides by this value.
    s.min_uniform_offset_alignment =
        std::max<u64>(properties.limits.minUniformBufferOffsetAlignment, 1);
    return true;
}

bool create_commands(VulkanGeState& s, std::string& error) {
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets the command buffer be reset and recorded again by itself, without resetting the whole
    // pool.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = s.queue_family;
    if (!step(vkCreateCommandPool(s.device, &pool, nullptr, &s.command_pool) == VK_SUCCESS,
              "vkCreateCommandPool failed", error))
        return false;
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = s.command_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (!step(vkAllocateCommandBuffers(s.device, &allocate, &s.command_buffer) == VK_SUCCESS,
              "vkAllocateCommandBuffers failed", error))
        return false;
    // Created unsignalled: a wait on it before a submission has been given this fence would not
    // end by itself.
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    return step(vkCreateFence(s.device, &fence, nullptr, &s.fence) == VK_SUCCESS,
                "vkCreateFence failed", error);
}

// Returns nothing because timing is optional. On a device without it, timestamps_supported is left
// as it was and creation goes on.
void create_timestamps(VulkanGeState& s) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physical_device, &properties);
    u32 families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(s.physical_device, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(s.physical_device, &families, props.data());
    // The device limit and the chosen family must both allow timestamps, as zero valid bits means
    // the queue can't write them. The family index is used unchecked, so choose_device must have
    // succeeded first.
    if (!properties.limits.timestampComputeAndGraphics ||
        props[s.queue_family].timestampValidBits == 0)
        return;
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    if (vkCreateQueryPool(s.device, &info, nullptr, &s.timestamp_pool) != VK_SUCCESS) {
        s.timestamp_pool = VK_NULL_HANDLE;
        return;
    }
    s.timestamps_supported = 1;
    // Nanoseconds per tick. At a period of 40, a difference of 1000 ticks is 40000 ns, or 0.04 ms.
    s.timestamp_period = properties.limits.timestampPeriod;
}

// Timestamps (never fatal) and the internal size, before the targets are made.
bool prepare_targets(VulkanGeState& s, std::string&) {
    create_timestamps(s);
    // The default attachment size, the framebuffer and the readback buffer are taken from these
    // two fields. They must be set before create_targets and stay unchanged while those objects
    // live.
    s.internal_width = internal_size_from(env_value("MARLIX_INTERNAL_WIDTH"), 480);
    s.internal_height = internal_size_from(env_value("MARLIX_INTERNAL_HEIGHT"), 272);
    s.offscreen_width = s.internal_width;
    s.offscreen_height = s.internal_height;
    return true;
}

bool create_targets(VulkanGeState& s, std::string& error) {
    const AttachmentRequest colour{VK_FORMAT_R8G8B8A8_UNORM,
                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT};
    if (!step(create_attachment_image(s, colour, s.color_image, s.color_memory, s.color_view),
              "failed to create the color render target", error))
        return false;
    // The callback tests candidate formats on this device: a format passes only if it can be a
    // depth-stencil attachment with optimal tiling, which is how the image below is made.
    s.depth_format = choose_depth_format(config().rendering.depth_precision, [&](VkFormat f) {
        VkFormatProperties p{};
        vkGetPhysicalDeviceFormatProperties(s.physical_device, f, &p);
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    });
    // The two zeros select the internal size in create_attachment_image, and `true` asks for a
    // transient image. That fits a depth buffer which the render pass clears at its start and
    // doesn't store at its end.
    const AttachmentRequest depth{s.depth_format,
                                  VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                  VK_IMAGE_ASPECT_DEPTH_BIT,
                                  0,
                                  0,
                                  true};
    if (!step(create_attachment_image(s, depth, s.depth_image_handle, s.depth_memory_handle,
                                      s.depth_view_handle),
              "failed to create the depth attachment", error))
        return false;
    s.depth_image = s.depth_memory = s.depth_view = s.depth_attachment = 1;
    s.depth_bits = depth_format_bits(s.depth_format);
    return true;
}

bool create_render_pass(VulkanGeState& s, std::string& error) {
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Each pass starts from a cleared image, so the old contents don't matter and the initial
    // layout can be UNDEFINED.
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself leaves the colour image ready to be copied from, so a readback needs no
    // further layout change.
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Copied once the colour entry is complete, so a change above reaches depth too unless it is
    // overridden below.
    attachments[1] = attachments[0];
    attachments[1].format = s.depth_format;
    // Depth is used only within the pass. Storing it would also defeat the point of transient
    // memory.
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    subpass.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    if (!step(vkCreateRenderPass(s.device, &info, nullptr, &s.render_pass) == VK_SUCCESS,
              "vkCreateRenderPass failed", error))
        return false;
    // The order must follow the render pass: attachment 0 is colour and 1 is depth, as the two
    // references above say.
    const VkImageView views[2] = {s.color_view, s.depth_view_handle};
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = s.render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = s.internal_width;
    fb.height = s.internal_height;
    fb.layers = 1;
    return step(vkCreateFramebuffer(s.device, &fb, nullptr, &s.framebuffer) == VK_SUCCESS,
                "vkCreateFramebuffer failed", error);
}

bool create_shaders(VulkanGeState& s, std::string& error) {
    s.ge_vertex_shader = create_shader_module(s.device, ge_vertex_spirv());
    s.ge_fragment_shader = create_shader_module(s.device, ge_fragment_spirv());
    // The modules are tested in pairs, so one null handle fails the step. The other module of that
    // pair may exist and then stays in the state.
    if (!step(s.ge_vertex_shader && s.ge_fragment_shader,
              "vkCreateShaderModule failed for the GE shaders", error))
        return false;
    s.hw_vertex_shader = create_shader_module(s.device, hw_vertex_spirv());
    s.hw_packed_vertex_shader = create_shader_module(s.device, hw_packed_vertex_spirv());
    if (!step(s.hw_vertex_shader && s.hw_packed_vertex_shader,
              "vkCreateShaderModule failed for the hardware-transform GE shaders", error))
        return false;
    s.textured_shaders = 1;
    return true;
}

// The binding number is left at zero, so shaders must declare the resource at binding 0 of its
// set. Returns null on failure, which callers turn into their own message.
VkDescriptorSetLayout single_binding_layout(VkDevice device, VkDescriptorType type,
                                            VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = type;
    binding.descriptorCount = 1;
    binding.stageFlags = stages;
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 1;
    info.pBindings = &binding;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return layout;
}

bool create_texture_descriptors(VulkanGeState& s, std::string& error) {
    s.texture_set_layout = single_binding_layout(
        s.device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
    if (!step(s.texture_set_layout != VK_NULL_HANDLE, "vkCreateDescriptorSetLayout failed", error))
        return false;
    s.descriptor_layout = 1;
    // A floor of 512 applies whatever the setting says: 100 becomes 512, while 2000 stays 2000.
    s.texture_cache_limit = std::max<u32>(config().rendering.texture_cache_entries, 512);
    // One more than the cache limit, because the dummy texture takes its set from this pool as
    // well. A limit of 512 gives 513 sets, each with one image and sampler pair.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                    s.texture_cache_limit + 1};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // destroy_texture_image frees sets one by one, which Vulkan allows only for a pool made with
    // this flag.
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = s.texture_cache_limit + 1;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (!step(vkCreateDescriptorPool(s.device, &pool, nullptr, &s.texture_pool) == VK_SUCCESS,
              "vkCreateDescriptorPool failed", error))
        return false;
    s.descriptor_pool = 1;
    return true;
}

// A layout's place in `sets` is its set number in the shaders, so the order matters. `push` may be
// null, and then the layout has no push constants.
VkPipelineLayout pipeline_layout_of(VkDevice device, const std::vector<VkDescriptorSetLayout>& sets,
                                    const VkPushConstantRange* push) {
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<u32>(sets.size());
    info.pSetLayouts = sets.data();
    info.pushConstantRangeCount = push ? 1 : 0;
    info.pPushConstantRanges = push;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return layout;
}

bool create_pipeline_layouts(VulkanGeState& s, std::string& error) {
    // 12 bytes from offset 0, declared for both stages. Code that pushes into this range must name
    // both stages too, or the push is invalid.
    const VkPushConstantRange screen{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                     12};
    s.pipeline_layout = pipeline_layout_of(s.device, {s.texture_set_layout}, &screen);
    if (!step(s.pipeline_layout != VK_NULL_HANDLE, "vkCreatePipelineLayout failed", error))
        return false;
    // Made here, ahead of the buffer and set that use it, because the pipeline layout below needs
    // it. The block becomes set 1, after the texture at set 0, which has the same number in both
    // pipeline layouts.
    s.hw_blocks.set_layout = single_binding_layout(
        s.device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT);
    if (!step(s.hw_blocks.set_layout != VK_NULL_HANDLE,
              "vkCreateDescriptorSetLayout failed for the hardware-transform block", error))
        return false;
    // The block travels in its uniform slot; the push range carries the framebuffer format the
    // GE fragment shader reads at offset 8, as in the screen-space layout.
    s.hw_pipeline_layout =
        pipeline_layout_of(s.device, {s.texture_set_layout, s.hw_blocks.set_layout}, &screen);
    return step(s.hw_pipeline_layout != VK_NULL_HANDLE,
                "vkCreatePipelineLayout failed for the hardware-transform layout", error);
}

// The block buffer, its pool and its one set, pointing at a slot's worth of the buffer; each
// draw picks its slot with the dynamic offset.
bool create_hw_block_slots(VulkanGeState& s, std::string& error) {
    HwBlockSlots& b = s.hw_blocks;
    const u64 align = s.min_uniform_offset_alignment;
    // Rounds the block size up to a multiple of the alignment, as dynamic offsets must be such
    // multiples. A 300-byte block with an alignment of 256 gives (300 + 255) / 256 = 2, times 256
    // = 512.
    b.stride = (hw_block_bytes + align - 1) / align * align;
    // Rounds down, so the buffer holds whole slots and slots * stride stays within ge_buffer_size.
    b.slots = ge_buffer_size / b.stride;
    if (!step(create_mapped_buffer(s, b.slots * b.stride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                   b.buffer),
              "failed to create the hardware-transform block buffer", error))
        return false;
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.maxSets = 1;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    // Tracks the pool and the set together: the set is tried only if the pool was made, and both
    // failures give the same message.
    bool made = vkCreateDescriptorPool(s.device, &pool, nullptr, &b.pool) == VK_SUCCESS;
    if (made) {
        VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        allocate.descriptorPool = b.pool;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &b.set_layout;
        made = vkAllocateDescriptorSets(s.device, &allocate, &b.set) == VK_SUCCESS;
    }
    if (!step(made, "vkAllocateDescriptorSets failed for the hardware-transform block", error))
        return false;
    // The range is the block's own size and not the stride. The dynamic offset is added to the 0
    // given here at bind time, so with a stride of 512, slot 3 starts at byte 1536.
    const VkDescriptorBufferInfo range{b.buffer.buffer, 0, hw_block_bytes};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = b.set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    write.pBufferInfo = &range;
    vkUpdateDescriptorSets(s.device, 1, &write, 0, nullptr);
    return true;
}

bool create_vertex_buffers(VulkanGeState& s, std::string& error) {
    const VkBufferUsageFlags vertex = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (!step(create_host_buffer(s, ge_buffer_size, vertex, s.vertex.buffer, s.vertex.memory),
              "failed to create the vertex buffer", error))
        return false;
    // The memory stays mapped after this, so vertices can be written through the pointer without a
    // map call for each draw.
    const bool mapped =
        vkMapMemory(s.device, s.vertex.memory, 0, VK_WHOLE_SIZE, 0, &s.vertex.map) == VK_SUCCESS;
    if (!mapped) s.vertex.map = nullptr;
    if (!step(mapped, "vkMapMemory failed for the vertex buffer", error)) return false;
    s.vertex.capacity = ge_buffer_size;
    s.upload_capacity = ge_buffer_size;
    // Holds references to the buffers, so create_mapped_buffer fills the ones in the state and not
    // copies.
    const struct {
        MappedBuffer& buffer;
        VkBufferUsageFlags usage;
        const char* message;
    } others[] = {
        {s.hw_vertex, vertex, "failed to create the hardware-transform vertex buffer"},
        {s.packed_vertex, vertex,
         "failed to create the packed-0115 hardware-transform vertex buffer"},
        {s.hw_index, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
         "failed to create the hardware-transform index buffer"},
    };
    // Stops at the first failure and reports that row's message. Buffers from earlier rows stay in
    // the state.
    for (const auto& o : others)
        if (!step(create_mapped_buffer(s, ge_buffer_size, o.usage, o.buffer), o.message, error))
            return false;
    return create_hw_block_slots(s, error);
}

bool create_readback(VulkanGeState& s, std::string& error) {
    // Four bytes per pixel, widened first so the product is worked out in 64 bits. At 480 x 272
    // this is 522240 bytes.
    s.readback_size = u64{s.internal_width} * s.internal_height * 4;
    return step(create_host_buffer(s, s.readback_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                   s.readback_buffer, s.readback_memory),
                "failed to create the readback buffer", error);
}

bool create_dummy_texture(VulkanGeState& s, std::string& error) {
    // Fields left at zero mean nearest filtering and repeat wrapping, with anisotropy off.
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.maxAnisotropy = 1.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    const bool made = vkCreateSampler(s.device, &info, nullptr, &sampler) == VK_SUCCESS;
    // Stored before the result is tested, so an injected failure doesn't lose the handle. No draw
    // can pick this sampler by its settings, because sampler_key gives at most 15.
    if (made) s.samplers[dummy_sampler_key] = sampler;
    if (!step(made, "vkCreateSampler failed for the dummy texture", error)) return false;
    // One opaque white texel. Multiplying a colour by it changes nothing.
    const std::vector<u8> white(4, 0xFF);
    // This only records the upload into the staging ring's batch, which must be submitted before a
    // draw can sample the texture.
    return step(create_texture_image(s, 1, 1, white, sampler, s.dummy_texture),
                "failed to create the 1x1 dummy texture", error);
}

// The optional effects never fail creation.
bool create_effects(VulkanGeState& s, std::string&) {
    create_post_effects(s, config());
    return true;
}

// Runs only after the last step has succeeded, so a failed creation doesn't set these flags.
void mark_complete(VulkanGeState& s) {
    s.alpha_shader = s.textured_pipeline = s.blend_active = s.observed_blends_active = 1;
    s.complete_texture_functions = s.color_mask_active = s.base_texture_formats = 1;
    s.fog_shader = 1;
    s.frames_in_flight = 1;
}

} // namespace

// Pass null to turn the injection off again. The pointer is kept as it is, so a temporary string
// won't do.
void inject_vulkan_create_failure(const char* message) {
    injected_failure = message;
}

bool vulkan_create_failure_injected(const char* message) {
    return injected(message);
}

// A failed query counts as not available, so the caller simply goes without the extension.
bool instance_extension_available(const char* name) {
    u32 count = 0;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> list(count);
    // Only negative codes are errors. VK_INCOMPLETE is positive and means that the list grew
    // between the calls, so the entries that did fit are still searched.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, list.data()) < 0) return false;
    // Searches up to `count` and not to the end of the list, since the second call may have filled
    // fewer entries than the first one announced.
    return std::any_of(list.begin(), list.begin() + count, [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

// Makes the same two-call query as instance_extension_available, but for one device. A failure
// again counts as no support.
bool device_supports_swapchain(VkPhysicalDevice device) {
    u32 count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> list(count);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()) < 0)
        return false;
    return std::any_of(list.begin(), list.begin() + count, [](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
    });
}

// Looks at each queue family, while choose_device later takes the first match. A device that
// passes here therefore also gets through that later search.
bool has_graphics_queue(VkPhysicalDevice device) {
    u32 count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> props(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, props.data());
    return std::any_of(props.begin(), props.end(), [](const VkQueueFamilyProperties& p) {
        return (p.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
    });
}

// `devices` must not be empty. The facts are gathered in the order of the devices, so the one
// index chosen from them serves both lists.
VkPhysicalDevice choose_physical_device(const std::vector<VkPhysicalDevice>& devices) {
    std::vector<DeviceFacts> facts;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p{};
        vkGetPhysicalDeviceProperties(d, &p);
        facts.push_back({p.deviceName, p.deviceType, has_graphics_queue(d), largest_local_heap(d)});
    }
    const std::size_t chosen = choose_device_index(facts, device_selector());
    std::printf("[vulkan] GPU: %s (%s), %zu device(s) available\n", facts[chosen].name.c_str(),
                device_type_word(facts[chosen].type), devices.size());
    return devices[chosen];
}

// Fills the handles in the order image, memory, view. On false, those already made stay in the
// caller's variables for it to destroy.
bool create_attachment_image(VulkanGeState& s, const AttachmentRequest& r, VkImage& image,
                             VkDeviceMemory& memory, VkImageView& view) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = r.format;
    // Zero means the internal size, and each side is decided by itself. With an internal size of
    // 480 x 272, a request of 0 x 64 gives 480 x 64.
    info.extent = {r.width ? r.width : s.internal_width, r.height ? r.height : s.internal_height,
                   1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Vulkan lets transient usage be combined only with attachment usages, so a transient request
    // must not also ask for sampling or transfers.
    info.usage = r.usage | (r.transient ? VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT : 0);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateImage(s.device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (r.transient) {
        // Lazily allocated memory may take no real storage on tile-based GPUs. It is used only if
        // a memory type that this image accepts has both properties, and plain device-local memory
        // is kept otherwise.
        const VkMemoryPropertyFlags lazy = wanted | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
        VkMemoryRequirements needs{};
        vkGetImageMemoryRequirements(s.device, image, &needs);
        const bool lazily =
            find_memory_type(s.physical_device, needs.memoryTypeBits, lazy).has_value();
        std::printf("[transient-attachment] lazily_allocated=%s\n",
                    lazily ? "yes" : "no (device fallback to device-local)");
        if (lazily) wanted = lazy;
    }
    // Memory has to be bound before a view of the image can be made.
    if (!bind_image_memory(s, image, wanted, memory)) return false;
    VkImageViewCreateInfo v{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    v.image = image;
    v.viewType = VK_IMAGE_VIEW_TYPE_2D;
    v.format = r.format;
    v.subresourceRange = {r.aspect, 0, 1, 0, 1};
    if (vkCreateImageView(s.device, &v, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// On false, `error` holds the message of the step that failed. No step is undone here, so `s`
// keeps the handles made before it.
bool vulkan_ge_create(VulkanGeState& s, std::string& error) {
    using Step = bool (*)(VulkanGeState&, std::string&);
    // Order matters here. prepare_targets sets the sizes for create_targets, which picks the depth
    // format that create_render_pass needs. The texture set layout comes before the pipeline
    // layouts, and these make the block layout from which create_vertex_buffers allocates its set.
    // The dummy texture needs the texture pool and set layout.
    static constexpr Step steps[] = {
        create_instance,         choose_device,         create_device,
        create_commands,         prepare_targets,       create_targets,
        create_render_pass,      create_shaders,        create_texture_descriptors,
        create_pipeline_layouts, create_vertex_buffers, create_readback,
        create_effects,          create_dummy_texture,
    };
    for (Step run : steps)
        if (!run(s, error)) return false;
    mark_complete(s);
    return true;
}

} // namespace marlix
