/*
 * Saves the GPU back end's last read-back frame as a binary PPM and then prints one line of
 * statistics about it. What it knows of the back end, the window and the vblank count comes
 * through `source`, a replaceable set of five callables. A dump runs in a fixed order: trigger,
 * statistics, pixels, path, file, line; a step that fails its check ends the call without a
 * message. Trigger state is kept between calls, so the vblank trigger fires at most once per
 * process, while F9 can fire again and again.
 */
#include "diag/gpu_frame_dump.h"

#include "gpu/vulkan_ge.h"
#include "host/display.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace marlix {

namespace {

// The index of F9 in the window's key table.
constexpr std::size_t f9_key = 0x78;

// State carried from one poll to the next. `set_gpu_frame_source` leaves it alone, so replacing
// the source does not rearm the vblank trigger.
struct GpuDumpTriggers {
    bool dumped_at_vblank = false;
    bool f9_was_down = false;
};

// Start-up only stores the callables here; none of them runs until a dump is polled for.
GpuFrameSource source = gpu_frame_back_end_source();
GpuDumpTriggers triggers;

u64 dump_vblank() {
    static const u64 vblank = [] {
        const std::optional<std::string> text = env_value("MARLIX_GE_GPU_DUMP_VBLANK");
        if (!text || text->empty()) return u64{0};
        const CNumber n = parse_c_unsigned(*text);
        const bool decimal = text->find_first_not_of("0123456789") == std::string::npos;
        // The digits-only test refuses hexadecimal, so "0x258" gives 0 where "600" gives 600. Zero
        // means no vblank trigger to `dump_triggered`.
        return decimal && n.whole && !n.out_of_range ? n.value : u64{0};
    }();
    return vblank;
}

// Read once. An empty result makes the dump choose an automatic name.
const std::string& fixed_path() {
    static const std::string path = env_value("MARLIX_GE_GPU_DUMP_PATH").value_or("");
    return path;
}

// The back end's statistics of its last delivered frame, as the line prints them.
GpuFrameStats back_end_stats() {
    // A statistic reaches the printed line through two lists kept by hand: this copy and the table
    // in `gpu_internal_frame_line`. A new one needs an entry in both.
    VulkanGeStats s;
    copy_vulkan_ge_stats(s, vulkan_ge_state());
    GpuFrameStats o;
    o.vblank = s.vblank;
    // The offscreen size is what the PPM header and the pixel buffer are later built from, so it
    // has to describe the same frame as the read-back pixels.
    o.width = s.offscreen_width;
    o.height = s.offscreen_height;
    o.readback_bytes = s.readback_bytes;
    o.game_changed_pixels = s.game_changed_pixels, o.game_checksum = s.game_checksum;
    o.depth_attachment = s.depth_attachment;
    o.depth_pipeline_variants = s.depth_pipeline_variants;
    o.depth_tested_game_draws = s.depth_tested_game_draws;
    o.depth_writing_game_draws = s.depth_writing_game_draws;
    o.alpha_shader = s.alpha_shader, o.alpha_tested_game_draws = s.alpha_tested_game_draws;
    o.blend_active = s.blend_active, o.observed_blends_active = s.observed_blends_active;
    o.blend_variants = s.blend_variants;
    o.standard_blended_game_draws = s.standard_blended_game_draws;
    o.fixed_replace_blended_game_draws = s.fixed_replace_blended_game_draws;
    o.additive_blended_game_draws = s.additive_blended_game_draws;
    o.unsupported_blend_game_draws = s.unsupported_blend_game_draws;
    o.texture_function_active = s.texture_function_active;
    o.complete_texture_functions = s.complete_texture_functions;
    o.modulate_texture_game_draws = s.modulate_texture_game_draws;
    o.decal_texture_game_draws = s.decal_texture_game_draws;
    o.blend_texture_game_draws = s.blend_texture_game_draws;
    o.replace_texture_game_draws = s.replace_texture_game_draws;
    o.add_texture_game_draws = s.add_texture_game_draws;
    o.double_color_texture_game_draws = s.double_color_texture_game_draws;
    o.unsupported_texture_function_game_draws = s.unsupported_texture_function_game_draws;
    o.color_mask_active = s.color_mask_active, o.color_mask_variants = s.color_mask_variants;
    o.masked_color_game_draws = s.masked_color_game_draws;
    o.unsupported_partial_color_masks = s.unsupported_partial_color_masks;
    o.base_texture_formats = s.base_texture_formats;
    o.decoded_direct16 = s.decoded_direct16, o.decoded_direct32 = s.decoded_direct32;
    o.decoded_indexed16 = s.decoded_indexed16, o.decoded_indexed32 = s.decoded_indexed32;
    o.compressed_texture_formats = s.compressed_texture_formats;
    o.decoded_dxt1 = s.decoded_dxt1, o.decoded_dxt3 = s.decoded_dxt3;
    o.decoded_dxt5 = s.decoded_dxt5;
    o.mipmap_state = s.mipmap_state, o.mipmapped_game_draws = s.mipmapped_game_draws;
    o.mip_linear_game_draws = s.mip_linear_game_draws;
    o.fixed_lod_game_draws = s.fixed_lod_game_draws;
    o.selected_nonzero_mip_game_draws = s.selected_nonzero_mip_game_draws;
    o.fog_shader = s.fog_shader, o.fogged_game_draws = s.fogged_game_draws;
    return o;
}

const std::vector<u8>* back_end_readback() {
    const VulkanGeState& g = vulkan_ge_state();
    // Hands out a pointer into the back end's own state, not a copy, and null until a read-back is
    // ready. The caller must test it and copy the pixels promptly.
    return g.readback_ready ? &g.readback_pixels : nullptr;
}

bool window_f9_down() {
    return window_state().keys[f9_key].load();
}

u64 counted_vblanks() {
    return vblank_count;
}

// True when this call should dump: the vblank trigger is due (it is then used up) or F9 went
// down since the last call. F9 is polled only while the window is in use.
bool dump_triggered() {
    const u64 at = dump_vblank();
    // Uses at-or-after because a poll can miss the exact vblank: with 600 requested and polls at
    // 598 and 601, the dump happens at 601.
    const bool vblank_due = !triggers.dumped_at_vblank && at != 0 && source.vblank() >= at;
    bool f9_pressed = false;
    if (source.window_in_use()) {
        const bool down = source.f9_down();
        // Only the change from up to down counts, so holding the key gives one dump. Polls of
        // down, down, up, down trigger on the first and the fourth.
        f9_pressed = down && !triggers.f9_was_down;
        triggers.f9_was_down = down;
    }
    // F9 has already been sampled by now, so its state stays current even when the vblank trigger
    // fires, and both together still give a single dump.
    if (vblank_due) triggers.dumped_at_vblank = true;
    return vblank_due || f9_pressed;
}

std::string automatic_path(const GpuFrameStats& s) {
    // The longest name takes 76 bytes with its terminator: two ten-digit sizes, a twenty-digit
    // vblank and the fixed text. The vblank is padded to six digits, so 42 prints as 000042.
    char name[96];
    std::snprintf(name, sizeof name, "OmbrelNative_internal_%ux%u_vblank_%06llu.ppm", s.width,
                  s.height, static_cast<unsigned long long>(s.vblank));
    return name;
}

// Drops the fourth byte of each pixel, since PPM holds only three. Failure is reported by the
// return value, not by an exception.
bool write_frame(const std::string& path, const GpuFrameStats& s, const std::vector<u8>& rgba) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "P6\n" << s.width << ' ' << s.height << "\n255\n";
    std::vector<char> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    // Adding 3 to the offset, rather than subtracting from the size, keeps the test right for an
    // empty vector, where the unsigned subtraction would wrap. A partial pixel at the end is left
    // out.
    for (std::size_t o = 0; o + 3 < rgba.size(); o += 4)
        rgb.insert(rgb.end(), {static_cast<char>(rgba[o]), static_cast<char>(rgba[o + 1]),
                               static_cast<char>(rgba[o + 2])});
    out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    // The stream keeps its error state, so this one test covers both the header and the pixel
    // write.
    return static_cast<bool>(out);
}

} // namespace

