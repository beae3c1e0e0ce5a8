/*
 * Fetches vertex components from guest memory, converts them to floats and packed 8-bit colours,
 * and blends morph targets and bone matrices. The vertex_load functions read host RAM directly
 * when the whole access fits and otherwise go through the general accessors; the component readers
 * are built on them. The format codes and offsets come from VertexFormat, the morph weights and
 * bone matrices from GeTransformState as raw float bits.
 */
#include "ge/vertex/vertex_reader.h"

#include "ge/vertex/ge_float.h"
#include "runtime/memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace marlix {

namespace {

constexpr u32 guest_mask = 0x1FFFFFFF;

// The highest offset at which an access of this size may start, which keeps a multi-byte read from
// running past the end of RAM.
template <typename T> u32 ram_last(const Runtime& rt) {
    if constexpr (sizeof(T) == 1) return rt.ram_last_byte;
    if constexpr (sizeof(T) == 2) return rt.ram_last_half;
    return rt.ram_last_word;
}

// The host byte of an access wholly inside RAM, else null (EDRAM and outside take the accessor).
template <typename T> const u8* ram_fit(Runtime& rt, u32 address) {
    // The mask drops the top three address bits, so addresses that differ only there reach the
    // same byte. An address below ram_start wraps to a huge unsigned offset, which lets the single
    // comparison reject both sides.
    const u32 offset = (address & guest_mask) - ram_start;
    return offset <= ram_last<T>(rt) ? rt.ram_base + offset : nullptr;
}

template <typename T> T host_le(const u8* p) {
    T value;
    // memcpy allows any alignment, which a cast pointer would not; the bytes are taken in host
    // order.
    std::memcpy(&value, p, sizeof(T));
    return value;
}

float weight_value(Runtime& rt, u32 address, u32 format) {
    switch (format) {
    // Integer weights are unsigned and may exceed one: byte 128 is 1.0 and 255 is about 1.99.
    case 1: return vertex_load8(rt, address) * (1.0f / 128.0f);
    case 2: return vertex_load16(rt, address) * (1.0f / 32768.0f);
    case 3: return vertex_load_float(rt, address);
    default: return 0.0f;
    }
}

u32 expand5(u32 x) {
    // Repeating the top bits in the low ones spreads the range over 0 to 255: 31 becomes 255 and
    // 16 becomes 132. A plain shift would stop at 248.
    return (x << 3) | (x >> 2);
}

u32 colour_channel_sum(float sum) {
    // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
    // The conversion below truncates, so 254.9 gives 254.
    if (!(sum > 0.0f)) return 0;
    return sum >= 255.0f ? 255u : static_cast<u32>(sum);
}

} // namespace

u8 vertex_load8(Runtime& rt, u32 address) {
    if (const u8* p = ram_fit<u8>(rt, address)) return *p;
    return load8(rt, address);
}

u16 vertex_load16(Runtime& rt, u32 address) {
    if (const u8* p = ram_fit<u16>(rt, address)) return host_le<u16>(p);
    return load16(rt, address);
}

u32 vertex_load32(Runtime& rt, u32 address) {
    if (const u8* p = ram_fit<u32>(rt, address)) return host_le<u32>(p);
    return load32(rt, address);
}

float vertex_load_float(Runtime& rt, u32 address) {
    return std::bit_cast<float>(vertex_load32(rt, address));
}

u32 read_vertex_index(const IndexReader& reader, u32 i) {
    switch (reader.index_format) {
    case 1:
        if (reader.view) return reader.view[i];
        return vertex_load8(*reader.runtime, reader.address + i);
    case 2:
        // The index is widened before scaling so that the offset into the view cannot wrap at 32
        // bits.
        if (reader.view) return host_le<u16>(reader.view + 2 * static_cast<u64>(i));
        return vertex_load16(*reader.runtime, reader.address + 2 * i);
    case 3:
        if (reader.view) return host_le<u32>(reader.view + 4 * static_cast<u64>(i));
        return vertex_load32(*reader.runtime, reader.address + 4 * i);
    default: return i;
    }
}

void read_vertex_texcoords(Runtime& rt, u32 address, u32 uv_format, bool raw, float& u, float& v) {
    switch (uv_format) {
    case 1: {
        // Raw keeps the stored integer, while the scaled form maps byte 128 to 1.0. Float
        // coordinates ignore the flag.
        const float scale = raw ? 1.0f : 1.0f / 128.0f;
        u = vertex_load8(rt, address) * scale;
        v = vertex_load8(rt, address + 1) * scale;
        return;
    }
    case 2: {
        const float scale = raw ? 1.0f : 1.0f / 32768.0f;
        u = vertex_load16(rt, address) * scale;
        v = vertex_load16(rt, address + 2) * scale;
        return;
    }
    case 3:
        u = vertex_load_float(rt, address);
        v = vertex_load_float(rt, address + 4);
        return;
    default: u = 0.0f, v = 0.0f;
    }
}

Vec3 read_vertex_vec3(Runtime& rt, u32 address, u32 format) {
    Vec3 out{0.0f, 0.0f, 0.0f};
    for (u32 c = 0; c < 3; ++c) {
        switch (format) {
        // The signed cast makes byte 0x80 read as -1.0; without it the value would be +1.0.
        case 1: out[c] = static_cast<i8>(vertex_load8(rt, address + c)) * (1.0f / 128.0f); break;
        case 2:
            out[c] = static_cast<i16>(vertex_load16(rt, address + 2 * c)) * (1.0f / 32768.0f);
            break;
        case 3: out[c] = vertex_load_float(rt, address + 4 * c); break;
        default: break;
        }
    }
    return out;
}

