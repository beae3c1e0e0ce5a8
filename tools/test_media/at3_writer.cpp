/*
 * Builds RIFF sound files in memory by appending little-endian fields to a byte vector.
 * build_at3_header writes the chunks in front of the ATRAC3plus frames and works out the data size
 * from the total file size it is given; build_silent_at3 calls it twice, first to learn its
 * length. build_pcm_wav wraps interleaved stereo samples, such as those tone makes, in a plain PCM
 * header.
 */
#include "tools/test_media/at3_writer.h"

#include <cmath>

namespace marlix::media {

namespace {

void put(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes a four-letter literal; the array bound of 5 counts its terminator, which is not written.
void tag(std::vector<std::uint8_t>& b, const char (&t)[5]) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

} // namespace

std::vector<std::uint8_t> build_at3_header(const At3Layout& l) {
    std::vector<std::uint8_t> b;
    tag(b, "RIFF");
    // A RIFF size leaves out its own tag and size field, 8 bytes.
    put(b, l.file_size - 8, 4);
    tag(b, "WAVE");
    // WAVEFORMATEXTENSIBLE whose sub-format is the ATRAC3plus GUID.
    static constexpr std::uint8_t atrac3plus_guid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB,
                                                         0x71, 0x44, 0xA1, 0x19, 0xFF, 0xFA,
                                                         0x01, 0xE4, 0xCE, 0x62};
    tag(b, "fmt ");
    put(b, 40, 4);
    put(b, 0xFFFE, 2);
    put(b, l.channels, 2);
    put(b, l.sample_rate, 4);
    // Average bytes per second, from one block per 2,048 samples: 44100 * 560 / 2048 = 12058.
    put(b, l.sample_rate * l.block_align / 2048, 4);
    put(b, l.block_align, 2);
    put(b, 0, 2);
    put(b, 22, 2); // extension size
    put(b, 0, 2);  // valid bits
    // Speaker mask: front centre for mono, front left and right otherwise.
    put(b, l.channels == 1 ? 4 : 3, 4);
    for (const std::uint8_t g : atrac3plus_guid) b.push_back(g);
    if (l.total_samples != 0) {
        tag(b, "fact");
        put(b, 8, 4);
        put(b, l.total_samples, 4);
        put(b, 0, 4);
    }
    if (l.loop_start >= 0) {
        tag(b, "smpl");
        // Nine 4-byte fields (36 bytes) and one 24-byte loop record.
        put(b, 60, 4);
        for (int i = 0; i < 7; ++i) put(b, 0, 4); // maker .. SMPTE offset
        put(b, 1, 4);                             // one sample loop
        put(b, 0, 4);                             // no sampler data
        put(b, 0, 4);                             // the loop's id and type
        put(b, 0, 4);
        put(b, static_cast<std::uint32_t>(l.loop_start), 4);
        put(b, static_cast<std::uint32_t>(l.loop_end), 4);
        put(b, 0, 4); // fraction
        put(b, 0, 4); // play count
    }
    tag(b, "data");
    // b already holds the "data" tag but not this size field, hence the further 4. file_size must
    // be at least the header's length, or the unsigned subtraction wraps.
    put(b, l.file_size - static_cast<std::uint32_t>(b.size()) - 4, 4);
    return b;
}

std::vector<std::uint8_t> build_silent_at3(std::uint32_t frames, std::uint16_t block_align) {
    At3Layout l;
    l.block_align = block_align;
    l.total_samples = frames * 2048;
    // The header's length depends on which chunks are present and not on file_size, so a first
    // pass with file_size 0 measures it. total_samples must be set before, as it decides whether
    // "fact" is there. Two frames of 560 bytes give 84 + 1120 = 1204.
    l.file_size = static_cast<std::uint32_t>(build_at3_header(l).size()) + frames * block_align;
    std::vector<std::uint8_t> b = build_at3_header(l);
    for (std::uint32_t f = 0; f < frames; ++f) {
        b.push_back(0x60);
        b.resize(b.size() + block_align - 1, 0);
    }
    return b;
}

std::vector<std::uint8_t> build_pcm_wav(const std::vector<std::int16_t>& stereo,
                                        std::uint32_t rate) {
    std::vector<std::uint8_t> b;
    const std::uint32_t data = static_cast<std::uint32_t>(stereo.size() * 2);
    tag(b, "RIFF");
    // 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data chunk's head.
    put(b, 36 + data, 4);
    tag(b, "WAVE");
    tag(b, "fmt ");
    put(b, 16, 4);
    put(b, 1, 2); // PCM
    put(b, 2, 2);
    put(b, rate, 4);
    put(b, rate * 4, 4);
    put(b, 4, 2);
    put(b, 16, 2);
    tag(b, "data");
    put(b, data, 4);
    for (const std::int16_t s : stereo) put(b, static_cast<std::uint16_t>(s), 2);
    return b;
}

std::vector<std::int16_t> tone(std::uint32_t frames, std::uint32_t step, int amplitude) {
    std::vector<std::int16_t> out;
    out.reserve(std::size_t{frames} * 2);
    std::uint32_t phase = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double v = std::sin(phase * (6.283185307179586 / 4294967296.0)) * amplitude;
        out.push_back(static_cast<std::int16_t>(std::lround(v)));
        out.push_back(static_cast<std::int16_t>(std::lround(v)));
        // A full turn is 2^32, so the unsigned wrap is the start of the next cycle; a step of 2^30
        // gives 0, amplitude, 0, -amplitude.
        phase += step;
    }
    return out;
}

} // namespace marlix::media
