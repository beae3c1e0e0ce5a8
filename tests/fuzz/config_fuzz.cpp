// Feeds arbitrary bytes to both configuration file parsers. Whatever the bytes, parsing must
// end without a fault and every field must keep a value its rules allow.
#include "runtime/config/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Aborts instead of using assert, so the checks also work in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

void check_invariants(const marlix::RuntimeConfig& c) {
    require(c.display.width >= 320 && c.display.width <= 16384);
    require(c.display.height >= 180 && c.display.height <= 16384);
    require(c.timing.frame_rate == 60);
    require(c.rendering.internal_scale >= 1 && c.rendering.internal_scale <= 8);
    require(c.rendering.msaa == 1 || c.rendering.msaa == 2 || c.rendering.msaa == 4 ||
            c.rendering.msaa == 8 || c.rendering.msaa == 16);
    require(c.audio.volume <= 400);
    // Comparisons with NaN are false, so this range check also rejects a NaN.
    require(c.rendering.sharpen >= 0.0f && c.rendering.sharpen <= 2.0f);
    require(!c.diagnostics.log_file.empty());
    // Both parts are zero or neither is: 0:0 and 16:9 pass, 16:0 fails.
    require((c.widescreen.aspect_x == 0) == (c.widescreen.aspect_y == 0));
    require(c.volumetric_clouds.layers >= 1 && c.volumetric_clouds.layers <= 3);
    require(c.volumetric_clouds.temporal_blend >= 0.0f &&
            c.volumetric_clouds.temporal_blend <= 0.95f);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    for (const auto& warning : c.warnings) require(warning.rfind("line ", 0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    marlix::RuntimeConfig main_file;
    marlix::parse_config_text(main_file, text);
    check_invariants(main_file);

    // A fresh configuration, so values set by the first parser cannot hide what the second one
    // does.
    marlix::RuntimeConfig effect_file;
    marlix::parse_proper_shaders_text(effect_file, text);
    check_invariants(effect_file);
    return 0;
}
