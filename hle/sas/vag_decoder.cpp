// VAG ADPCM: 16-byte blocks of 28 four-bit samples, each predicted from the last two decoded
// samples by one of sixteen filters.
//
// The sample data is the guest's: its address, size and every byte of it may be anything. A
// block is read only after its 16 bytes are tested as a guest range, and every decoded value is
// clamped to 16 bits before it becomes history, so no value of the data can make the decoder
// read outside guest memory or overflow.
#include "hle/sas/sample_fetch.h"
#include "hle/sas/vag_block.h"
#include "runtime/memory.h"

#include <algorithm>
#include <array>
#include <utility>

namespace marlix {

namespace {

enum : u8 {
    flag_end = 1,
    flag_loop_end = 3,
    flag_loop_start = 6,
    flag_end_marker = 7,
};

// The 16 bytes of the block at `address`, or false when they are not all guest memory.
bool read_block(Runtime& rt, u32 address, u8 (&block)[vag_block_bytes]) {
    if (!valid_range(rt, address, vag_block_bytes)) return false;
    if (const u8* p = host_pointer_const(rt, address, vag_block_bytes)) {
        std::copy_n(p, vag_block_bytes, block);
    } else {
        for (u32 i = 0; i < vag_block_bytes; ++i) block[i] = load8(rt, address + i);
    }
    return true;
}

// One sample from its step and the two before it, with the prediction filter's coefficients
// (scaled by 64): |history| <= 32,768 and |K| <= 216, so the sums stay far inside 32 bits.
template <i32 K1, i32 K2> MARLIX_ALWAYS_INLINE i32 predict(i32 step, i32 h1, i32 h2) {
    const i32 sample = step + (h1 * K1 + h2 * K2 + 32) / 64;
    // Few samples leave the 16 bits: one test for the ones that stay inside.
    if (MARLIX_LIKELY(static_cast<u32>(sample + 32768) <= 0xFFFF)) return sample;
    return sample < 0 ? -32768 : 32767;
}

// One block's samples with the coefficients fixed, so the multiplications of the
// sample-to-sample chain are by constants; two samples a turn keep the history in registers.
template <i32 K1, i32 K2> void decode_with(SasPlayback& p, const u8 (&block)[vag_block_bytes]) {
    vag::BlockSteps steps;
    vag::block_steps(block, steps);
    i32 h1 = p.history1;
    i32 h2 = p.history2;
    for (u32 k = 0; k < vag_block_samples / 2; ++k) {
        const i32 even = predict<K1, K2>(steps.low[k], h1, h2);
        const i32 odd = predict<K1, K2>(steps.high[k], even, h1);
        p.decoded[2 * k] = static_cast<i16>(even);
        p.decoded[2 * k + 1] = static_cast<i16>(odd);
        h2 = even;
        h1 = odd;
    }
    p.history1 = h1;
    p.history2 = h2;
    p.buffer_position = 0;
}

using BlockDecoder = void (*)(SasPlayback&, const u8 (&)[vag_block_bytes]);

// By the filter number in the top four bits of a block's first byte.
template <std::size_t... F> constexpr auto make_decoders(std::index_sequence<F...>) {
    return std::array<BlockDecoder, 16>{decode_with<vag::filters[F].k1, vag::filters[F].k2>...};
}
constexpr auto decoders = make_decoders(std::make_index_sequence<16>());

void decode_samples(SasPlayback& p, const u8 (&block)[vag_block_bytes]) {
    decoders[block[0] >> 4](p, block);
}

void back_to_loop_start(SasPlayback& p) {
    p.block_offset = p.loop_seen ? p.loop_offset : 0;
}

} // namespace

bool vag::next_block(Runtime& rt, SasVoice& v, u8 (&block)[vag_block_bytes]) {
    SasPlayback& p = v.playback;
    if (v.vag_address == 0 || v.vag_size < 1 || p.ended) return false;
    if (u64{p.block_offset} + vag_block_bytes > static_cast<u64>(v.vag_size)) {
        if (!v.loop) return false;
        back_to_loop_start(p);
    }
    if (!read_block(rt, v.vag_address + p.block_offset, block)) return false;
    const u8 flags = block[1];
    if (flags == flag_end_marker) {
        p.ended = true;
        return false;
    }
    if (flags == flag_loop_start) {
        p.loop_offset = p.block_offset;
        p.loop_seen = true;
        p.block_offset += vag_block_bytes;
        return true;
    }
    p.block_offset += vag_block_bytes;
    if (flags == flag_loop_end) {
        if (v.loop)
            back_to_loop_start(p);
        else
            p.ended = true;
    } else if (flags == flag_end) {
        p.ended = true;
    }
    return true;
}

bool decode_vag_block(Runtime& rt, SasVoice& v) {
    u8 block[vag_block_bytes];
    if (!vag::next_block(rt, v, block)) return false;
    decode_samples(v.playback, block);
    return true;
}

i32 fetch_sas_sample(Runtime& rt, SasVoice& v) {
    vag::VagCursor cursor(v.playback);
    const i32 sample = vag::fetch(rt, v, cursor);
    cursor.store(v.playback);
    return sample;
}

} // namespace marlix
