// The savedata utility of sceUtility, without a dialog: the game fills a parameter block,
// starts the utility, polls its status and shuts it down; the request runs on host files.
//
// Status: 0 none -> 1 initialised (init) -> 2 running (update or a status read) -> 3 finished
// (the next update runs the request) -> 4 shut down (shutdown) -> 0 (the next status read).
// One request runs per init.
//
// Host folders: the savedata root is "SAVEDATA" in the configuration's base directory (the
// program's own folder) once the configuration is loaded, else "PSP/SAVEDATA" in the game root.
// A save lives in root/<game name><save name>, both names cleaned of control bytes, '/', ':'
// and '\'. Names that clean to "", "." or ".." would name the root or its parent and are refused
// with the mode's own error.
//
// Saves are the player's data. A save writes each file under a temporary name in the same
// folder, flushes it to the disk and renames it over the old file, so a failure or a crash at
// any moment leaves the previous save whole. The temporary is always a file the save created
// itself, so neither the write nor the clean-up after a failure touches another of the game's
// files, whatever it is named. Host file-system errors become the mode's result
// code; every guest pointer of the block is checked before use.
//
// Main host thread only; no lock.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace marlix {

struct SavedataDialogState {
    i32 status = 0;
    u32 param = 0;
    bool executed = false;
};

SavedataDialogState& savedata_dialog();
void reset_savedata_dialog();

void savedata_init_start(Runtime& rt, AllegrexContext& ctx);
void savedata_update(Runtime& rt, AllegrexContext& ctx);
void savedata_get_status(Runtime& rt, AllegrexContext& ctx);
void savedata_shutdown_start(Runtime& rt, AllegrexContext& ctx);

// Offsets in the parameter block.
namespace savedata_block {
inline constexpr u32 size = 0;
inline constexpr u32 result = 28;
inline constexpr u32 mode = 48;
inline constexpr u32 game_name = 60;
inline constexpr u32 save_name = 76;
inline constexpr u32 file_name = 100;
inline constexpr u32 data_buffer = 116;
inline constexpr u32 data_buffer_size = 120;
inline constexpr u32 data_size = 124;
inline constexpr u32 icon0 = 1412;
inline constexpr u32 icon1 = 1428;
inline constexpr u32 pic1 = 1444;
inline constexpr u32 snd0 = 1460;
inline constexpr u32 free_space = 1488;
inline constexpr u32 used_space = 1492;
inline constexpr u32 save_size = 1496;
inline constexpr u32 list = 1524;
inline constexpr u32 minimum_size = 1472;
inline constexpr u32 checked_size = 1536;
inline constexpr u32 game_name_bytes = 13;
inline constexpr u32 save_name_bytes = 20;
inline constexpr u32 file_name_bytes = 13;
} // namespace savedata_block

// Result codes.
namespace savedata_result {
inline constexpr u32 busy = 0x80110001;
inline constexpr u32 bad_block = 0x80110004;
inline constexpr u32 unsupported = 0x80110300;
inline constexpr u32 unreadable = 0x80110305;
inline constexpr u32 no_data_file = 0x80110307;
inline constexpr u32 bad_load_buffer = 0x80110308;
inline constexpr u32 bad_data_buffer = 0x80110328;
inline constexpr u32 data_file_failed = 0x80110329;
inline constexpr u32 nothing_removed = 0x80110345;
inline constexpr u32 no_folder = 0x80110347;
inline constexpr u32 save_failed = 0x80110385;
inline constexpr u32 bad_save_buffer = 0x80110388;
inline constexpr u32 bad_size_record = 0x801103C8;
} // namespace savedata_result

// At most `max` bytes from the address, up to the first NUL.
std::string read_guest_cstring(Runtime& rt, u32 address, u32 max);
std::string sanitize_savedata_name(const std::string& raw);
std::filesystem::path savedata_root(const Runtime& rt);
// The cleaned folder name; empty when it would be "", "." or "..".
std::string savedata_folder_name(Runtime& rt, u32 param);

u32 run_savedata_request(Runtime& rt, u32 param);

// Writes `length` guest bytes at `address` to `path` so that the old file stays whole until the
// new one is complete on the disk. Length 0 touches nothing.
bool write_savedata_file(Runtime& rt, const std::filesystem::path& path, u32 address, u64 length);

u64 directory_size(const std::filesystem::path& folder);
// The 8-byte size text: decimal KB and "KB", NUL-padded; "99999KB" from 100000 up.
void format_free_space_kb(Runtime& rt, u32 address, u64 kb);

// Writes a save file's bytes to its temporary file; true when all of them were written. Tests
// replace it to see what a failure in the middle of a write leaves behind.
using SavedataByteWriter = bool (*)(std::ostream& out, const u8* bytes, u64 length);
extern SavedataByteWriter savedata_byte_writer;

} // namespace marlix
