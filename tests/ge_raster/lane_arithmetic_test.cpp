// The identities the eight-pixel walk's short forms rest on, checked over their whole domains:
// a colour channel rounded half up by one add and a truncation, and modulate's quotient by 255
// taken from a multiply's high half.
#include "ge/raster/raster_state.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(LaneArithmetic, AddingTheFloatBelowOneHalfRoundsEveryChannelValueHalfUp) {
    // Every float from 0 to 255, as the walk clamps them.
    u64 wrong = 0;
    float first_wrong = -1.0f;
    for (u32 bits = 0; bits <= 0x437F0000u; ++bits) {
        float v;
        std::memcpy(&v, &bits, 4);
        const int whole = static_cast<int>(v);
        const int half_up = whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0);
        if (static_cast<int>(v + 0x1.fffffep-2f) != half_up) {
            if (wrong++ == 0) first_wrong = v;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;
    // Adding one half itself would not do: just below one half it rounds up.
    EXPECT_EQ(static_cast<int>(0x1.fffffep-2f + 0.5f), 1);
}

TEST(LaneArithmetic, ModulateQuotientFromAMultiplyMatchesRoundedDivisionForEveryProduct) {
    for (u32 c = 0; c < 256; ++c) {
        for (u32 t = 0; t < 256; ++t) {
            const u32 y = c * t + 127;
            ASSERT_EQ(((y * 0x8081u) >> 16) >> 7, rounded_div255(c * t)) << c << " x " << t;
        }
    }
}

} // namespace
} // namespace marlix
