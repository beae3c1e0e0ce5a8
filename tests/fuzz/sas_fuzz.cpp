// Feeds arbitrary sample data and voice settings to the synthesizer through the sceSasCore
// handlers. Whatever the VAG bytes, their address and size (at the ends of RAM and of the
// EDRAM window included), the pitch and the envelope words, rendering must stay inside guest
// memory and its arithmetic must neither overflow nor wrap.
#include "hle/sas/handlers/sas_handlers.h"
#include "hle/sas/sas_state.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

using namespace marlix;

constexpr u32 core = 0x08800000;
constexpr u32 out_at = 0x08810000;
// Where the sample data goes: inside RAM, against the end of RAM, across an EDRAM mirror and
// against the end of the EDRAM window.
constexpr u32 data_ends[] = {0x08900000, 0x0C000000, 0x04200000, 0x04800000};

u32 call(Runtime& rt, void (*handler)(Runtime&, AllegrexContext&),
         std::initializer_list<u32> args) {
    u32 r = reg_a0;
    for (u32 a : args) rt.context.gpr[r++] = a;
    handler(rt, rt.context);
    return rt.context.gpr[reg_v0];
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    u32 next(u32 bytes) {
        u32 v = 0;
        for (u32 i = 0; i < bytes && size > 0; ++i, ++data, --size) v |= u32{*data} << (8 * i);
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Runtime* rt = new Runtime();
    Reader in{data, size};
    const u32 setup = in.next(4);
    const u32 pitch = in.next(2) % 0x4001;
    const u32 word1 = in.next(2);
    const u32 word2 = in.next(2) & ~0x2000u;
    const u32 effect = in.next(2);
    const u32 bytes = std::min<u32>(static_cast<u32>(in.size) & ~15u, 4096);
    const u32 end = data_ends[setup & 3];
    const u32 at = end - bytes - ((setup >> 2) & 3) * 16;
    if (bytes != 0) copy_in(*rt, at, in.data, bytes);

    reset_sas_state();
    call(*rt, sas_init, {core, 64 * (1 + ((setup >> 4) & 3)), 32, (setup >> 6) & 1, 44100});
    call(*rt, sas_set_effect_type, {core, (effect & 15) % 10 - 1});
    call(*rt, sas_set_effect_delay, {core, (effect >> 4) & 127, (effect >> 9) & 127});
    call(*rt, sas_set_effect_volume, {core, 4096, 4096});
    call(*rt, sas_set_effect_switches, {core, 1, 1});
    for (u32 v = 0; v < 4; ++v) {
        // The size may claim more than the bytes given: the data then runs past them.
        const u32 claimed = bytes + 16 * ((setup >> (8 + 2 * v)) & 3);
        call(*rt, sas_set_voice,
             {core, v, at, std::max<u32>(claimed, 16), (setup >> (16 + v)) & 1});
        call(*rt, sas_set_pitch, {core, v, pitch >> v});
        call(*rt, sas_set_volume, {core, v, 4096, u32(-4096), 4096, 4096});
        if ((setup >> (20 + v)) & 1) call(*rt, sas_set_envelope_words, {core, v, word1, word2});
        call(*rt, sas_key_on, {core, v});
    }
    for (int grain = 0; grain < 8; ++grain) {
        call(*rt, sas_core, {core, out_at});
        if (grain == 3)
            for (u32 v = 0; v < 4; ++v) call(*rt, sas_key_off, {core, v});
    }
    return 0;
}