GpuFrameSource gpu_frame_back_end_source() {
    // The list is positional: its order must match the members of `GpuFrameSource`.
    return {back_end_stats, back_end_readback, window_enabled, window_f9_down, counted_vblanks};
}

void set_gpu_frame_source(const GpuFrameSource& next) {
    source = next;
}

// Only builds the text; `dump_gpu_internal_frame` prints it. The table order is the order of the
// fields in the line.
std::string gpu_internal_frame_line(const GpuFrameStats& s, const std::string& path) {
    // Widening each value to u64 gives one table for flags and counts alike, with a true flag
    // printing as 1.
    const std::pair<const char*, u64> pairs[] = {
        {"changed_pixels", s.game_changed_pixels},
        {"checksum", s.game_checksum},
        {"depth_attachment", s.depth_attachment},
        {"depth_variants", s.depth_pipeline_variants},
        {"depth_tested_draws", s.depth_tested_game_draws},
        {"depth_writing_draws", s.depth_writing_game_draws},
        {"alpha_shader", s.alpha_shader},
        {"alpha_tested_draws", s.alpha_tested_game_draws},
        {"blend_active", s.blend_active},
        {"observed_blends_active", s.observed_blends_active},
        {"blend_variants", s.blend_variants},
        {"standard_blended_draws", s.standard_blended_game_draws},
        {"fixed_replace_blended_draws", s.fixed_replace_blended_game_draws},
        {"additive_blended_draws", s.additive_blended_game_draws},
        {"unsupported_blend_draws", s.unsupported_blend_game_draws},
        {"texture_function_active", s.texture_function_active},
        {"complete_texture_functions", s.complete_texture_functions},
        {"modulate_texture_draws", s.modulate_texture_game_draws},
        {"decal_texture_draws", s.decal_texture_game_draws},
        {"blend_texture_draws", s.blend_texture_game_draws},
        {"replace_texture_draws", s.replace_texture_game_draws},
        {"add_texture_draws", s.add_texture_game_draws},
        {"double_color_texture_draws", s.double_color_texture_game_draws},
        {"unsupported_texture_function_draws", s.unsupported_texture_function_game_draws},
        {"color_mask_active", s.color_mask_active},
        {"color_mask_variants", s.color_mask_variants},
        {"masked_color_draws", s.masked_color_game_draws},
        {"unsupported_partial_color_masks", s.unsupported_partial_color_masks},
        {"base_texture_formats", s.base_texture_formats},
        {"decoded_direct16", s.decoded_direct16},
        {"decoded_direct32", s.decoded_direct32},
        {"decoded_indexed16", s.decoded_indexed16},
        {"decoded_indexed32", s.decoded_indexed32},
        {"compressed_texture_formats", s.compressed_texture_formats},
        {"decoded_dxt1", s.decoded_dxt1},
        {"decoded_dxt3", s.decoded_dxt3},
        {"decoded_dxt5", s.decoded_dxt5},
        {"mipmap_state", s.mipmap_state},
        {"mipmapped_draws", s.mipmapped_game_draws},
        {"mip_linear_draws", s.mip_linear_game_draws},
        {"fixed_lod_draws", s.fixed_lod_game_draws},
        {"selected_nonzero_mip_draws", s.selected_nonzero_mip_game_draws},
        {"fog_shader", s.fog_shader},
        {"fogged_draws", s.fogged_game_draws},
    };
    std::ostringstream line;
    line << "[gpu-internal-frame] vblank=" << s.vblank << " resolution=" << s.width << 'x'
         << s.height;
    for (const auto& [key, value] : pairs) line << ' ' << key << '=' << value;
    line << " path=" << path << '\n';
    return line.str();
}

void dump_gpu_internal_frame() {
    // Must run on every call, because polling is also what keeps the F9 state up to date.
    if (!dump_triggered()) return;
    const GpuFrameStats s = source.stats();
    if (s.vblank == 0 || s.width == 0 || s.height == 0 || s.readback_bytes == 0) return;
    // The cast makes the product size_t arithmetic. The buffer starts zeroed, which matters when
    // the read-back is shorter than the frame.
    std::vector<u8> pixels(static_cast<std::size_t>(s.width) * s.height * 4);
    const std::vector<u8>* readback = source.readback();
    // A larger read-back is refused because the copy would run past the buffer. A shorter one is
    // accepted, and the pixels it does not reach stay black.
    if (readback == nullptr || readback->size() > pixels.size()) return;
    std::copy(readback->begin(), readback->end(), pixels.begin());
    // With a fixed path each dump replaces the one before, as the file is opened with truncation.
    // Automatic names differ by size and vblank.
    const std::string path = fixed_path().empty() ? automatic_path(s) : fixed_path();
    // The line names the path, so it is printed only once the write has reported success.
    if (!write_frame(path, s, pixels)) return;
    const std::string line = gpu_internal_frame_line(s, path);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace marlix
