/*
 * Decodes a whole texture level into a tightly packed array of four-byte texels, lowest colour
 * byte first. A level that passes the size and format check is described by one job, which also
 * holds the palette for the 4-bit fast path. The job's rows are then decoded on the calling thread
 * or split over the raster pool, and both ways end in the same row loop. Rows share the job but
 * write separate parts of the output.
 */
#include "ge/raster/raster_pool.h"
#include "ge/raster/texture/texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace marlix {
namespace {

void store_rgba(u8* out, u32 colour) {
    out[0] = colour & 0xFF;
    out[1] = (colour >> 8) & 0xFF;
    out[2] = (colour >> 16) & 0xFF;
    out[3] = colour >> 24;
}

// One byte holds two texels, the even x in its low nibble, so the offset is worked out once per
// pair.
void decode_clut4_row(TextureDecodeJob& job, u32 y, u8* row) {
    const TextureLevel& t = job.level;
    for (u32 x = 0; x < t.width; x += 2) {
        const u64 offset = texel_offset(t, x, y);
        if (offset >= t.data_size) {
            // Past the view: the checked per-texel path reads what guest memory holds there.
            store_rgba(row + x * 4, decode_texel(*job.runtime, t, x, y));
            // With an odd width the last high nibble belongs to no texel; storing it would
            // overwrite the start of the next row.
            if (x + 1 < t.width)
                store_rgba(row + (x + 1) * 4, decode_texel(*job.runtime, t, x + 1, y));
            continue;
        }
        const u8 byte = t.data[offset];
        store_rgba(row + x * 4, job.palette[byte & 0xF]);
        if (x + 1 < t.width) store_rgba(row + (x + 1) * 4, job.palette[byte >> 4]);
    }
}

} // namespace

void decode_texture_rows(TextureDecodeJob& job, u32 first_row, u32 last_row) {
    const TextureLevel& t = job.level;
    // last_row is inclusive.
    for (u32 y = first_row; y <= last_row && y < t.height; ++y) {
        u8* row = job.output + u64{y} * t.width * 4;
        if (job.clut4_fast) {
            decode_clut4_row(job, y, row);
            continue;
        }
        for (u32 x = 0; x < t.width; ++x)
            store_rgba(row + x * 4, decode_texel(*job.runtime, t, x, y));
    }
}

void parallel_texture_decode(u32 last_row, TextureDecodeJob& job, u32 participants) {
    RasterPool& pool = ensure_raster_pool();
    const u32 rows = last_row + 1;
    const u32 p = std::min({participants, pool.worker_count(), rows});
    if (p < 2 || !pool.has_threads()) {
        decode_texture_rows(job, 0, last_row);
        return;
    }
    auto body = [&job](u32, i32 first, i32 last) {
        decode_texture_rows(job, static_cast<u32>(first), static_cast<u32>(last));
    };
    pool.run(0, static_cast<i32>(last_row), p, body);
}

// Unset means on; an empty value or exactly "0" means off, while "00" still means on.
bool parallel_texture_decode_switch(const char* value) {
    if (value == nullptr) return true;
    return *value != '\0' && std::strcmp(value, "0") != 0;
}

bool parallel_texture_decode_enabled() {
    // The environment is read on the first call only, so later changes have no effect.
    static const bool enabled =
        parallel_texture_decode_switch(std::getenv("MARLIX_GE_PARALLEL_TEXTURE_DECODE"));
    return enabled;
}

u32 texture_decode_participants(const TextureLevel& t, bool clut4_fast, u32 worker_count) {
    const u64 texels = u64{t.width} * t.height;
    const u64 threshold = clut4_fast ? 32768 : 16384;
    if (!parallel_texture_decode_enabled() || worker_count < 2 || t.height < 2 ||
        texels < threshold) {
        return 1;
    }
    const u64 per = clut4_fast ? 8192 : 4096;
    // Rounded up: a 256 x 256 fast level has 65536 texels and wants 8 participants, cut to 4 when
    // there are 4 workers.
    const u64 wanted = (texels + per - 1) / per;
    return static_cast<u32>(std::max<u64>(std::min<u64>(wanted, worker_count), 2));
}

bool decode_texture_level(Runtime& rt, const TextureLevel& t, u8* output) {
    if (t.format > texture_dxt5 || t.width < 1 || t.width > 2048 || t.height < 1 ||
        t.height > 2048) {
        return false;
    }
    TextureDecodeJob job;
    job.level = t;
    job.output = output;
    job.runtime = &rt;
    job.clut4_fast = t.format == texture_clut4 && t.data != nullptr;
    if (job.clut4_fast) {
        // Filled before any rows are handed out, so the row loops only read it.
        for (u32 i = 0; i < 16; ++i) job.palette[i] = clut_lookup(rt, t, i);
    }
    const u32 participants =
        texture_decode_participants(t, job.clut4_fast, ensure_raster_pool().worker_count());
    if (participants < 2) {
        decode_texture_rows(job, 0, t.height - 1);
    } else {
        parallel_texture_decode(t.height - 1, job, participants);
    }
    return true;
}

} // namespace marlix
