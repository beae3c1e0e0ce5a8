// The texture pack's upscaler on one thread: a 256 x 256 texture enlarged 4x with sharpening,
// the largest texture the automatic factor still enlarges, at the factor a user may set.
#include "profile/texture_pack/upscale.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

std::vector<ombrel::u8> detailed_texture(ombrel::u32 size) {
    std::vector<ombrel::u8> out;
    for (ombrel::u32 y = 0; y < size; ++y)
        for (ombrel::u32 x = 0; x < size; ++x)
            out.insert(out.end(), {ombrel::u8(x * 7 + y), ombrel::u8(y * 5 ^ x), ombrel::u8(x * y),
                                   ombrel::u8((x / 16 + y / 16) % 2 ? 255 : 0)});
    return out;
}

void BM_Upscale256At4x(benchmark::State& state) {
    const std::vector<ombrel::u8> texture = detailed_texture(256);
    for (auto _ : state) {
        ombrel::UpscaledImage image = ombrel::upscale_texture(texture, 256, 256, 2, 0.25f);
        benchmark::DoNotOptimize(image.rgba.data());
    }
}
BENCHMARK(BM_Upscale256At4x)->Unit(benchmark::kMillisecond);

} // namespace
