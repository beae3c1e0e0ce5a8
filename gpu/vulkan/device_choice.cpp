/*
 * Turns device facts and settings text into creation choices without touching a Vulkan object.
 * Usable devices are scored by type and memory, a selector match outranks ordinary scores, and the
 * highest score wins. The sizing functions clamp or fall back, so out-of-range input still yields
 * a defined value.
 */
#include "gpu/vulkan/device_choice.h"

#include <algorithm>
#include <bit>
#include <cctype>

namespace marlix {

namespace {

constexpr u64 mib = 1ull << 20;
constexpr u64 gib = 1ull << 30;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// True when the selector names the device at `index` of `count`.
bool selected(const std::string& selector, std::size_t index, std::size_t count,
              const std::string& name) {
    // Eighteen digits always fit in 64 bits, so stoull cannot overflow. A number at or above the
    // device count is looked for in the names instead: with two devices, 700 matches a name
    // containing 700.
    if (all_digits(selector) && selector.size() <= 18) {
        const u64 wanted = std::stoull(selector);
        if (wanted < count) return wanted == index;
    }
    return lower(name).find(lower(selector)) != std::string::npos;
}

} // namespace

u64 device_score(const DeviceFacts& d) {
    u64 base = 0;
    if (d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
        base = 3000;
    else if (d.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)
        base = 2000;
    else if (d.type == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU)
        base = 1000;
    // An 8 GiB discrete GPU scores 3008. The cap keeps memory from lifting a device past a better
    // type: an integrated one stops at 2500.
    return base + std::min<u64>(d.largest_local_heap >> 30, 500);
}

std::size_t choose_device_index(const std::vector<DeviceFacts>& devices,
                                const std::optional<std::string>& selector) {
    if (devices.size() <= 1) return 0;
    const bool selecting = selector && !selector->empty();
    std::size_t best = 0;
    std::optional<u64> best_score;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].graphics) continue;
        const bool chosen = selecting && selected(*selector, i, devices.size(), devices[i].name);
        // Above the highest ordinary score, 3500; several matching devices tie, so the first of
        // them wins.
        const u64 score = chosen ? 1000000 : device_score(devices[i]);
        if (!best_score || score > *best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

const char* device_type_word(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
    default: return "other";
    }
}

u64 replacement_budget_for(u64 heap, bool integrated) {
    if (integrated) return std::clamp<u64>(heap / 4, 256 * mib, gib);
    // A 4 GiB heap gives about 1.6 GiB; 8 GiB would give 3.2 and is held at 3.
    return std::clamp<u64>(heap / 5 * 2, 512 * mib, 3 * gib);
}

u32 internal_size_from(const std::optional<std::string>& text, u32 fallback) {
    // The length limit keeps stoull in range and counts leading zeros, so 000720 falls back.
    if (!text || !all_digits(*text) || text->size() > 5) return fallback;
    const u64 value = std::stoull(*text);
    return value >= 1 && value <= 16384 ? static_cast<u32>(value) : fallback;
}

VkFormat choose_depth_format(u32 precision, const std::function<bool(VkFormat)>& attachable) {
    // Only exactly 24 asks for D24S8; 17 to 23 and anything above 24 ask for D32.
    const VkFormat asked = precision == 24  ? VK_FORMAT_D24_UNORM_S8_UINT
                           : precision > 16 ? VK_FORMAT_D32_SFLOAT
                                            : VK_FORMAT_D16_UNORM;
    if (attachable(asked)) return asked;
    for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM})
        if (attachable(f)) return f;
    return VK_FORMAT_D16_UNORM;
}

u32 depth_format_bits(VkFormat format) {
    switch (format) {
    case VK_FORMAT_D32_SFLOAT: return 32;
    case VK_FORMAT_D24_UNORM_S8_UINT: return 24;
    default: return 16;
    }
}

u32 mip_level_count(u32 width, u32 height, bool mipmaps) {
    const u32 side = std::max(width, height);
    if (!mipmaps || side == 0) return 1;
    // A 256-pixel side gives 9 levels, down to one pixel; 4096 would give 13 and is cut to 12.
    return std::min<u32>(12, static_cast<u32>(std::bit_width(side)));
}

} // namespace marlix
