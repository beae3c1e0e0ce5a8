/*
 * Turns 16-bit samples into 16-byte blocks: a filter and shift byte, a flag byte and 28 packed
 * nibbles. For each block encode_vag runs try_block over 65 filter and shift pairs, and try_block
 * feeds every decoded value back as history for the next prediction. Only the winner's history
 * passes on, so blocks must be encoded in order.
 */
#include "tools/sample_data/vag_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace sample_data {

namespace {

constexpr int block_samples = 28;
// Weights of the last value and of the one before it, in 64ths: filter 1 predicts 60/64 of the
// last value.
constexpr int k1[5] = {0, 60, 115, 98, 122};
constexpr int k2[5] = {0, 0, -52, -55, -60};

struct Trial {
    std::array<std::uint8_t, block_samples> nibbles{};
    int history1 = 0;
    int history2 = 0;
    std::int64_t error = 0;
};

// The prediction from the history as the decoder makes it.
int predict(int filter, int h1, int h2) {
    // Division truncates toward zero where a right shift would not: h1 = -100 with filter 1 gives
    // -5968 / 64 = -93, not -94.
    return (h1 * k1[filter] + h2 * k2[filter] + 32) / 64;
}

// The decoded value of a nibble at a shift, given the prediction.
int decoded(int nibble, int shift, int prediction) {
    const int top = (nibble >= 8 ? nibble - 16 : nibble) * 4096;
    return std::clamp((top >> shift) + prediction, -32768, 32767);
}

// The nibble whose decoded value lies nearest the target, among the two around it.
int nearest_nibble(int target, int shift, int prediction) {
    const int step = 4096 >> shift;
    const int wanted = target - prediction;
    // Rounds down for negative values too, so that lower and upper enclose the target: wanted -5
    // at step 4 gives -2, with -1 above it. A shift of at most 12 keeps step from reaching zero.
    const int lower =
        std::clamp(wanted >= 0 ? wanted / step : -((-wanted + step - 1) / step), -8, 7);
    const int upper = std::min(lower + 1, 7);
    const auto as_nibble = [](int v) { return v & 0xF; };
    const int e_lower = std::abs(decoded(as_nibble(lower), shift, prediction) - target);
    const int e_upper = std::abs(decoded(as_nibble(upper), shift, prediction) - target);
    return as_nibble(e_upper < e_lower ? upper : lower);
}

Trial try_block(const std::int16_t* in, int filter, int shift, int h1, int h2) {
    Trial t;
    for (int i = 0; i < block_samples; ++i) {
        const int prediction = predict(filter, h1, h2);
        const int nibble = nearest_nibble(in[i], shift, prediction);
        const int value = decoded(nibble, shift, prediction);
        const std::int64_t diff = value - in[i];
        t.error += diff * diff;
        t.nibbles[i] = static_cast<std::uint8_t>(nibble);
        h2 = h1;
        h1 = value;
    }
    t.history1 = h1;
    t.history2 = h2;
    return t;
}

} // namespace

std::vector<std::uint8_t> encode_vag(const std::vector<std::int16_t>& samples) {
    std::vector<std::int16_t> padded = samples;
    // Rounds up to whole blocks: 29 samples become 56, and empty input still yields one silent
    // block.
    padded.resize(std::max<std::size_t>(1, (samples.size() + block_samples - 1) / block_samples) *
                  block_samples);
    std::vector<std::uint8_t> out;
    int h1 = 0;
    int h2 = 0;
    const std::size_t blocks = padded.size() / block_samples;
    for (std::size_t b = 0; b < blocks; ++b) {
        Trial best;
        best.error = std::numeric_limits<std::int64_t>::max();
        int best_filter = 0;
        int best_shift = 0;
        for (int filter = 0; filter < 5; ++filter) {
            for (int shift = 0; shift <= 12; ++shift) {
                Trial t = try_block(&padded[b * block_samples], filter, shift, h1, h2);
                // On a tie the earlier pair stays.
                if (t.error < best.error) {
                    best = t;
                    best_filter = filter;
                    best_shift = shift;
                }
            }
        }
        out.push_back(static_cast<std::uint8_t>((best_filter << 4) | best_shift));
        out.push_back(b + 1 == blocks ? 1 : 0);
        // The earlier sample of each pair takes the low nibble.
        for (int i = 0; i < block_samples; i += 2)
            out.push_back(static_cast<std::uint8_t>(best.nibbles[i] | (best.nibbles[i + 1] << 4)));
        h1 = best.history1;
        h2 = best.history2;
    }
    return out;
}

} // namespace sample_data
