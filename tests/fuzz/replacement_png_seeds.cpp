// Writes starting inputs for the replacement PNG target: small PNGs of several colour types and
// bit depths' worth of content, written by the same encoder the dumps use.
#include "profile/texture_pack/png_files.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: replacement_png_seeds <folder>\n");
        return 2;
    }
    const unsigned sizes[][2] = {{8, 8}, {16, 16}, {4, 12}, {32, 8}};
    for (const auto& size : sizes) {
        std::vector<ombrel::u8> rgba;
        for (unsigned y = 0; y < size[1]; ++y)
            for (unsigned x = 0; x < size[0]; ++x)
                rgba.insert(rgba.end(), {ombrel::u8(x * 16), ombrel::u8(y * 20), ombrel::u8(x ^ y),
                                         ombrel::u8((x + y) % 3 ? 255 : 0)});
        const std::vector<ombrel::u8> png = ombrel::encode_png(rgba.data(), size[0], size[1]);
        const std::string name = std::string(argv[1]) + "/seed_" + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]) + ".png";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    // A data chunk that claims 1.9 GB of a few hundred bytes: the decoder must not allocate for
    // it (the fuzzer's allocation limit reports any such allocation).
    std::vector<ombrel::u8> rgba(8 * 8 * 4, 0x40);
    std::vector<ombrel::u8> png = ombrel::encode_png(rgba.data(), 8, 8);
    const ombrel::u8 huge_chunk[] = {0x72, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    png.insert(png.end() - 12, std::begin(huge_chunk), std::end(huge_chunk));
    std::ofstream(std::string(argv[1]) + "/seed_chunk_past_end.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return 0;
}
