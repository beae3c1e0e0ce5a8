// A zeroed guest context with neutral prefixes and raw-word access to the vector registers.
#pragma once

#include "runtime/vfpu.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace marlix::test {

// Tests compare these words instead of floats, because NaN never equals itself and -0.0f equals
// 0.0f.
inline u32 bits(float value) {
    return float_bits(value);
}
inline float from_bits(u32 value) {
    return bits_float(value);
}

class VfpuContext : public ::testing::Test {
  protected:
    // The zeroed `context` member is initialised before this body runs, although it is declared
    // further down, so the neutral prefixes are not wiped again.
    VfpuContext() { vfpu_reset_prefixes(context); }

    // `entry` indexes the register file directly; a register number has to go through vfpu_entry
    // first.
    u32 word(u32 entry) const { return float_bits(context.vfpr[entry]); }
    void set_word(u32 entry, u32 value) { context.vfpr[entry] = bits_float(value); }

    // Writes `values` into the lanes of register `number` read with as many lanes.
    void set_vector(u32 number, std::initializer_list<float> values) {
        // The number of values is also the register size and so changes the mapping: 0x40 starts
        // at row 1 with three values but at row 2 with two.
        u32 lane = 0;
        const u32 size = static_cast<u32>(values.size());
        for (float v : values) context.vfpr[vfpu_entry(number, size, lane++)] = v;
    }

    std::vector<u32> vector_words(u32 number, u32 size) const {
        std::vector<u32> out;
        for (u32 i = 0; i < size; ++i) out.push_back(word(vfpu_entry(number, size, i)));
        return out;
    }

    void set_prefixes(u32 s, u32 t, u32 d) {
        context.vfpu_ctrl[vfpu_ctrl_s] = s;
        context.vfpu_ctrl[vfpu_ctrl_t] = t;
        context.vfpu_ctrl[vfpu_ctrl_d] = d;
    }

    // 0xE4 holds 3, 2, 1, 0 in two-bit fields from the top down, so each lane selects itself.
    void expect_prefixes_reset() const {
        EXPECT_EQ(context.vfpu_ctrl[vfpu_ctrl_s], 0xE4u);
        EXPECT_EQ(context.vfpu_ctrl[vfpu_ctrl_t], 0xE4u);
        EXPECT_EQ(context.vfpu_ctrl[vfpu_ctrl_d], 0u);
    }

    AllegrexContext context{};
};

inline std::vector<u32> words_of(std::initializer_list<float> values) {
    std::vector<u32> out;
    for (float v : values) out.push_back(float_bits(v));
    return out;
}

} // namespace marlix::test
