// Writes starting inputs for the inflate target: the test suite's zlib streams, each with an
// output and input placement in front.
#include "tests/profile/inflate_streams.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inflate_seeds <directory>\n");
        return 2;
    }
    const struct {
        const char* name;
        const unsigned char* bytes;
        std::size_t size;
    } streams[] = {
        {"stored", inflate_stored_stream, sizeof inflate_stored_stream},
        {"fixed", inflate_fixed_stream, sizeof inflate_fixed_stream},
        {"dynamic", inflate_dynamic_stream, sizeof inflate_dynamic_stream},
    };
    for (const auto& s : streams) {
        // The number goes into both selector bytes. The target takes the first modulo 5 and the
        // second modulo 3, so 0 to 2 reach all three input places but just the first three output
        // places.
        for (unsigned placement = 0; placement < 3; ++placement) {
            std::ofstream out(std::string(argv[1]) + "/" + s.name + std::to_string(placement),
                              std::ios::binary);
            // The last two bytes are the output size, low byte first: 0x00, 0x08 gives 0x0800, or
            // 2,048 bytes.
            const unsigned char head[4] = {static_cast<unsigned char>(placement),
                                           static_cast<unsigned char>(placement), 0x00, 0x08};
            out.write(reinterpret_cast<const char*>(head), 4);
            // The stream follows the four header bytes directly, since the target reads it from
            // offset 4.
            out.write(reinterpret_cast<const char*>(s.bytes), static_cast<std::streamsize>(s.size));
        }
    }
    return 0;
}
