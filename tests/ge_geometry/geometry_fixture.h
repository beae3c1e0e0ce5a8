// A runtime with an empty register file and identity matrices, and small writers for vertex
// bytes and GE float registers.
#pragma once

#include "ge/ge_state.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace marlix::test {

inline constexpr u32 vertex_base = 0x08100000;
inline constexpr u32 index_base = 0x08200000;

// The command word whose 24-bit float operand is `value` (low mantissa bits dropped).
inline u32 float_reg(float value) {
    return std::bit_cast<u32>(value) >> 8;
}

inline u32 float_bits(float value) {
    return std::bit_cast<u32>(value);
}

struct GeometryFixture {
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    GeState state{};

    GeometryFixture() { reset_ge_matrices(state.transform); }

    void put8(u32 address, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) store8(*rt, address++, b);
    }
    void put16(u32 address, std::initializer_list<u16> values) {
        for (u16 v : values) store16(*rt, address, v), address += 2;
    }
    void put32(u32 address, std::initializer_list<u32> values) {
        for (u32 v : values) store32(*rt, address, v), address += 4;
    }
    void putf(u32 address, std::initializer_list<float> values) {
        for (float v : values) store32(*rt, address, float_bits(v)), address += 4;
    }
    void set_float(u32 reg, float value) { state.regs[reg] = float_reg(value); }
    // A 4x3 matrix given as its twelve floats.
    static void set_matrix(u32* out, std::initializer_list<float> values) {
        for (float v : values) *out++ = float_bits(v);
    }
};

} // namespace marlix::test
