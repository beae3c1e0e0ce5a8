// ATRAC sound files for tests and the sample: RIFF headers that name ATRAC3plus, and the PCM
// WAV stand-ins of the same byte size that the decoder plays in their place (the host decoder
// takes any container, so a PCM file under an .AT3 name gives real, checkable samples).
#pragma once

#include <cstdint>
#include <vector>

namespace marlix::media {

struct At3Layout {
    std::uint32_t file_size = 0;     // total bytes of the file the header describes
    std::uint32_t total_samples = 0; // the "fact" total; 0 leaves the chunk out
    std::int32_t loop_start = -1;    // -1 leaves the "smpl" chunk out
    std::int32_t loop_end = -1;
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 44100;
    std::uint16_t block_align = 0x230;
};

// The header up to and including the "data" chunk's size: fmt (ATRAC3plus), fact, smpl, data.
std::vector<std::uint8_t> build_at3_header(const At3Layout& layout);

// A real ATRAC3plus file of `frames` silent frames (0x60 then zeros; each decodes to 2,048 zero
// samples per channel).
std::vector<std::uint8_t> build_silent_at3(std::uint32_t frames, std::uint16_t block_align = 0x230);

// A 16-bit stereo PCM WAV of the interleaved samples (left, right).
std::vector<std::uint8_t> build_pcm_wav(const std::vector<std::int16_t>& stereo,
                                        std::uint32_t rate);

// A stereo tone from a 32-bit phase accumulator: `frames` frames, `step` per frame.
std::vector<std::int16_t> tone(std::uint32_t frames, std::uint32_t step, int amplitude);

} // namespace marlix::media
