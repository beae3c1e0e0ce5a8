// Hand-built VAG blocks and a voice reading them from guest RAM.
#pragma once

#include "hle/sas/sas_state.h"
#include "runtime/memory.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace marlix::test {

inline constexpr u32 vag_at = 0x08900000;

// A 16-byte block from 28 nibbles, low nibble first.
inline std::array<u8, 16> vag_block(u32 filter, u32 shift, u8 flags, std::array<u8, 28> nibbles) {
    std::array<u8, 16> b{};
    b[0] = static_cast<u8>((filter << 4) | shift);
    b[1] = flags;
    for (u32 i = 0; i < 28; i += 2)
        b[2 + i / 2] = static_cast<u8>(nibbles[i] | (nibbles[i + 1] << 4));
    return b;
}

// Every sample of the block the same nibble.
inline std::array<u8, 16> flat_block(u32 filter, u32 shift, u8 flags, u8 nibble) {
    std::array<u8, 28> n{};
    n.fill(nibble);
    return vag_block(filter, shift, flags, n);
}

// Blocks laid out one after another from `address`.
inline void put_blocks(Runtime& rt, u32 address, std::initializer_list<std::array<u8, 16>> blocks) {
    for (const auto& b : blocks) {
        copy_in(rt, address, b.data(), b.size());
        address += 16;
    }
}

// A keyed-on VAG voice over `blocks` blocks at `address`, at full simple envelope.
inline SasVoice vag_voice(u32 address, u32 blocks, bool loop = false) {
    SasVoice v;
    v.type = SasVoiceType::Vag;
    v.vag_address = address;
    v.vag_size = static_cast<i32>(16 * blocks);
    v.loop = loop;
    v.key_on = true;
    v.active = true;
    v.phase = EnvelopePhase::Attack;
    return v;
}

// `count` samples through the pitch-stepped fetch.
inline std::vector<i32> fetch(Runtime& rt, SasVoice& v, u32 count) {
    std::vector<i32> out;
    for (u32 i = 0; i < count && v.active; ++i) out.push_back(fetch_sas_sample(rt, v));
    return out;
}

} // namespace marlix::test
