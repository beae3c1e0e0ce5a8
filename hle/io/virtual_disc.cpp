// The virtual disc: sector runs for listed files, and raw reads across them.
#include "hle/io/io_state.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <cstdio>
#include <cstring>
#include <system_error>

namespace marlix {

namespace fs = std::filesystem;

namespace {

constexpr u64 sector_bytes = 2048;
// Sector numbers are stored as u32, so the disc has room for 2^32 sectors.
constexpr u64 sector_space = u64{1} << 32;
// Caps the zero-fill diagnostic lines for the whole process, not per read.
constexpr u64 zero_fill_line_limit = 40;

bool disc_diag() {
    static const bool on = env_present("MARLIX_DISC_READ_DIAG");
    return on;
}

// An empty file still takes one sector, so no two files share a first sector. Sizes 0 and 2048
// give 1, and 2049 gives 2.
u64 sectors_for(u64 size) {
    return size <= sector_bytes ? 1 : (size + sector_bytes - 1) / sector_bytes;
}

// Only the file name counts, compared without regard to ASCII case; the directory is ignored.
bool is_prompt_table(const fs::path& path) {
    std::string name = path.filename().string();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "english.qlx";
}

// The file whose bytes the disc serves for `path`: the rewritten text table when the keyboard
// prompts are on and the rewrite gave a non-empty file, else the game's own.
DiscFile disc_source(const fs::path& path, u64 size) {
    DiscFile file{path, 0, size};
    if (!config().controls.keyboard_prompts || prompt_table_rewriter == nullptr ||
        !is_prompt_table(path))
        return file;
    const std::optional<fs::path> rewritten = prompt_table_rewriter(path);
    if (!rewritten) return file;
    std::error_code ec;
    const u64 rewritten_size = fs::file_size(*rewritten, ec);
    if (ec || rewritten_size == 0) return file;
    return {*rewritten, 0, rewritten_size};
}

// `upper_bound` finds the first file that starts after the sector, so the one before it is the
// candidate. That file may end before the sector, which the caller has to check. Null means that
// no file starts this early.
const std::pair<const u32, std::string>* file_at_or_before(const IoState& io, u64 sector) {
    auto it = io.disc_sector_index.upper_bound(static_cast<u32>(sector));
    if (it == io.disc_sector_index.begin()) return nullptr;
    return &*std::prev(it);
}

struct ReadCursor {
    UmdRange& range;
    std::span<u8> out;
    u64 want;
    u64 done = 0;
};

// Copies from the file that holds `abs`; false when the read must end here.
bool read_from_file(IoState& io, ReadCursor& cur, const std::string& key, const DiscFile& file,
                    u64 abs) {
    DiscReadCounters& counters = disc_read_counters();
    // For a file at sector 10, absolute byte 21000 is file offset 21000 - 20480 = 520.
    const u64 file_offset = abs - u64{file.first_sector} * sector_bytes;
    // Stops at the end of this file; the loop in `read_disc` goes on with whatever follows it.
    const u64 n = std::min(file.size - file_offset, cur.want - cur.done);
    // Streams stay open between reads under the game file's key, even when `host_path` names the
    // rewritten table.
    CachedDiscStream& cached = io.disc_streams[key];
    if (!cached.stream.is_open()) {
        cached.stream.open(file.host_path, std::ios::binary);
        cached.position = 0;
        cached.ok = cached.stream.good();
    }
    // A failed open leaves the stream closed, so the next read of this file tries to open it
    // again.
    if (cached.stream.fail()) {
        ++counters.open_failures;
        cached.ok = false;
        if (disc_diag())
            std::fprintf(stderr, "[disc-read] open failed path=\"%s\"\n",
                         file.host_path.string().c_str());
        return false;
    }
    // A read that continues where the last one ended needs no seek. Otherwise the error flags are
    // cleared first, because a stream with its fail bit set refuses to seek.
    if (!cached.ok || cached.position != file_offset) {
        cached.stream.clear();
        cached.stream.seekg(static_cast<std::streamoff>(file_offset));
        if (cached.stream.fail()) {
            ++counters.short_reads;
            cached.ok = false;
            return false;
        }
        cached.position = file_offset;
        cached.ok = true;
    }
    cached.stream.read(reinterpret_cast<char*>(cur.out.data() + cur.done),
                       static_cast<std::streamsize>(n));
    const u64 got = static_cast<u64>(cached.stream.gcount());
    cached.position += got;
    cur.done += got;
    counters.from_files += got;
    cached.ok = true;
    // A short read ends the whole disc read. The bytes that did arrive are already counted in
    // `done`, and the flags are cleared so that the stream can be used again.
    if (got == n) return true;
    ++counters.short_reads;
    cached.stream.clear();
    if (disc_diag())
        std::fprintf(
            stderr, "[disc-read] short read path=\"%s\" wanted=%llu got=%llu file_offset=%llu\n",
            file.host_path.string().c_str(), static_cast<unsigned long long>(n),
            static_cast<unsigned long long>(got), static_cast<unsigned long long>(file_offset));
    return false;
}

// Writes nothing, since `read_disc` has already zeroed the buffer; it only moves `done` past bytes
// that no file holds.
void skip_gap(const IoState& io, ReadCursor& cur, u64 abs, u64 sector, u64 position_before) {
    static u64 zero_fill_lines = 0;
    DiscReadCounters& counters = disc_read_counters();
    u64 limit = cur.range.offset + cur.range.size;
    // The gap ends at the next file's first sector or at the end of the range, whichever is
    // nearer. After a 3000-byte file at sector 0 with the next file at sector 2, it runs from 3000
    // to 4096, at most 1096 bytes.
    auto next = io.disc_sector_index.upper_bound(static_cast<u32>(sector));
    if (next != io.disc_sector_index.end())
        limit = std::min(limit, u64{next->first} * sector_bytes);
    // The fallback of 1 keeps the caller's loop moving even if the limit is not beyond `abs`.
    const u64 gap = std::min(abs < limit ? limit - abs : 1, cur.want - cur.done);
    cur.done += gap;
    counters.zero_filled += gap;
    ++counters.zero_fill_events;
    if (disc_diag() && zero_fill_lines < zero_fill_line_limit) {
        ++zero_fill_lines;
        std::fprintf(stderr,
                     "[disc-read] zero-filled bytes=%llu absolute=%llu sector=%llu "
                     "handle_base=%llu handle_pos=%llu\n",
                     static_cast<unsigned long long>(gap), static_cast<unsigned long long>(abs),
                     static_cast<unsigned long long>(abs / sector_bytes),
                     static_cast<unsigned long long>(cur.range.offset),
                     static_cast<unsigned long long>(position_before));
    }
}

} // namespace

// Brings different spellings of one path to the same key, so a file is not given sectors twice.
// Each fallback is used only when the step before it reports an error.
std::string disc_path_key(const fs::path& path) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec) key = fs::absolute(path, ec);
    if (ec) key = path.lexically_normal();
    return key.string();
}

