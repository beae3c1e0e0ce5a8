// Makes the media that tests and the sample play, at build time:
//   test_media frames <out.rgb> <width> <height> <count> [noise]   raw RGB24 pictures for the
//                                                                  encoder
//   test_media pmf <in.h264> <out.pmf> <width> <height> <frames>   a movie around the stream
//   test_media wav <out.wav> <rate> <samples>   a 16-bit mono ramp
//
// The picture: red, green, blue and white quarters above a grey band (the bottom 32 rows) in
// which a black bar moves 8 pixels per frame, so every frame differs and coarse colours can be
// checked at the centre of each quarter. "noise" gives new random pixels every frame instead,
// the hardest kind of picture for the encoder and the decoder.
#include "tools/test_media/pmf_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using marlix::media::write_file;

std::uint32_t number(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t frame) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    const std::uint32_t band = h - 32;
    const std::uint32_t bar = (frame * 8) % w;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t c[3];
            if (y >= band) {
                const bool in_bar = x >= bar && x < bar + 16;
                c[0] = c[1] = c[2] = in_bar ? 0 : 128;
            } else {
                const bool right = x >= w / 2;
                const bool bottom = y >= band / 2;
                const int q = (bottom ? 2 : 0) + (right ? 1 : 0);
                c[0] = (q == 0 || q == 3) ? 255 : 0;
                c[1] = (q == 1 || q == 3) ? 255 : 0;
                c[2] = (q == 2 || q == 3) ? 255 : 0;
            }
            std::copy(c, c + 3, rgb.begin() + (std::size_t{y} * w + x) * 3);
        }
    }
    return rgb;
}

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h, std::uint32_t frame) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::uint32_t x = 0x9E3779B9u * (frame + 1);
    for (auto& byte : rgb) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return rgb;
}

int frames(const char* out, std::uint32_t w, std::uint32_t h, std::uint32_t count, bool random) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto rgb = random ? noise(w, h, i) : picture(w, h, i);
        file.write(reinterpret_cast<const char*>(rgb.data()),
                   static_cast<std::streamsize>(rgb.size()));
    }
    return file ? 0 : 1;
}

int pmf(const char* in, const char* out, std::uint32_t w, std::uint32_t h, std::uint32_t count) {
    std::ifstream file(in, std::ios::binary);
    const std::vector<std::uint8_t> h264((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
    if (h264.empty()) return 1;
    marlix::media::PmfLayout layout;
    layout.header_width = w;
    layout.header_height = h;
    layout.frames = count;
    return write_file(out, marlix::media::build_pmf(layout, h264)) ? 0 : 1;
}

void put_le(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

int wav(const char* out, std::uint32_t rate, std::uint32_t samples) {
    std::vector<std::uint8_t> b;
    const std::uint32_t data = samples * 2;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put_le(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(b, 16, 4);
    put_le(b, 1, 2); // PCM
    put_le(b, 1, 2); // mono
    put_le(b, rate, 4);
    put_le(b, rate * 2, 4);
    put_le(b, 2, 2);
    put_le(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, data, 4);
    for (std::uint32_t i = 0; i < samples; ++i) put_le(b, (i * 7) & 0x3FFF, 2);
    return write_file(out, b) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "frames" && (argc == 6 || argc == 7))
        return frames(argv[2], number(argv[3]), number(argv[4]), number(argv[5]),
                      argc == 7 && std::string(argv[6]) == "noise");
    if (mode == "pmf" && argc == 7)
        return pmf(argv[2], argv[3], number(argv[4]), number(argv[5]), number(argv[6]));
    if (mode == "wav" && argc == 5) return wav(argv[2], number(argv[3]), number(argv[4]));
    std::fprintf(stderr, "usage: test_media frames|pmf|wav ...\n");
    return 2;
}
