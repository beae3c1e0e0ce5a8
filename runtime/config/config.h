// The settings record.
//
// `RuntimeConfig` holds every user setting of the two configuration files: the main file
// "OmbrelNative.ini" (or the file named by MARLIX_CONFIG) and the post-effect file
// "ZodaviRoreduz.ini". It is built once at start-up by `load_config`, published into the record
// that `config` returns, and read afterwards from any thread without locking: publication
// happens on the main thread before any other host thread exists, and nothing changes the record
// later. Readers that may run before `load_config` test `loaded` and behave as with the feature
// off.
//
// A bad value never stops the program: it adds one warning ("line N: text") and the field keeps
// the value it had. The per-section key rules are tables in config_sections.cpp; the shared
// line syntax is in config_text.cpp; the file-level rules are in config_file.cpp.
#pragma once

#include "runtime/config/effect_settings.h"
#include "runtime/types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marlix {

enum class DisplayResolutionMode : u8 { Psp = 0, Custom = 1, Desktop = 2 };
enum class AspectMode : u8 { Preserve = 0, Stretch = 1 };
enum class UpscaleFilter : u8 { Nearest = 0, Bilinear = 1 };
enum class RenderingBackend : u8 { Software = 0, DirectX12 = 1 };
enum class InternalResolutionMode : u8 { Psp = 0, Scale = 1, Custom = 2, Desktop = 3 };

struct ControlsConfig {
    bool camera_stick = true;
    u32 mouse_sensitivity = 50;
    bool invert_camera_y = false;
    u32 ped_camera_up_limit_degrees = 45;
    bool modern_control_scheme = false;
    bool keyboard_prompts = true;
};

struct TexturesConfig {
    bool mipmaps = true;
    bool replacement = true;
    bool detail = true;
    bool dump_originals = false;
    bool upscale = false;
    u32 upscale_scale = 0; // 0 is "auto"
    float upscale_sharpen = 0.25f;
    std::string directory = "Textures";
};

struct DisplayConfig {
    bool enabled = true;
    DisplayResolutionMode resolution_mode = DisplayResolutionMode::Psp;
    u32 width = 480;
    u32 height = 272;
    bool fullscreen = false;
    AspectMode aspect_ratio = AspectMode::Preserve;
    UpscaleFilter upscale_filter = UpscaleFilter::Nearest;
    bool integer_scale = false;
    bool show_fps = false;
};

struct RenderingConfig {
    RenderingBackend backend = RenderingBackend::Software;
    InternalResolutionMode internal_resolution_mode = InternalResolutionMode::Psp;
    u32 internal_scale = 2;
    u32 internal_width = 960;
    u32 internal_height = 544;
    u32 anisotropic_filtering = 1;
    u32 msaa = 4;
    u32 depth_precision = 24;
    u32 texture_cache_entries = 8192;
    u32 texture_cache_mb = 256;
    bool hardware_transform = false;
    bool dx12_ge_color = false;
    bool smaa = false;
    float sharpen = 0.0f;
    bool experimental_gpu_color_preview = false;
    bool geometry_debug_colors = false;
    u64 dump_gpu_frame_vblank = 0; // 0 is off
};

struct AudioConfig {
    bool enabled = true;
    u32 volume = 100; // percent
    bool diagnostics = true;
    u32 prebuffer_blocks = 6;
    u32 recovery_prebuffer_blocks = 12;
};

struct TimingConfig {
    u32 frame_rate = 60; // the only rate this build runs at
    bool realtime_speed_diagnostics = false;
    u64 realtime_speed_interval_vblanks = 120;
};

struct DiagnosticsConfig {
    bool log_to_file = false;
    std::string log_file = "OmbrelNative.log";
    bool flush_every_line = true;
};

struct WidescreenConfig {
    bool enabled = false;
    u32 aspect_x = 0; // both 0: follow the host output
    u32 aspect_y = 0;
};

struct SimulateHdrConfig {
    bool enabled = false;
    float threshold = 0.8f;
    float intensity = 0.6f;
};

struct ColorGradingConfig {
    bool enabled = false;
    float saturation = 1.0f;
    float contrast = 1.0f;
    float brightness = 0.0f;
    float tint_r = 1.0f;
    float tint_g = 1.0f;
    float tint_b = 1.0f;
};

struct RuntimeConfig {
    ControlsConfig controls;
    TexturesConfig textures;
    DisplayConfig display;
    RenderingConfig rendering;
    AudioConfig audio;
    TimingConfig timing;
    DiagnosticsConfig diagnostics;
    WidescreenConfig widescreen;
    SimulateHdrConfig simulate_hdr;
    ColorGradingConfig color_grading;
    VolumetricCloudsConfig volumetric_clouds;
    SmaaConfig smaa;
    DitherConfig dither;
    CasConfig cas;
    VhsConfig vhs;
    SkyPaletteConfig sky_palette;
    TimeOfDayGradeConfig time_of_day_grade;
    std::filesystem::path config_path;
    std::filesystem::path base_directory;
    bool loaded = false;
    bool file_found = false;
    std::vector<std::string> warnings;
};

// The process's one record: defaults with `loaded` false until `load_config` publishes.
RuntimeConfig& config();

// Text helpers shared by both files.
std::string trim(std::string_view text);
std::string to_lower(std::string_view text);
// Cuts at the first ';' or '#' outside a quoted run, then trims; quotes stay in the value.
std::string strip_comment(std::string_view text);

// Value parsers: true and the output written on success; the output untouched on failure.
// Whole numbers are plain decimal with an optional '+'; a '-' is a bad value.
bool parse_bool(std::string_view text, bool& out);
bool parse_u32(std::string_view text, u32 min, u32 max, u32& out);
bool parse_u64(std::string_view text, u64 min, u64 max, u64& out);
bool parse_float(std::string_view text, float min, float max, float& out);
// "auto" (both 0) or "x:y" with each side 1 to 1000.
bool parse_aspect_ratio(std::string_view text, u32& x, u32& y);

// Appends "line <line>: <message>" to the record's warnings.
void config_warning(RuntimeConfig& config, int line, std::string_view message);

// The handlers of the main file's sections: the key arrives trimmed and lower-cased, the value
// with its comment stripped.
using SectionHandler = void (*)(RuntimeConfig&, std::string_view key, std::string_view value,
                                int line);
void parse_controls_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_textures_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_display_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_rendering_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_audio_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_timing_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_diagnostics_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_widescreen_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_simulate_hdr_section(RuntimeConfig&, std::string_view key, std::string_view value, int);
void parse_color_grading_section(RuntimeConfig&, std::string_view key, std::string_view value, int);

// The main file on top of the defaults; `config_path` is set, `file_found` tells whether the
// file opened. The text form parses bytes already in memory and touches nothing else.
RuntimeConfig parse_config_file(const std::filesystem::path& path);
void parse_config_text(RuntimeConfig& config, std::string_view text);

// Both files of `base_directory` (the main one possibly redirected by MARLIX_CONFIG), with
// `base_directory` and `loaded` set; nothing is published.
RuntimeConfig build_config(const std::filesystem::path& base_directory);

// Builds the record, publishes it as `config`, then exports the MARLIX_ variables that other
// subsystems read (each only when the environment does not already hold it).
void load_config(const std::filesystem::path& base_directory);

// The exported variables of one record, in order, without touching the environment.
struct ExportedVariable {
    const char* name;
    std::string value;
};
std::vector<ExportedVariable> config_environment_exports(const RuntimeConfig& config);

} // namespace marlix
