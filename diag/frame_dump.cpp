/*
 * Writes displayed frames to disk through a chain of tests: settings are loaded on first use, the
 * call is numbered, the start, limit and frame shape are checked, and only then are the pixels
 * decoded, hashed and compared with the last hash. Standard exceptions from decoding or writing
 * end as one line on standard error and do not reach the caller. Settings and counters live in two
 * file-level objects, and resetting both makes the next call read the environment again.
 */
#include "diag/frame_dump.h"

#include "host/framebuffer_decode.h"
#include "runtime/error.h"
#include "runtime/format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

namespace marlix {

namespace {

struct FrameDumpConfig {
    // Tells "not read yet" apart from "read, and switched off".
    bool loaded = false;
    bool enabled = false;
    bool dump_duplicates = false;
    std::filesystem::path directory;
    u32 limit = 8;
    u64 start_frame = 0;
};

struct FrameDumpCounters {
    // Counts calls while the dump is enabled, including those that write nothing; `written` counts
    // files only.
    u64 presented = 0;
    u32 written = 0;
    u64 last_hash = 0;
    bool has_last_hash = false;
};

FrameDumpConfig dump_config;
FrameDumpCounters counters;

// An unsigned number in C notation (decimal, 0x hexadecimal, leading-0 octal) that makes up
// the whole text; nothing otherwise.
std::optional<u64> whole_number(const char* text, u64 max) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') return std::nullopt;
    // Numbers too large are clamped, not refused: a limit of 5000000000 becomes 0xFFFFFFFF. Text
    // such as "12abc" gives nothing, so the caller keeps its default.
    return errno == ERANGE || v > max ? max : v;
}

void frame_dump_config() {
    FrameDumpConfig& c = dump_config;
    if (c.loaded) return;
    // Set before the early return, so a dump that is switched off does not look up its folder on
    // every call.
    c.loaded = true;
    const char* dir = std::getenv("MARLIX_FRAME_DUMP_DIR");
    if (dir == nullptr || *dir == '\0') return;
    c.directory = dir;
    c.enabled = true;
    c.dump_duplicates = std::getenv("MARLIX_FRAME_DUMP_DUPLICATES") != nullptr;
    if (auto v = whole_number(std::getenv("MARLIX_FRAME_DUMP_LIMIT"), 0xFFFFFFFFull))
        c.limit = static_cast<u32>(*v);
    if (auto v = whole_number(std::getenv("MARLIX_FRAME_DUMP_START"), ~0ull)) c.start_frame = *v;
}

u64 frame_hash(const std::vector<u8>& bytes) {
    u64 h = 0x14650FB0739D0383ull;
    for (u8 b : bytes) {
        // The byte is mixed in before the multiplication, which makes the result depend on byte
        // order. The product wraps modulo 2^64.
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string frame_file_name(u64 index) {
    std::string digits = std::to_string(index);
    // Index 42 gives "frame_000042.ppm", while 1234567 keeps its seven digits. Without the test
    // the unsigned subtraction would wrap for longer numbers.
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "frame_" + digits + ".ppm";
}

void write_frame(Runtime& rt, const DisplayFrame& frame) {
    const std::vector<u8> rgb = decode_framebuffer_rgb24(rt, frame);
    // Only decoded pixel bytes are hashed, so the same picture at another guest address counts as
    // a duplicate.
    const u64 hash = frame_hash(rgb);
    if (!dump_config.dump_duplicates && counters.has_last_hash && hash == counters.last_hash)
        return;
    counters.last_hash = hash;
    counters.has_last_hash = true;
    const std::filesystem::path path = dump_config.directory / frame_file_name(counters.presented);
    write_ppm(path, frame, rgb);
    // Not reached when `write_ppm` throws, so a failed write does not use up the limit.
    ++counters.written;
    char hash_text[24];
    std::snprintf(hash_text, sizeof hash_text, "%llx", static_cast<unsigned long long>(hash));
    std::fprintf(stderr, "[frame] dump=%s address=%s size=%ux%u stride=%u format=%u hash=0x%s\n",
                 quoted_text(path.string()).c_str(), hex32(frame.address).c_str(), frame.width,
                 frame.height, frame.stride, frame.pixel_format, hash_text);
}

} // namespace

void write_ppm(const std::filesystem::path& path, const DisplayFrame& frame,
               const std::vector<u8>& rgb) {
    // Widening to u64 first keeps the product from wrapping in 32 bits. A 480x272 frame needs
    // 391680 bytes.
    if (rgb.size() != u64{frame.width} * frame.height * 3)
        throw Error("RGB framebuffer payload has an unexpected size");
    // A bare file name has an empty parent, for which there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Could not create frame dump " + quoted_text(path.string()));
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) throw Error("Could not finish frame dump " + quoted_text(path.string()));
}

void dump_frame(Runtime& rt, const DisplayFrame& frame) {
    frame_dump_config();
    if (!dump_config.enabled) return;
    // Advanced before the tests below, so file numbers follow the calls and show gaps where frames
    // were skipped. With a start of 100, the hundredth call is the first that can write.
    ++counters.presented;
    if (counters.presented < dump_config.start_frame) return;
    if (dump_config.limit != 0 && counters.written >= dump_config.limit) return;
    if (frame.address == 0 || frame.width == 0 || frame.height == 0 || frame.stride == 0) return;
    try {
        write_frame(rt, frame);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[frame] capture failed: %s\n", e.what());
    }
}

void reset_frame_dump() {
    dump_config = FrameDumpConfig{};
    counters = FrameDumpCounters{};
}

} // namespace marlix
