// Cost of one movie picture: sceMpeg's picture decode of the generated 480x272 movie, from the
// host file through the H.264 decoder and the RGBA scaler into a framebuffer in guest EDRAM,
// the handler's delay of the calling thread included. When the movie ends it is flushed and
// opened again outside the timing. Argument 0 is the tests' movie (flat quarters and a moving
// bar: cheap to decode), 1 a movie of random pixels in every frame held to 2 Mbit/s, about
// what a handheld's movies use (the hardest pictures at a real movie's rate).
#include "hle/io/io_state.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "runtime/memory.h"
#include "tests/support/kernel_fixture.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <vector>

namespace marlix {
namespace {

using test::KernelFixture;

constexpr const char* mpeg = "sceMpeg";

struct Player {
    KernelFixture fx;
    u32 ring = fx.guest_buffer(48), data = fx.guest_buffer(8 * 2048);
    u32 work = fx.guest_buffer(0x10000), handle = fx.guest_buffer(4);
    u32 header = fx.guest_buffer(2048), au = fx.guest_buffer(24), out = fx.guest_buffer(16);

    explicit Player(const std::filesystem::path& movie) {
        std::vector<char> bytes(2048);
        std::ifstream(movie, std::ios::binary).read(bytes.data(), 2048);
        copy_in(fx.rt(), header, bytes.data(), bytes.size());
        io_state().disc_files["movie"] =
            DiscFile{movie, 0x10000, std::filesystem::file_size(movie)};
        fx.call(mpeg, 0x37295ED8, {ring, 8, data, 8 * 2152, 0x08840000, 0});
        fx.call(mpeg, 0xD8C5F121, {handle, work, 0x10000, ring});
        store32(fx.rt(), out + 8, 0x04000000);
        restart();
    }
    void restart() {
        fx.call(mpeg, 0x707B7629, {handle});
        fx.call(mpeg, 0x21FF80E4, {handle, header, out});
    }
    u32 decode() { return fx.call(mpeg, 0x0E3C2E9D, {handle, au, 512, out + 8, out + 12}); }
};

void BM_MovieFrame(benchmark::State& state) {
    Player p(std::filesystem::path(MOVIE_BENCH_DIR) / (state.range(0) ? "NOISE.PMF" : "BENCH.PMF"));
    for (auto _ : state) {
        if (p.decode() != 0) {
            state.PauseTiming();
            p.restart();
            state.ResumeTiming();
            if (p.decode() != 0) {
                state.SkipWithError("the movie does not decode");
                break;
            }
        }
    }
    state.counters["seconds_per_picture"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MovieFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace marlix
