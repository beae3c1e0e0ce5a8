// A finished replacement or upscaled copy of a cached texture, as the texture pack hands it back,
// and where the back end takes such results from. The pack lives in a layer above this one, so
// start-up names the function that takes its results; until then there are none.
#pragma once

#include "runtime/types.h"

#include <vector>

namespace marlix {

struct ReplacementResult {
    u64 tag = 0;         // the texture key the texels were submitted under
    u64 source_hash = 0; // content hash of the submitted texels
    u32 source_width = 0, source_height = 0;
    u32 width = 0, height = 0; // of rgba
    u8 scale = 0;              // rgba against the source: 0 same size, 1 = 2x, 2 = 4x, 3 = 8x
    std::vector<u8> rgba;
};

// Moves one finished result into `out` and returns true, or returns false when none is ready.
using ReplacementResultSource = bool (*)(ReplacementResult& out);
void set_replacement_result_source(ReplacementResultSource source);
bool take_replacement_result(ReplacementResult& out);

} // namespace marlix
