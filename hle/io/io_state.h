// File I/O of the emulated IoFileMgrForUser module: guest paths, the virtual disc and every
// descriptor the game holds.
//
// Terms:
// - game root: the user's extracted game tree; every guest device ("disc0:", "ms0:", ...) maps
//   onto it, and no guest path may name anything outside it;
// - descriptor: an i32 from `IoState::next_fd` (3, 4, ...), never reused, living in exactly one
//   table: a host file, a raw disc range, an empty disc range or a directory listing;
// - virtual disc: an imaginary UMD of 2048-byte sectors. Every file a directory listing reveals
//   gets its own run of sectors, in the order the listings reveal them, from sector 0x10000; raw
//   sector reads are served from those files, and bytes no file covers read as zeros;
// - disc path key: the weakly canonical host path of a file, the key of the disc's tables.
//
// Lifecycle: `install_profile` replaces the one `IoState` with a fresh record (`reset_io_state`),
// which closes every host stream of the old one. The virtual disc only grows during a run. The
// read counters are process-wide and never reset; the run report prints them.
//
// Everything here runs on the main host thread inside HLE handlers and takes no lock.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace marlix {

struct DiscFile {
    std::filesystem::path host_path;
    u32 first_sector = 0;
    u64 size = 0;
};

struct UmdRange {
    u64 offset = 0; // absolute disc byte of the range's start
    u64 size = 0;
    u64 position = 0; // 0 to size
};

struct DirEntry {
    std::filesystem::path path;
    bool is_directory = false;
};

struct DirListing {
    std::vector<DirEntry> entries; // in `compare_entry_filenames` order
    std::size_t next = 0;
};

struct CachedDiscStream {
    std::ifstream stream;
    u64 position = 0;
    bool ok = false; // `position` matches the stream
};

// The names of one host directory, kept so that a guest name differing only in letter case
// from the extracted file is found without listing the directory again.
struct CachedListing {
    std::filesystem::file_time_type written{};
    std::vector<std::string> names;
};

struct IoState {
    i32 next_fd = 3;
    // The next free sector. 64 bits wide: a file may end at the last sector 0xFFFFFFFF, after
    // which the disc is full at 0x100000000 rather than starting over at 0.
    u64 disc_sectors = 0x10000;
    std::unordered_map<i32, std::ifstream> open_files;
    std::unordered_set<i32> empty_umd_fds;
    std::unordered_map<i32, DirListing> dirs;
    std::unordered_map<i32, UmdRange> umd_ranges;
    std::unordered_map<std::string, DiscFile> disc_files;
    std::map<u32, std::string> disc_sector_index;
    std::unordered_map<std::string, CachedDiscStream> disc_streams;
    std::unordered_map<std::string, CachedListing> listings;
};

IoState& io_state();
void reset_io_state();

struct DiscReadCounters {
    u64 from_files = 0;
    u64 zero_filled = 0;
    u64 zero_fill_events = 0;
    u64 short_reads = 0;
    u64 open_failures = 0;
};

DiscReadCounters& disc_read_counters();

// Stores the weakly canonical form of `root`; the file-system error propagates.
void set_game_root(Runtime& rt, const std::filesystem::path& root);

// The host path under the game root that a guest path names. Device prefixes are dropped, both
// separators are accepted, "." and empty elements are skipped. An element missing under its
// exact name is looked up without regard to letter case. Throws `Error` for a ".." element
// ("Rejected PSP path traversal: ") and for an element the host reads as rooted ("Rejected PSP
// path outside the game root: "), both followed by the guest path as given. Symbolic links in
// the tree are followed wherever they lead: the guest cannot make links, so every link there is
// the player's own (a game tree linked together from several disks, say).
std::filesystem::path resolve_guest_path(Runtime& rt, const std::string& guest_path);

// True when `path` as spelled, with "." and ".." elements taken lexically and links not
// followed, lies inside the game root.
bool inside_game_root(const Runtime& rt, const std::filesystem::path& path);

std::string disc_path_key(const std::filesystem::path& path);

// Gives a regular file inside the game root its sectors on first call; later calls return the
// same record. None for a missing or irregular file, an unreadable size or a full disc.
std::optional<DiscFile> register_disc_file(Runtime& rt, const std::filesystem::path& path);

// The file whose first sector is `sector` and whose size is at least `count` (any size for 0).
std::optional<DiscFile> find_disc_file(u32 sector, u64 count);

// Reads from the range's position into `out`, zero-filling where no file lies, and advances the
// position by the bytes delivered. Host-file problems are counted, never thrown.
u64 read_disc(UmdRange& range, std::span<u8> out);

// Where the keyboard-prompt rewrite of the game's text table lives, when the game profile has
// one: given the game's own "ENGLISH.QLX", the host path of a rewritten copy, or nothing. Unset,
// the disc serves the game's own file.
using PromptTableRewriter = std::optional<std::filesystem::path> (*)(const std::filesystem::path&);
extern PromptTableRewriter prompt_table_rewriter;

} // namespace marlix
