// Raw DEFLATE decoding over guest memory beside zlib's own inflate of the same stream, in the
// same run: 1 MiB of game-like data (text, tables of small numbers, a little noise) compressed
// by zlib at level 6 into dynamic blocks.
#include "profile/inflate.h"
#include "runtime/memory.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace marlix {
namespace {

// Builds a fixed 1 MiB input, compresses it once with zlib, and times two decoders on the same
// stream: one reading and writing guest memory, the other zlib on host buffers. Both benchmarks
// share one data set, built on first use outside their timed loops. After timing, each compares
// its last output with the source, so a fast but wrong decoder is reported as an error.
constexpr u32 source_size = 1u << 20;
constexpr u32 input_address = 0x08400000;
// Lies 4 MiB above the input, so the compressed stream, at most slightly over 1 MiB, ends well
// before the output begins.
constexpr u32 output_address = 0x08800000;

std::vector<u8> make_source() {
    static const char* const words[] = {"road ", "bridge ", "harbour ", "station ", "tunnel ",
                                        "market ", "tower ", "garden ", "pier ", "street "};
    std::vector<u8> out;
    out.reserve(source_size);
    u32 seed = 12345;
    // The fixed seed gives the same bytes on every run. Callers take the upper bits because the
    // low bits of a generator modulo a power of two repeat after short periods.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    while (out.size() < source_size) {
        const u32 kind = (next() >> 16) % 20;
        if (kind < 9) { // text
            for (int i = 0; i < 40; ++i) {
                const std::string w = words[(next() >> 16) % 10];
                out.insert(out.end(), w.begin(), w.end());
            }
        } else if (kind < 19) { // a table of 16-bit values with small steps
            u16 v = static_cast<u16>(next() >> 16);
            for (int i = 0; i < 128; ++i) {
                v = static_cast<u16>(v + ((next() >> 16) % 8));
                out.push_back(static_cast<u8>(v));
                out.push_back(static_cast<u8>(v >> 8));
            }
        } else { // noise
            for (int i = 0; i < 96; ++i) out.push_back(static_cast<u8>(next() >> 24));
        }
    }
    // The last chunk can run past 1 MiB, so the surplus is cut off.
    out.resize(source_size);
    return out;
}

std::vector<u8> raw_deflate(const std::vector<u8>& source) {
    z_stream z{};
    // Negative window bits select raw DEFLATE, without zlib's header or checksum; inflateInit2
    // must be given -15 as well.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<u8> out(deflateBound(&z, source.size()));
    z.next_in = const_cast<u8*>(source.data());
    z.avail_in = static_cast<uInt>(source.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    // Bit 0 of a block header is the final flag, bits 1 and 2 the type: a first byte of 0xED gives
    // (0xED >> 1) & 3 = 2.
    if (((out[0] >> 1) & 3) != 2) std::abort(); // a dynamic block, as the game's data has
    return out;
}

struct Streams {
    // Must stay declared before compressed, whose initialiser reads it.
    std::vector<u8> source = make_source();
    std::vector<u8> compressed = raw_deflate(source);
};

const Streams& streams() {
    static const Streams s;
    return s;
}

void BM_InflateGuest(benchmark::State& state) {
    const Streams& s = streams();
    auto rt = std::make_unique<Runtime>();
    copy_in(*rt, input_address, s.compressed.data(), s.compressed.size());
    for (auto _ : state) {
        const ombrel::InflateResult r =
            ombrel::inflate_guest(*rt, output_address, source_size, input_address);
        if (r.status != 0 || r.produced != source_size) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rt->ram_base);
    }
    std::vector<u8> check(source_size);
    copy_out(*rt, output_address, check.data(), check.size());
    if (check != s.source) state.SkipWithError("wrong output");
    // Counts decompressed bytes, as the zlib benchmark does, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * source_size);
    state.counters["ratio"] = static_cast<double>(s.compressed.size()) / source_size;
}
BENCHMARK(BM_InflateGuest)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
    const Streams& s = streams();
    std::vector<u8> out(source_size);
    for (auto _ : state) {
        // Setting up and freeing zlib's state happens inside the timed loop, so its cost is
        // counted.
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<u8*>(s.compressed.data());
        z.avail_in = static_cast<uInt>(s.compressed.size());
        z.next_out = out.data();
        z.avail_out = source_size;
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.source) state.SkipWithError("wrong output");
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * source_size);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace marlix
