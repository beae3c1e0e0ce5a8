// Glowfield: the PC feature set that adds distant light coronas, traffic and blinking lights and a
// night star field to the game's 3D scene, and raises the helicopter height ceiling.
//
// Pieces: the settings below (read once at start-up from the main settings file's own sections),
// the light table (light_table.h), the draw capture that watches the GE's 3D draws and the
// guest-style projection (capture.h), the per-vblank pass that draws coronas and stars
// (glowfield_frame.h), the star field (star_field.h), the performance log (perf_log.h) and the
// start-up step with the helicopter hooks (install.h). Lifecycle: `install_glowfield` fills
// everything before guest code runs; afterwards the display-list thread captures draws and the
// main thread draws once per vblank, both only reading the settings.
#pragma once

#include "runtime/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ombrel {

using marlix::u32;

struct GlowfieldSettings {
    bool enabled = false;
    bool lod_lights = true;
    bool traffic_lights = true;
    bool blinking_lights = true;
    bool stars = true;
    bool heli_height = true;
    bool distance_growth = true;
    u32 corona_limit = 0;
    u32 segments = 12;
    float radius_multiplier = 0.5f;
    float far_clip = 500.0f;
    float intensity = 1.0f;
    float heli_max_height = 800.0f;
    u32 stars_per_side = 100;
    float smallest_star_size = 0.15f;
    float middle_star_size = 0.6f;
    float biggest_star_size = 1.2f;
    float biggest_star_chance = 20.0f;
    u32 seed = 770744672;
    bool performance_log = false;
    u32 log_interval_frames = 120;
};

// The one record; written by start-up (and tests) only.
GlowfieldSettings& glowfield_settings();

GlowfieldSettings parse_glowfield_settings(const std::filesystem::path& path);

// Cuts a settings line at its first ';' or '#' outside quotes and trims it; quotes stay.
std::string glowfield_clean_value(std::string_view line);

// Each trims first; true with `out` written when the whole text parses, else `out` untouched.
bool parse_ini_bool(std::string_view text, bool& out);
bool glowfield_parse_float(std::string_view text, float& out);
// Decimal, "0x" hexadecimal or leading-zero octal; values above 0xFFFFFFFF saturate.
bool glowfield_parse_uint(std::string_view text, u32& out);

// Trimmed and lower-cased.
std::string lower_trimmed(std::string_view text);

// Reads "[section]" / "key = value" lines the way every PC-feature section does and hands each
// key of a section to `visit(section, key, value)`; false when the file could not be opened.
using SettingsVisitor =
    std::function<void(std::string_view section, const std::string& key, std::string_view value)>;
bool read_settings_sections(const std::filesystem::path& path, const SettingsVisitor& visit);

} // namespace ombrel
