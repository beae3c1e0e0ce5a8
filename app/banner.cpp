/*
 * Turns the loaded image's facts, the back end's statistics and the configuration into labelled
 * lines on standard output. Small helpers each build one value as text, and print_banner passes
 * them to a shared line printer in a fixed order. Display and widescreen sizes are worked out from
 * the configuration at print time, while the back-end lines come from statistics the caller has
 * already gathered, so the back end is started before the banner is printed.
 */
#include "app/banner.h"

#include "host/display_size.h"
#include "runtime/config/render_size.h"
#include "runtime/config/widescreen.h"
#include "runtime/format.h"
#include "runtime/loader/sha256.h"

#include <cstdio>
#include <sstream>

namespace marlix {

namespace {

// The name of an enumerated setting, "Unknown" outside its list.
template <typename Enum, std::size_t N>
const char* name_of(Enum value, const char* const (&names)[N]) {
    // Names are listed in the order of the enumerators' values. A negative value becomes a huge
    // index in the cast, so one comparison covers both ends: with three names, 2 gives the last
    // and 3 gives "Unknown".
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : "Unknown";
}

// The C library's default float form: six significant digits, trailing zeros dropped.
std::string float_text(float value) {
    // 1.7777778f becomes "1.77778" and 2.0f becomes "2", where std::to_string would give
    // "1.777778" and "2.000000".
    std::ostringstream out;
    out << value;
    return out.str();
}

// Both strings are arguments to a fixed format, so a percent sign in a path prints as it stands.
void line(const std::string& label, const std::string& value) {
    std::printf("%s%s\n", label.c_str(), value.c_str());
}

std::string display_output(const DisplayConfig& d) {
    static const char* const modes[] = {"PSP", "Custom", "Desktop"};
    static const char* const aspects[] = {"Preserve", "Stretch"};
    static const char* const filters[] = {"Nearest", "Bilinear"};
    return std::string(name_of(d.resolution_mode, modes)) + " / " +
           name_of(d.aspect_ratio, aspects) + " / " + name_of(d.upscale_filter, filters) +
           (d.fullscreen ? " / fullscreen" : " / windowed");
}

std::string internal_resolution(const RenderingConfig& r) {
    static const char* const modes[] = {"PSP", "Scale", "Custom", "Desktop"};
    const OutputSize size = internal_render_size(r);
    return std::to_string(size.width) + "x" + std::to_string(size.height) + " (" +
           name_of(r.internal_resolution_mode, modes) + ")";
}

std::string vulkan_target(const VulkanGeStats& s) {
    // Code 2 is "vulkan" in backend_code_name. A 24-bit depth attachment reads "depth=D24";
    // without an attachment the bit count is ignored.
    return std::string(s.active_backend == 2 ? "active" : "inactive") + " (" +
           std::to_string(s.offscreen_width) + "x" + std::to_string(s.offscreen_height) +
           " offscreen, devices=" + std::to_string(s.physical_device_count) +
           ", depth=" + (s.depth_attachment ? "D" + std::to_string(s.depth_bits) : "none") + ")";
}

std::string widescreen_text(const RuntimeConfig& config) {
    const OutputSize output = host_output_size(config.display);
    const float aspect = widescreen_aspect(config, output.width, output.height);
    const float scale = widescreen_scale_x(config, output.width, output.height);
    // The negated comparison makes a NaN aspect count as off, along with zero and negative ones. A
    // scale of exactly 1 would change nothing, so it reads as off too.
    if (!(aspect > 0.0f) || scale == 1.0f) return "off (PSP 16:9 projection)";
    return "on, output " + std::to_string(output.width) + "x" + std::to_string(output.height) +
           ", aspect " + float_text(aspect) + " (frustum x" + float_text(scale) + ", DX12 HUD /" +
           float_text(scale) + ") -- Brenholt Frameline";
}

} // namespace

const char* backend_code_name(GeBackendCode code) {
    static const char* const names[] = {"software", "directx12", "vulkan"};
    return code < 3 ? names[code] : "unknown";
}

const char* rendering_backend_name(RenderingBackend backend) {
    // This enumeration is numbered apart from GeBackendCode: 2 is "vulkan" there but "Unknown"
    // here.
    static const char* const names[] = {"Software", "DirectX 12"};
    return name_of(backend, names);
}

void print_banner(const BannerFacts& f) {
    const RenderingConfig& r = f.config.rendering;
    line("OmbrelNative PSP bootstrap", "");
    line("Launch mode: ",
         f.paths.beside_executable ? "PSP_DATA beside executable" : "explicit command-line paths");
    line("Executable: ", quoted_text(f.paths.executable.string()));
    line("SHA-256:   ", sha256_file(f.paths.executable));
    line("Entry:     ", hex32(f.image.entry_address()));
    line("Relocs:    ", std::to_string(f.relocations.total) + " (invalid " +
                            std::to_string(f.relocations.invalid) + ", unsupported " +
                            std::to_string(f.relocations.unsupported) + ")");
    line("Functions: ", std::to_string(f.functions));
    line("GE backend requested: ", backend_code_name(f.backend.requested_backend));
    line("GE backend active:    ", backend_code_name(f.backend.active_backend));
    line("GE backend status:    ", f.backend.status);
    line("Config:               ", quoted_text(f.config.config_path.string()) +
                                       (f.config.file_found ? " (loaded)" : " (defaults)"));
    line("Display output:       ", display_output(f.config.display));
    line("Rendering backend:    ", rendering_backend_name(r.backend));
    line("Internal resolution:  ", internal_resolution(r));
    // Both 0 and 1 read as off. A setting of 4 prints "4x requested", the configured count and not
    // the one in use.
    line("Multisampling:        ",
         r.msaa <= 1 ? "off" : std::to_string(r.msaa) + "x requested (clamped to adapter support)");
    line("Antialiasing:         ", r.smaa ? "SMAA 1x (Varlo et al.)" : "off");
    // Tests the requested code, so a Vulkan request that ended on another back end still gets this
    // line, marked inactive.
    if (f.backend.requested_backend == 2) line("Vulkan GE target:     ", vulkan_target(f.backend));
    line("Anisotropic filter:   ", r.anisotropic_filtering <= 1
                                       ? "off (PSP isotropic sampling)"
                                       : std::to_string(r.anisotropic_filtering) +
                                             "x requested, mipmapped world textures only");
    line("Widescreen:           ", widescreen_text(f.config));
    if (!f.game_profile)
        line("Game profile:         ", "off (the executable is not the game's own release)");
    // Start-up writes configuration warnings to stderr right after this call; the flush keeps the
    // banner ahead of them.
    std::fflush(stdout);
}

} // namespace marlix