Vec3 morphed_vec3(Runtime& rt, u32 address, u32 offset, u32 format, const VertexFormat& f,
                  const GeTransformState& transform) {
    if (format == 0) return {0.0f, 0.0f, 0.0f};
    // A single copy is returned unweighted, whatever the first morph weight holds.
    if (f.morph_count == 1) return read_vertex_vec3(rt, address + offset, format);
    Vec3 sum{0.0f, 0.0f, 0.0f};
    for (u32 k = 0; k < f.morph_count; ++k) {
        const float weight = ge_matrix_float(transform.morph_weights[k]);
        // Copy k starts k strides into the vertex. The weights are used as they are, with no
        // division by their sum.
        const Vec3 target = read_vertex_vec3(rt, address + k * f.stride + offset, format);
        for (int c = 0; c < 3; ++c) sum[c] += weight * target[c];
    }
    return sum;
}

u32 decode_colour(Runtime& rt, u32 address, u32 colour_format) {
    switch (colour_format) {
    case 4: {
        const u32 c = vertex_load16(rt, address);
        // The 16 bits hold 5, 6 and 5 bits of colour and no alpha, so the result is opaque.
        // Six-bit green is widened the same way as the others: 63 becomes 255.
        const u32 g = (c >> 5) & 0x3F;
        return expand5(c & 0x1F) | ((g << 2) | (g >> 4)) << 8 | expand5((c >> 11) & 0x1F) << 16 |
               0xFF000000u;
    }
    case 5: {
        const u32 c = vertex_load16(rt, address);
        // The top bit alone decides alpha, fully on or off: 0x801F becomes 0xFF0000FF.
        return expand5(c & 0x1F) | expand5((c >> 5) & 0x1F) << 8 | expand5((c >> 10) & 0x1F) << 16 |
               (c & 0x8000 ? 0xFF000000u : 0u);
    }
    case 6: {
        const u32 c = vertex_load16(rt, address);
        u32 out = 0;
        // Multiplying by 17 copies a 4-bit value into both halves of the byte: 8 becomes 136 and
        // 15 becomes 255.
        for (u32 k = 0; k < 4; ++k) out |= ((c >> (4 * k)) & 0xF) * 17 << (8 * k);
        return out;
    }
    case 7: return vertex_load32(rt, address);
    default: return 0xFFFFFFFF;
    }
}

u32 read_vertex_colour(Runtime& rt, u32 vertex_address, const VertexFormat& format,
                       const GeTransformState& transform, u32 material_ambient_word,
                       u32 material_alpha_word) {
    // Formats below 4 store no colour, so the material supplies it, with its alpha in the top byte
    // over the ambient RGB.
    if (format.colour_format < 4)
        return (material_alpha_word << 24) | (material_ambient_word & 0xFFFFFF);
    if (format.morph_count == 1)
        return decode_colour(rt, vertex_address + format.colour_offset, format.colour_format);
    // Channels are summed as floats and clamped only at the end, so weights outside 0 to 1 can
    // balance out: 200 at 1.5 plus 100 at -0.5 gives 250.
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (u32 k = 0; k < format.morph_count; ++k) {
        const float weight = ge_matrix_float(transform.morph_weights[k]);
        const u32 colour = decode_colour(
            rt, vertex_address + k * format.stride + format.colour_offset, format.colour_format);
        for (u32 c = 0; c < 4; ++c)
            sum[c] += weight * static_cast<float>((colour >> (8 * c)) & 0xFF);
    }
    u32 out = 0;
    for (u32 c = 0; c < 4; ++c) out |= colour_channel_sum(sum[c]) << (8 * c);
    return out;
}

void blend_bone_matrix(float out[12], Runtime& rt, u32 vertex_address, const VertexFormat& format,
                       const GeTransformState& transform) {
    std::fill_n(out, 12, 0.0f);
    if (format.weight_format == 0) {
        // Unskinned vertices get the identity: ones on the diagonal of the 3x3 part and a zero
        // translation in elements 9 to 11.
        out[0] = out[4] = out[8] = 1.0f;
        return;
    }
    const u32 size = weight_size_table[format.weight_format];
    for (u32 i = 0; i < format.weight_count; ++i) {
        const float weight = weight_value(rt, vertex_address + format.weight_offset + i * size,
                                          format.weight_format);
        // Besides saving work, the skip keeps infinities or NaNs in an unused bone out of the sum,
        // since zero times either is NaN. If all weights are zero, the matrix stays zero.
        if (weight == 0.0f) continue;
        for (u32 e = 0; e < 12; ++e) out[e] += weight * ge_matrix_float(transform.bone[12 * i + e]);
    }
}

// The matrix is stored by columns of three: elements 0 to 8 are the images of the x, y and z axes,
// and 9 to 11 the translation.
Vec3 transform_point(const float m[12], const Vec3& p) {
    return {p[0] * m[0] + p[1] * m[3] + p[2] * m[6] + m[9],
            p[0] * m[1] + p[1] * m[4] + p[2] * m[7] + m[10],
            p[0] * m[2] + p[1] * m[5] + p[2] * m[8] + m[11]};
}

// Leaves out the translation, which must not move a direction. The result is not normalised, so
// any scale in the matrix changes its length.
Vec3 transform_direction(const float m[12], const Vec3& d) {
    return {d[0] * m[0] + d[1] * m[3] + d[2] * m[6], d[0] * m[1] + d[1] * m[4] + d[2] * m[7],
            d[0] * m[2] + d[1] * m[5] + d[2] * m[8]};
}

void matrix_floats(const u32* bits, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = ge_matrix_float(bits[i]);
}

} // namespace marlix
