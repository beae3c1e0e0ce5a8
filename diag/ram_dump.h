// The RAM dump: guest RAM, and on request video memory, written as raw files at chosen vblanks
// while MARLIX_RAM_DUMP_DIR names a folder.
//
// The frame path calls `dump_ram_for_vblank` once per vblank, after counting it. A dump is taken
// at vblank n when MARLIX_RAM_DUMP_START_VBLANK <= n <= MARLIX_RAM_DUMP_END_VBLANK (the start
// when unset) and n - start is a multiple of MARLIX_RAM_DUMP_INTERVAL (1 when unset, 0 or 1).
// "ram_vblank_" + n (six digits at least) + ".bin" holds the 64 MiB of RAM from 0x08000000;
// with MARLIX_RAM_DUMP_VRAM a non-zero number, ".vram.bin" beside it holds the 2 MiB of EDRAM.
// The variables are read once per process. A folder or file that cannot be written is an
// exception the caller does not catch, so the run ends with it. Main thread only.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>

namespace marlix {

struct RamDumpConfig {
    std::filesystem::path directory;
    u64 start_vblank = 0;
    u64 end_vblank = 0;
    u64 interval = 1;
    bool with_edram = false;
    bool enabled = false;
};

// The settings as the environment gives them now.
RamDumpConfig ram_dump_config();

// Dumps for `vblank` with the given settings; `dump_ram_for_vblank` uses the cached ones and the
// frame path's vblank count.
void dump_ram_at(Runtime& rt, const RamDumpConfig& config, u64 vblank);
void dump_ram_for_vblank(Runtime& rt);

// Raises std::runtime_error when the file cannot be created or written whole.
void write_ram_dump(const std::filesystem::path& path, const u8* bytes, u64 size);

} // namespace marlix
