// Steady voices read many frames at once: their blocks decoded side by side, one voice a vector
// lane, and their runs interpolated onto the buses in vector code. Both must give exactly what
// one block and one frame at a time give.
#include "hle/sas/block_lanes.h"
#include "hle/sas/vag_block.h"
#include "tests/sas/sas_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

using test::vag_at;
using test::vag_voice;

struct Random {
    u32 state;
    u32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Random blocks with every filter and shift, flags 0 so that every block decodes.
void put_random_blocks(Runtime& rt, u32 address, u32 blocks, Random& r) {
    for (u32 b = 0; b < blocks; ++b) {
        const u32 at = address + 16 * b;
        store8(rt, at, static_cast<u8>(r.next()));
        store8(rt, at + 1, 0);
        for (u32 i = 2; i < 16; ++i) store8(rt, at + i, static_cast<u8>(r.next()));
    }
}

// Twenty voices, so that a second pass of lanes runs, with from 1 to 37 blocks each and
// histories at the edges of 16 bits, where the prediction leaves the range and is clamped.
TEST(BlockLanes, ManyVoicesDecodeAsEachAloneBlockByBlock) {
    Runtime rt;
    Random r{7};
    constexpr u32 voices = 20;
    constexpr i32 histories[][2] = {{0, 0},          {32767, 32767},  {-32768, -32768},
                                    {32767, -32768}, {-32768, 32767}, {1234, -4321}};
    std::vector<vag::BlockJob> jobs(voices);
    std::vector<SasVoice> lanes(voices), alone(voices);
    std::vector<std::vector<i16>> out(voices);
    std::vector<vag::BlockJob*> pointers;
    for (u32 v = 0; v < voices; ++v) {
        const u32 count = v == 0 ? vag::job_blocks : 1 + r.next() % vag::job_blocks;
        const u32 address = vag_at + 0x1000 * v;
        put_random_blocks(rt, address, count, r);
        lanes[v] = vag_voice(address, count);
        lanes[v].playback.history1 = histories[v % 6][0];
        lanes[v].playback.history2 = histories[v % 6][1];
        alone[v] = lanes[v];
        out[v].assign(vag_block_samples * count, 0);
        jobs[v].playback = &lanes[v].playback;
        jobs[v].out = out[v].data();
        while (jobs[v].count < count)
            ASSERT_TRUE(vag::next_block(rt, lanes[v], jobs[v].blocks[jobs[v].count++]));
        pointers.push_back(&jobs[v]);
    }
    vag::decode_block_jobs(pointers);
    for (u32 v = 0; v < voices; ++v) {
        SCOPED_TRACE(v);
        std::vector<i16> expected;
        while (decode_vag_block(rt, alone[v]))
            expected.insert(expected.end(), alone[v].playback.decoded.begin(),
                            alone[v].playback.decoded.end());
        EXPECT_EQ(out[v], expected);
        EXPECT_EQ(lanes[v].playback.decoded, alone[v].playback.decoded);
        EXPECT_EQ(lanes[v].playback.history1, alone[v].playback.history1);
        EXPECT_EQ(lanes[v].playback.history2, alone[v].playback.history2);
    }
}

// Held voices rendered together, against each frame's sample from the one-frame read times its
// gains. The cases cross chunks, end a run at the end of the data and in the middle of a
// vector's frames, and take negative differences and gains, where rounding toward zero and
// flooring part.
TEST(BlockLanes, HeldVoicesRenderAsFrameByFrame) {
    const struct {
        i32 pitch;
        u32 blocks;
        bool loop;
        i32 volume[4];
    } cases[] = {
        {0x1000, 40, true, {4096, -4096, 1000, -1}},
        {0x0C37, 9, true, {-3000, 2500, 4096, 4096}},
        {0x4000, 50, false, {4096, 4096, -4096, 77}},
        {0x1FFF, 7, false, {-1, 1, -4095, 4095}},
        {0x0001, 2, true, {4096, -2048, 0, 3}},
        {0x0000, 3, true, {-4096, 4096, 2, -2}},
        {0x2345, 100, true, {1234, -1234, 4000, -4000}},
    };
    constexpr u32 frames = 601;
    Runtime rt;
    Random r{99};
    std::vector<SasVoice> voices, alone;
    for (u32 i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const u32 address = vag_at + 0x1000 * i;
        put_random_blocks(rt, address, c.blocks, r);
        SasVoice v = vag_voice(address, c.blocks, c.loop);
        v.height = envelope_full; // the simple envelope holds at full height
        v.pitch = c.pitch;
        v.left_volume = c.volume[0];
        v.right_volume = c.volume[1];
        v.effect_left_volume = c.volume[2];
        v.effect_right_volume = c.volume[3];
        voices.push_back(v);
    }
    alone = voices;
    std::vector<i32> dry(2 * frames, 0), wet(2 * frames, 0);
    render_sas_voices(rt, voices, dry, wet, frames);

    std::vector<i32> expected_dry(2 * frames, 0), expected_wet(2 * frames, 0);
    for (SasVoice& v : alone) {
        for (u32 f = 0; f < frames && v.active; ++f) {
            const i32 s = fetch_sas_sample(rt, v);
            expected_dry[2 * f] += (s * v.left_volume) >> 12;
            expected_dry[2 * f + 1] += (s * v.right_volume) >> 12;
            expected_wet[2 * f] += (s * v.effect_left_volume) >> 12;
            expected_wet[2 * f + 1] += (s * v.effect_right_volume) >> 12;
        }
    }
    EXPECT_EQ(dry, expected_dry);
    EXPECT_EQ(wet, expected_wet);
    for (u32 i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(voices[i].active, alone[i].active);
        EXPECT_EQ(voices[i].playback.block_offset, alone[i].playback.block_offset);
        EXPECT_EQ(voices[i].playback.pitch_phase, alone[i].playback.pitch_phase);
        EXPECT_EQ(voices[i].playback.current_sample, alone[i].playback.current_sample);
        EXPECT_EQ(voices[i].playback.history1, alone[i].playback.history1);
    }
}

} // namespace
} // namespace marlix