// Gives a file its place on the disc, or returns the place it already has, so its sector number
// stays the same between calls. Nothing is returned for a path that is not a regular file, lies
// outside the game root or no longer fits.
std::optional<DiscFile> register_disc_file(Runtime& rt, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || !inside_game_root(rt, path)) return std::nullopt;
    IoState& io = io_state();
    const std::string key = disc_path_key(path);
    if (auto found = io.disc_files.find(key); found != io.disc_files.end()) return found->second;

    const u64 size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    DiscFile file = disc_source(path, size);
    // The room the file takes is that of the bytes the disc will serve, which for a rewritten
    // text table is not the game's own size.
    const u64 sectors = sectors_for(file.size);
    // Checked before any table is changed, so a refused file leaves no trace. It also makes the
    // cast of the first sector below lossless.
    if (sectors > 0xFFFFFFFFu || io.disc_sectors + sectors > sector_space) return std::nullopt;
    file.first_sector = static_cast<u32>(io.disc_sectors);
    // With 100 sectors in use, a 5000-byte file takes 100 to 102 and the next file starts at 103.
    io.disc_sectors += sectors;
    io.disc_files.emplace(key, file);
    io.disc_sector_index.emplace(file.first_sector, key);
    return file;
}

// Matches only a file's first sector; a sector in the middle of a file finds nothing. `count` is
// compared with the size in bytes, and 0 skips that test.
std::optional<DiscFile> find_disc_file(u32 sector, u64 count) {
    const IoState& io = io_state();
    const auto index = io.disc_sector_index.find(sector);
    if (index == io.disc_sector_index.end()) return std::nullopt;
    const auto file = io.disc_files.find(index->second);
    if (file == io.disc_files.end()) return std::nullopt;
    if (count != 0 && count > file->second.size) return std::nullopt;
    return file->second;
}

// Clips the request to what is left of the range and returns the bytes covered, gaps included. The
// count is smaller than asked when a file cannot be read in full.
u64 read_disc(UmdRange& range, std::span<u8> out) {
    if (range.position >= range.size || out.empty()) return 0;
    IoState& io = io_state();
    ReadCursor cur{range, out, std::min<u64>(out.size(), range.size - range.position)};
    std::memset(out.data(), 0, cur.want);
    const u64 position_before = range.position;
    while (cur.done < cur.want) {
        // `range.position` does not move until the loop is over, so `done` alone carries the
        // progress.
        const u64 abs = range.offset + range.position + cur.done;
        const u64 sector = abs / sector_bytes;
        // A larger number would be cut to 32 bits in the index lookup and match the wrong file.
        if (sector > 0xFFFFFFFFu) break;
        const auto* index = file_at_or_before(io, sector);
        const DiscFile* file = nullptr;
        if (index != nullptr) {
            const auto found = io.disc_files.find(index->second);
            if (found != io.disc_files.end()) file = &found->second;
        }
        const u64 file_start = file != nullptr ? u64{file->first_sector} * sector_bytes : 0;
        // The test uses the byte size, so the unused tail of a file's last sector is treated as a
        // gap.
        if (file != nullptr && abs >= file_start && abs < file_start + file->size) {
            const DiscFile copy = *file;
            if (!read_from_file(io, cur, index->second, copy, abs)) break;
        } else {
            skip_gap(io, cur, abs, sector, position_before);
        }
    }
    range.position += cur.done;
    return cur.done;
}

} // namespace marlix
