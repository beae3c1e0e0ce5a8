// Writes the sample game's data files into a folder: the cube's texture (64x64, 8-8-8-8, in
// memory order R G B A), the HUD table, both little-endian as the console reads them, and the
// sound effect as raw VAG blocks. The build runs it to lay out the sample's USRDIR; nothing it
// writes is kept in the sources.
//
//   sample_data <folder>
#include "tools/sample_data/vag_encoder.h"
#include "tools/test_media/at3_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int side = 64;

void put16(std::vector<unsigned char>& out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// A warm diagonal gradient inside a cream border, with a teal diamond in the middle.
std::vector<unsigned char> texture() {
    std::vector<unsigned char> out;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool border = x < 3 || y < 3 || x >= side - 3 || y >= side - 3;
            const int d = std::abs(x - side / 2) + std::abs(y - side / 2);
            unsigned char r = static_cast<unsigned char>(230 - (x + y));
            unsigned char g = static_cast<unsigned char>(90 + (x - y) / 2);
            unsigned char b = 40;
            if (d < 14) r = 30, g = static_cast<unsigned char>(150 + d * 6), b = 160;
            if (d == 14 || d == 15) r = 250, g = 240, b = 200;
            if (border) r = 245, g = 232, b = 200;
            out.insert(out.end(), {r, g, b, 255});
        }
    }
    return out;
}

struct HudItem {
    int x, y, w, h;
    std::uint32_t colour; // A B G R from the high byte down
    std::uint32_t kind;   // panel, icon, ticks, position, status
};

std::vector<unsigned char> hud_table() {
    const HudItem items[] = {
        {0, 0, 480, 30, 0x90301810, 0},    {0, 246, 480, 26, 0x90301810, 0},
        {360, 44, 100, 56, 0x50FFFFFF, 0}, {6, 3, 24, 24, 0xE0FFFFFF, 1},
        {40, 11, 200, 8, 0xC040C0FF, 2},   {40, 254, 400, 10, 0xD0FFD040, 3},
        {452, 7, 16, 16, 0xFF000000, 4},
    };
    std::vector<unsigned char> out;
    put32(out, 0x31445548); // "HUD1"
    put32(out, sizeof items / sizeof items[0]);
    for (const HudItem& item : items) {
        put16(out, item.x), put16(out, item.y), put16(out, item.w), put16(out, item.h);
        put32(out, item.colour);
        put32(out, item.kind);
    }
    return out;
}

// A third of a second of a triangle wave falling from 880 to 440 Hz as it fades out, in whole
// numbers so every build writes the same bytes.
std::vector<unsigned char> sound_effect() {
    constexpr int rate = 44100;
    constexpr int length = rate / 3;
    std::vector<std::int16_t> samples;
    std::uint32_t phase = 0;
    for (int i = 0; i < length; ++i) {
        const std::uint32_t hz = 880 - 440 * static_cast<std::uint32_t>(i) / length;
        phase += static_cast<std::uint32_t>((std::uint64_t{hz} << 32) / rate);
        const int ramp = static_cast<int>(phase >> 16) - 32768; // -32768 to 32767, a sawtooth
        const int triangle = 2 * std::abs(ramp) - 32768;
        const int level = 24000 * (length - i) / length;
        samples.push_back(static_cast<std::int16_t>(triangle * level / 32768));
    }
    const std::vector<std::uint8_t> blocks = sample_data::encode_vag(samples);
    return {blocks.begin(), blocks.end()};
}

bool write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The background music: a 1,319 Hz tone of 16 ATRAC3plus frames (2,048 samples each), a whole
// number of cycles so that its loop from the start is seamless. MUSIC.AT3 is the PCM stand-in the
// host decodes; MUSIC.HDR is the ATRAC3plus header of a file of the same size, which the game
// hands to the library.
constexpr std::uint32_t music_frames = 16 * 2048;
constexpr std::uint32_t music_step = 980u * (0x100000000ull / music_frames);

std::vector<unsigned char> music_pcm() {
    const auto wav =
        marlix::media::build_pcm_wav(marlix::media::tone(music_frames, music_step, 6000), 44100);
    return {wav.begin(), wav.end()};
}

std::vector<unsigned char> music_header(std::size_t file_size) {
    marlix::media::At3Layout layout;
    layout.file_size = static_cast<std::uint32_t>(file_size);
    layout.total_samples = music_frames;
    layout.loop_start = 0;
    layout.loop_end = static_cast<std::int32_t>(music_frames - 1);
    const auto header = marlix::media::build_at3_header(layout);
    return {header.begin(), header.end()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_data <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!write(folder / "TEXTURE.BIN", texture()) || !write(folder / "HUD.TBL", hud_table()) ||
        !write(folder / "SFX.VAG", sound_effect()) || !write(folder / "MUSIC.AT3", music_pcm()) ||
        !write(folder / "MUSIC.HDR", music_header(music_pcm().size()))) {
        std::fprintf(stderr, "sample_data: could not write into %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
