/*
 * Decodes a draw's texture levels into one contiguous buffer of four bytes per pixel and hands it
 * to the GPU back end. The first pass sizes and checks the levels and the second decodes them in
 * the same order. If either fails, an empty 0 by 0 upload is sent instead, never a partial
 * texture.
 */
#include "ge/prim/texture_upload.h"

#include "ge/ge_backend.h"
#include "ge/phase_timers.h"
#include "ge/prim/draw_snapshot.h"
#include "ge/raster/texture/texture.h"

#include <vector>

namespace marlix {

namespace {

constexpr u32 max_upload_side = 2048;

bool uploadable(const TextureLevel& t) {
    return t.format <= texture_dxt5 && t.width >= 1 && t.width <= max_upload_side &&
           t.height >= 1 && t.height <= max_upload_side;
}

} // namespace

void upload_draw_texture(Runtime& rt, const u32* regs, const DrawStateSnapshot& snapshot) {
    GePhaseScope timer(ge_frame_stats().texupload_ns);
    const u32 levels = texture_level_count(regs, snapshot, vulkan_ge_gpu_only_texture(snapshot));
    TextureLevel level[8];
    u64 total = 0;
    bool ok = true;
    for (u32 i = 0; i < levels; ++i) {
        level[i] = fill_texture_level(rt, regs, i);
        // Checked before the allocation: the level sizes come from guest registers and an
        // unchecked one could ask for gigabytes only to be refused afterwards.
        ok = ok && uploadable(level[i]);
        // Levels of 64x64 and 32x32 need 16384 + 4096 = 20480 bytes. The second pass must step by
        // the same amounts to stay inside the buffer.
        total += static_cast<u64>(level[i].width) * level[i].height * 4;
    }
    if (!ok) {
        vulkan_ge_upload_texture(snapshot, 0, 0, ByteSpan{nullptr, 0});
        return;
    }
    std::vector<u8> pixels(total);
    u64 at = 0;
    for (u32 i = 0; i < levels && ok; ++i) {
        ok = decode_texture_level(rt, level[i], pixels.data() + at);
        at += static_cast<u64>(level[i].width) * level[i].height * 4;
    }
    if (!ok) {
        vulkan_ge_upload_texture(snapshot, 0, 0, ByteSpan{nullptr, 0});
        return;
    }
    vulkan_ge_upload_texture_vector(snapshot, level[0].width, level[0].height, levels,
                                    std::move(pixels));
}

} // namespace marlix
