/*
 * Fills one process-wide vector of lights from the first usable candidate file, with binary tables
 * tried before text ones. Both loaders build a local vector and move it into the table as their
 * last step, so a file that fails half-way leaves the table untouched. The text path works line by
 * line: block comments go, the braces are found, and twelve comma-separated numbers become one
 * record. A load replaces the elements, so references into the table do not survive it.
 */
#include "profile/glowfield/light_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ombrel {

namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent path; the current directory then stands in for it.
fs::path directory_of(const fs::path& config_file) {
    const fs::path parent = config_file.parent_path();
    return parent.empty() ? fs::current_path() : parent;
}

bool is_little_endian_host() {
    const marlix::u32 probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Strips complete block comments; an unclosed one cuts the rest of the line.
void strip_block_comments(std::string& line) {
    while (line.size() > 1) {
        const std::size_t open = line.find("/*");
        if (open == std::string::npos) return;
        // The search starts two characters on, so that the opener's own star cannot also count as
        // the start of the closer.
        const std::size_t close = line.find("*/", open + 2);
        if (close == std::string::npos) {
            line.erase(open);
            return;
        }
        line.erase(open, close + 2 - open);
    }
}

} // namespace

std::vector<LodLight>& lod_light_table() {
    static std::vector<LodLight> table;
    return table;
}

// The result is a view into the caller's text and lives no longer than that text; blank input
// gives an empty view.
std::string_view trim_light_text(std::string_view text) {
    constexpr std::string_view blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blank);
    return text.substr(first, last + 1 - first);
}

bool parse_light_number(std::string_view text, double& out) {
    std::string value(trim_light_text(text));
    // Drops one C float suffix, since strtod would stop at it: "0.45f" becomes "0.45".
    if (!value.empty() && (value.back() == 'f' || value.back() == 'F')) value.pop_back();
    if (value.empty()) return false;
    char* end = nullptr;
    // strtod sets errno only on a range error, so an old value has to be cleared for the ERANGE
    // test to mean anything.
    errno = 0;
    const double parsed = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || errno == ERANGE || *end != '\0' || !std::isfinite(parsed))
        return false;
    out = parsed;
    return true;
}

// The fields of `out` are written before the final check, so the caller may use the record only
// when the result is true.
bool parse_light_entries(std::string line, LodLight& out) {
    strip_block_comments(line);
    const std::size_t open = line.find('{');
    if (open == std::string::npos) return false;
    const std::size_t close = line.find('}', open + 1);
    if (close == std::string::npos) return false;
    const std::string_view body = std::string_view(line).substr(open + 1, close - open - 1);

    double numbers[12];
    std::size_t read = 0, start = 0;
    // Stops after twelve numbers, which lets a trailing comma or further entries pass unread. A
    // shorter row leaves through the break with `read` below twelve and is rejected.
    while (read < 12) {
        const std::size_t comma = body.find(',', start);
        const std::string_view piece = body.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!parse_light_number(piece, numbers[read])) return false;
        ++read;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (read < 12) return false;

    // The text order is the struct order: numbers[0] goes to x, numbers[5] to angle, numbers[6] to
    // red and numbers[11] to always_draw.
    float* floats[6] = {&out.x, &out.y, &out.z, &out.size, &out.range, &out.angle};
    i32* ints[6] = {&out.red, &out.green, &out.blue, &out.alpha, &out.blink_type, &out.always_draw};
    for (int i = 0; i < 6; ++i) *floats[i] = static_cast<float>(numbers[i]);
    // Saturated so that a value past the i32 range cannot make the conversion undefined.
    for (int i = 0; i < 6; ++i)
        *ints[i] =
            static_cast<i32>(std::fmax(-2147483648.0, std::fmin(2147483647.0, numbers[6 + i])));
    // The numbers were finite as doubles, but one such as 1e300 does not fit a float, so the
    // position is tested again after the narrowing.
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z) && out.range > 0;
}

bool load_light_table_bin(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char magic[8];
    if (!in.read(magic, 8) || std::memcmp(magic, light_table_magic, 8) != 0) return false;
    unsigned char count_bytes[4];
    if (!in.read(reinterpret_cast<char*>(count_bytes), 4)) return false;
    // Built byte by byte, low byte first, so the count does not depend on the host: 10 27 00 00
    // gives 0x2710, or 10000.
    const marlix::u32 count = count_bytes[0] | count_bytes[1] << 8 | count_bytes[2] << 16 |
                              static_cast<marlix::u32>(count_bytes[3]) << 24;
    // Checked before the allocation, which bounds it to 100000 records of 48 bytes, 4.8 MB. An
    // empty table counts as a failure.
    if (count < 1 || count > light_table_max_count) return false;
    std::vector<LodLight> lights(count);
    if (!in.read(reinterpret_cast<char*>(lights.data()),
                 static_cast<std::streamsize>(count) * sizeof(LodLight)))
        return false;
    static_assert(sizeof(float) == 4);
    // The records were read straight into memory, so a big-endian host would hold every field with
    // its bytes reversed.
    if (!is_little_endian_host()) return false;
    lod_light_table() = std::move(lights);
    return true;
}

bool load_light_table_source(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool in_table = false;
    std::vector<LodLight> lights;
    while (std::getline(in, line)) {
        if (!in_table) {
            // The line with the declaration is itself skipped; rows are looked for from the next
            // line on.
            in_table = line.find("aLodLights[]") != std::string::npos;
            continue;
        }
        // Tested before the row is parsed, so entries on the closing line are not read. Ordinary
        // rows end in a brace and a comma and do not match.
        if (line.find("};") != std::string::npos) break;
        LodLight light;
        if (parse_light_entries(line, light)) lights.push_back(light);
    }
    if (lights.empty()) return false;
    lod_light_table() = std::move(lights);
    return true;
}

bool load_light_table(const fs::path& config_file) {
    // Cleared first, so that when no candidate loads the table is empty and holds no lights from
    // an earlier call.
    lod_light_table().clear();
    const fs::path d = directory_of(config_file);
    const fs::path c = fs::current_path();
    const fs::path candidates[] = {
        d / "OmbrelGlowfield_Lights.bin", d / "Glowfield" / "OmbrelGlowfield_Lights.bin",
        c / "OmbrelGlowfield_Lights.bin", d / "lodl.c",
        d / "Glowfield" / "lodl.c",       c / "lodl.c",
    };
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate)) continue;
        const bool loaded = candidate.extension() == ".bin" ? load_light_table_bin(candidate)
                                                            : load_light_table_source(candidate);
        // A file that exists but does not load is passed over, and the next candidate gets its
        // turn.
        if (!loaded) continue;
        std::fprintf(stderr, "[Glowfield] loaded %zu LOD lights from %s\n",
                     lod_light_table().size(), candidate.string().c_str());
        return true;
    }
    std::fprintf(stderr, "[Glowfield] WARNING: Ombrel LOD-light table not found; LOD Lights "
                         "disabled until OmbrelGlowfield_Lights.bin is installed\n");
    return false;
}

} // namespace ombrel
