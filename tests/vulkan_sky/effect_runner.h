// Runs one full-screen fragment program of the post effects on the test device: RGBA8 input
// images and an optional uniform block in, one RGBA32F target read back.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <array>
#include <vector>

namespace marlix::test {

using Pixel = std::array<float, 4>;

struct EffectInput {
    u32 width = 0, height = 0;
    std::vector<u8> rgba; // width x height x 4
    bool linear = true;
};

struct EffectRun {
    const u32* fragment_words = nullptr;
    std::size_t fragment_bytes = 0;
    std::vector<EffectInput> images;  // bindings 0.. in order
    std::vector<float> uniform_block; // when not empty, binding 0, images after it
    std::vector<u8> push;             // fragment push constants
    u32 width = 0, height = 0;        // of the target
};

// The pixels of the target, row by row; empty (after a test failure) when a step failed.
std::vector<Pixel> run_effect(VulkanGeState& state, const EffectRun& run);

template <std::size_t N> EffectRun effect_of(const u32 (&words)[N]) {
    EffectRun run;
    run.fragment_words = words;
    run.fragment_bytes = sizeof(words);
    return run;
}

} // namespace marlix::test
