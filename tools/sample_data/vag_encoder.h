// A small VAG ADPCM encoder for the sample game's sound effect.
//
// Each block of 28 samples is tried with the five common prediction filters and every shift,
// running the console's decoder arithmetic exactly (rounded prediction, truncating division,
// 16-bit clamp), and the choice with the least squared error is kept; the decoder's history is
// carried on from the chosen result, so errors do not pile up from block to block.
#pragma once

#include <cstdint>
#include <vector>

namespace sample_data {

// The blocks of `samples` (padded with silence to a whole block); the last block carries the
// end flag (1).
std::vector<std::uint8_t> encode_vag(const std::vector<std::int16_t>& samples);

} // namespace sample_data
