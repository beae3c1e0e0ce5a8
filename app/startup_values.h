// The numbers `main` reads from the environment before the run, and the image checks it makes.
#pragma once

#include "runtime/loader/elf_loader.h"

#include <string>

namespace marlix {

// MARLIX_MAX_DISPATCHES: 4,000,000,000 when unset or empty; otherwise a number as strtoull
// reads it in automatic base, and text that is not wholly one, 0 or past 64 bits is an error.
u64 read_dispatch_cap();

// A count read as strtoull reads it; text that is not wholly one number falls back to the
// default, and any number read (0 and the all-ones of an overflow included) is taken.
u64 read_count_or_default(const char* name, u64 fallback);

// The end of the loaded image (the largest end of a loadable segment); throws when there is
// none or when it lies past the end of guest RAM.
u64 image_end(const ElfImage& image);

// The first free guest address after the image: its end rounded up to 256.
inline u32 heap_start_after(u64 end) {
    return static_cast<u32>((end + 255) & ~u64{255});
}

} // namespace marlix
