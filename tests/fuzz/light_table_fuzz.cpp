// Feeds arbitrary bytes, as a file, to both LOD-light table readers and to the Glowfield settings
// reader. Whatever the bytes, reading must end without a fault, a rejected table must leave the
// loaded one as it was, and a loaded table must keep the rules of its form.
#include "profile/glowfield/light_table.h"
#include "profile/glowfield/settings.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// One scratch file per fuzzing process.
const std::filesystem::path& scratch_file() {
    static const std::filesystem::path path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "marlix-light-fuzz-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        return std::filesystem::path(pattern);
    }();
    return path;
}

const ombrel::LodLight sentinel{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& file = scratch_file();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto& table = ombrel::lod_light_table();
    table.assign(1, sentinel);
    if (ombrel::load_light_table_bin(file)) {
        require(!table.empty() && table.size() <= ombrel::light_table_max_count);
        require(size >= 12 + table.size() * sizeof(ombrel::LodLight));
    } else {
        require(table.size() == 1 && table[0].range == sentinel.range);
    }

    table.assign(1, sentinel);
    if (ombrel::load_light_table_source(file)) {
        for (const ombrel::LodLight& l : table)
            require(std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.z) && l.range > 0);
    } else {
        require(table.size() == 1 && table[0].range == sentinel.range);
    }

    const ombrel::GlowfieldSettings s = ombrel::parse_glowfield_settings(file);
    if (s.enabled) {
        require(s.segments >= 6 && s.segments <= 24);
        require(s.middle_star_size >= s.smallest_star_size);
        require(s.biggest_star_size >= s.middle_star_size);
        require(s.log_interval_frames >= 30 && s.log_interval_frames <= 3600);
    }
    return 0;
}
