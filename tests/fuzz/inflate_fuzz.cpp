// Feeds arbitrary streams to the raw DEFLATE decoder over guest memory, with the input and the
// output placed where guest memory ends. Whatever the bytes, the decoder must return a status
// without a host access outside guest memory, never write past its output or report more than
// it may, and take no input it did not read.
//
// Input layout: byte 0 places the output, byte 1 the input, bytes 2 and 3 give the output
// size; the rest is the stream.
#include "profile/inflate.h"
#include "runtime/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace marlix;

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr u32 max_output = 0x20000;
constexpr u32 canary = 64;

struct Placement {
    u32 output;
    bool direct; // the output and its canary lie in RAM
};

Placement output_place(u8 selector, u32 size) {
    switch (selector % 5) {
    case 0: return {0x08100000, true};
    case 1: return {ram_end - size / 2 - 1, false}; // runs off the end of RAM
    case 2: return {0x04000100, false};              // EDRAM
    case 3: return {0x047FFF00, false};              // the end of the EDRAM window
    default: return {0x00010000, false};             // outside guest memory
    }
}

u32 input_place(u8 selector, u32 length) {
    switch (selector % 3) {
    case 0: return 0x08400000;
    case 1: return ram_end - length; // the stream ends where RAM does
    default: return 0x04100000;      // EDRAM
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 0x10000) return 0;
    static const std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    const u32 capacity = (u32{data[2]} | u32{data[3]} << 8) % max_output;
    const u32 length = static_cast<u32>(size - 4);
    const Placement out = output_place(data[0], capacity);
    const u32 input = input_place(data[1], length);

    zero(*rt, 0x08100000, max_output + canary);
    zero(*rt, 0x08400000, 0x10000 + 16);
    zero(*rt, ram_end - 0x20000, 0x20000);
    zero(*rt, edram_start, edram_size);
    if (length != 0) copy_in(*rt, input, data + 4, length);

    const ombrel::InflateResult r = ombrel::inflate_guest(*rt, out.output, capacity, input);
    require(r.status <= 2);
    require(r.produced <= capacity);
    if (input == ram_end - length) require(r.consumed <= length);
    if (out.direct) {
        const u8* after = host_pointer(*rt, out.output + capacity, canary);
        for (u32 i = 0; i < canary; ++i) require(after[i] == 0);
    }
    return 0;
}
