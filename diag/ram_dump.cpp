/*
 * Works out from environment variables at which vblanks guest memory is wanted and writes it to
 * raw binary files at those vblanks. The per-vblank entry point parses the settings on its first
 * call, keeps them for the process, and passes them with the current count to the function that
 * tests the schedule, names the files and calls the writer.
 */
#include "diag/ram_dump.h"

#include "host/display.h"
#include "runtime/config/environment.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace marlix {

namespace {

// A variable that is missing, empty or not a number gives the fallback, so a mistyped value acts
// like an unset one.
u64 env_number(const char* name, u64 fallback) {
    const std::optional<std::string> text = env_value(name);
    if (!text || text->empty()) return fallback;
    return parse_unsigned_auto(*text).value_or(fallback);
}

std::string vblank_digits(u64 vblank) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(vblank));
    return digits;
}

} // namespace

RamDumpConfig ram_dump_config() {
    RamDumpConfig c;
    const std::optional<std::string> dir = env_value("MARLIX_RAM_DUMP_DIR");
    if (!dir || dir->empty()) return c;
    c.directory = *dir;
    c.start_vblank = env_number("MARLIX_RAM_DUMP_START_VBLANK", 0);
    c.end_vblank = env_number("MARLIX_RAM_DUMP_END_VBLANK", c.start_vblank);
    // Held at 1 or more because `dump_ram_at` takes a remainder by it.
    c.interval = std::max<u64>(env_number("MARLIX_RAM_DUMP_INTERVAL", 1), 1);
    c.with_edram = env_number("MARLIX_RAM_DUMP_VRAM", 0) != 0;
    c.enabled = true;
    return c;
}

void write_ram_dump(const std::filesystem::path& path, const u8* bytes, u64 size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Unable to create RAM diagnostic dump: " + path.string());
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("Unable to write RAM diagnostic dump: " + path.string());
}

void dump_ram_at(Runtime& rt, const RamDumpConfig& c, u64 vblank) {
    if (!c.enabled || vblank < c.start_vblank || vblank > c.end_vblank) return;
    // The range test above rules out a wrap in this subtraction. With start 100 and interval 30,
    // vblanks 100, 130 and 160 pass.
    if ((vblank - c.start_vblank) % c.interval != 0) return;
    std::filesystem::create_directories(c.directory);
    const std::string base = "ram_vblank_" + vblank_digits(vblank);
    const std::filesystem::path ram_path = c.directory / (base + ".bin");
    write_ram_dump(ram_path, rt.ram.get(), ram_size);
    if (c.with_edram)
        write_ram_dump(c.directory / (base + ".vram.bin"), rt.edram.get(), edram_size);
    std::fprintf(stderr, "[ram-dump] vblank=%llu path=%s bytes=%u\n",
                 static_cast<unsigned long long>(vblank), ram_path.string().c_str(), ram_size);
}

void dump_ram_for_vblank(Runtime& rt) {
    static const RamDumpConfig config = ram_dump_config();
    dump_ram_at(rt, config, vblank_count);
}

} // namespace marlix
