// The post-effect settings of "ZodaviRoreduz.ini".
//
// The file shares the main file's line syntax but has rules of its own: no byte order mark is
// removed, unknown sections and settings before the first header are ignored silently, and only
// the clouds section complains about a line without '='. Every message begins
// "ZodaviRoreduz.ini: " and is stored with the line number counted in this file, in the same
// warning list as the main file's messages.
#pragma once

#include "runtime/types.h"

#include <filesystem>
#include <string_view>

namespace marlix {

struct RuntimeConfig;

struct VolumetricCloudsConfig {
    bool enabled = false;
    u32 downscale_div = 2;
    u32 layers = 2;
    u32 shadow_steps = 8;
    float coverage_low = 0.52f;
    float coverage_mid = 0.34f;
    float coverage_high = 0.2f;
    float opacity = 1.0f;
    float speed = 0.0f;
    float brightness = 1.0f;
    float random_seed = 0.0f;
    float sun_direction_x = 0.38f;
    float sun_direction_y = -0.28f;
    float sun_direction_z = 0.88f;
    float sun_color_r = 1.0f;
    float sun_color_g = 0.94f;
    float sun_color_b = 0.86f;
    float cloud_base_color_r = 0.86f;
    float cloud_base_color_g = 0.82f;
    float cloud_base_color_b = 0.9f;
    float atmosphere_density = 0.0f;
    float mist = 0.5f;
    float fog_color_r = 0.72f;
    float fog_color_g = 0.8f;
    float fog_color_b = 0.92f;
    float fog_start = 4500.0f;
    float day_progression = 0.88f;
    float temporal_blend = 0.5f;
    float temporal_denoise = 1.0f;
    float temporal_clamp = 1.0f;
};

struct SmaaConfig {
    bool enabled = false;
};

struct DitherConfig {
    bool enabled = false;
    float strength = 1.0f;
};

struct CasConfig {
    bool enabled = false;
    float sharpness = 0.3f;
};

struct VhsConfig {
    bool enabled = false;
    float wiggle = 0.03f;
    float smear = 1.0f;
    float wiggle_speed = 25.0f;
};

struct SkyPaletteConfig {
    bool enabled = false;
    float strength = 0.85f;
};

struct TimeOfDayGradeConfig {
    bool enabled = false;
    float strength = 0.35f;
};

// Adds the settings of the file at `path` to the record; a file that cannot be opened leaves
// the record unchanged. The text form parses bytes already in memory.
void parse_proper_shaders(RuntimeConfig& config, const std::filesystem::path& path);
void parse_proper_shaders_text(RuntimeConfig& config, std::string_view text);

// The warning "ZodaviRoreduz.ini: invalid <name>".
void proper_shaders_invalid(RuntimeConfig& config, int line, std::string_view name);

} // namespace marlix
