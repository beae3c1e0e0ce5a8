// The LOD-light table: light positions, sizes and colours that the user installs beside the
// settings file, as a binary table "OmbrelGlowfield_Lights.bin" or as the C-initializer text
// "lodl.c". The program never writes either form. Loaded once at start-up; read every night frame.
#pragma once

#include "runtime/types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

using marlix::i32;

// 48 bytes, the same layout in memory and in the binary file (little-endian).
struct LodLight {
    float x = 0, y = 0, z = 0;
    float size = 0;  // 0.45 marks a traffic light
    float range = 0; // the light shows beyond half of it
    float angle = 0; // facing in radians; picks a traffic light's phase
    i32 red = 0, green = 0, blue = 0, alpha = 0;
    i32 blink_type = 0;  // 1 to 7 blink; anything else is steady
    i32 always_draw = 0; // drawn at any distance, without fade
};
static_assert(sizeof(LodLight) == 48);

inline constexpr char light_table_magic[8] = {'O', 'M', 'B', 'G', 'F', 'D', 'X', '1'};
inline constexpr marlix::u32 light_table_max_count = 100000;

std::vector<LodLight>& lod_light_table();

// Tries the binary and text tables beside the settings file and in the current directory, in
// that order; prints what it loaded or one warning. A failing existence test other than absence
// raises the file system's error.
bool load_light_table(const std::filesystem::path& config_file);
// On success the table is replaced; on failure it is left as it was.
bool load_light_table_bin(const std::filesystem::path& path);
bool load_light_table_source(const std::filesystem::path& path);

bool parse_light_entries(std::string line, LodLight& out);
bool parse_light_number(std::string_view text, double& out);
std::string_view trim_light_text(std::string_view text);

} // namespace ombrel
