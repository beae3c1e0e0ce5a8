/*
 * Decodes one guest vertex into a ScreenVertex by one of two routes. The general route reduces
 * registers and matrices to a VertexDrawSetup, which stays constant for the draw, then reads the
 * vertex's attributes and runs the stages in sequence. The short route serves a single fixed
 * layout and takes its texture scale, offset and size straight from the registers. Both check the
 * address range before reading and share view_to_clip for the final position. Texture coordinates
 * pass through the output vertex itself: they are first stored raw there, then rewritten in place,
 * so reading must precede generation.
 */
#include "ge/vertex/vertex_transform.h"

#include "ge/lighting/light_state.h"
#include "ge/vertex/ge_float.h"
#include "ge/vertex/vertex_reader.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The stored position is already in screen space, so w, inv_w and fog are set to 1 and no matrix
// is applied. Format 1 leaves x, y and z as they were on entry, and an unlisted format fails with
// the error set.
bool through_position(Runtime& rt, u32 address, const VertexFormat& f, ScreenVertex& out,
                      std::string& error) {
    const u32 at = address + f.position_offset;
    switch (f.position_format) {
    case 1: break;
    case 2:
        out.x = static_cast<i16>(vertex_load16(rt, at));
        out.y = static_cast<i16>(vertex_load16(rt, at + 2));
        // Depth is unsigned while x and y are signed: a stored 0xFFFF becomes 65535 here but -1 in
        // x. The float format clamps its depth to the same 0 to 65535 range.
        out.z = vertex_load16(rt, at + 4);
        break;
    case 3:
        out.x = vertex_load_float(rt, at);
        out.y = vertex_load_float(rt, at + 4);
        out.z = std::clamp(vertex_load_float(rt, at + 8), 0.0f, 65535.0f);
        break;
    default: error = "invalid GE position type"; return false;
    }
    out.w = 1.0f;
    out.inv_w = 1.0f;
    out.fog = 1.0f;
    return true;
}

void morphed_texcoords(Runtime& rt, u32 address, const VertexFormat& f,
                       const GeTransformState& transform, ScreenVertex& out) {
    // With a single target the coordinates are taken as read, without applying its morph weight.
    // Through mode also reads just the first target, and unscaled.
    if (f.morph_count == 1 || f.through_mode) {
        read_vertex_texcoords(rt, address + f.uv_offset, f.uv_format, f.through_mode, out.u, out.v);
        return;
    }
    float su = 0.0f, sv = 0.0f;
    for (u32 k = 0; k < f.morph_count; ++k) {
        const float weight = ge_matrix_float(transform.morph_weights[k]);
        float u, v;
        // Targets lie one stride apart. With weights 0.25 and 0.75, u values of 0.2 and 0.6 blend
        // to 0.05 + 0.45 = 0.5; the weights are not normalised.
        read_vertex_texcoords(rt, address + k * f.stride + f.uv_offset, f.uv_format, false, u, v);
        su += weight * u;
        sv += weight * v;
    }
    out.u = su;
    out.v = sv;
}

float fog_factor(const u32* regs, float view_z) {
    if (!(regs[0x1F] & 1)) return 1.0f;
    // The result is 1 for no fog. If the two registers decode to 100 and 0.01, a view z of -50
    // gives 0.5 and one of -100 gives 0.
    const float f = (view_z + ge_float(regs[0xCD])) * ge_float(regs[0xCE]);
    // This has to come before the clamp, which would let a NaN through. An infinity of either sign
    // also counts as 1.
    if (!std::isfinite(f)) return 1.0f;
    return std::clamp(f, 0.0f, 1.0f);
}

// Each light takes three consecutive registers, so light 2 starts at 0x63 + 6 = 0x69.
Vec3 light_direction(const u32* regs, u32 light) {
    float l[3] = {ge_float(regs[0x63 + 3 * light]), ge_float(regs[0x64 + 3 * light]),
                  ge_float(regs[0x65 + 3 * light])};
    normalise_or_z(l);
    return {l[0], l[1], l[2]};
}

// Holds references, so the vectors must outlive the generate_texcoords call. Position and normal
// are the morphed and skinned ones, before the world matrix.
struct TexgenInput {
    const Vec3& model_position;
    const Vec3& model_normal;
    const Vec3& world_normal;
};

void generate_texcoords(const VertexDrawSetup& s, const VertexFormat& f, const TexgenInput& in,
                        ScreenVertex& out) {
    if (s.uvgen == 0) {
        if (f.uv_format == 0) return;
        // With u = 0.5, scale 2, offset 0.25 and a width of 256, the result is (1 + 0.25) * 256 =
        // 320 texels.
        out.u = (out.u * s.uv_scale[0] + s.uv_offset[0]) * s.tw;
        out.v = (out.v * s.uv_scale[1] + s.uv_offset[1]) * s.th;
        return;
    }
    if (s.uvgen == 1) {
        Vec3 source{};
        switch (s.projection_mode) {
        case 0: source = in.model_position; break;
        case 1: source = {out.u, out.v, 0.0f}; break;
        case 2: {
            source = in.model_normal;
            const float s2 = dot(source, source);
            // A zero, tiny or non-finite normal cannot be divided by its length. It becomes the
            // zero vector, which leaves just the translation row of the texture matrix.
            if (std::isfinite(s2) && s2 > 1e-30f) {
                const float length = std::sqrt(s2);
                for (float& c : source) c /= length;
            } else {
                source = {0.0f, 0.0f, 0.0f};
            }
            break;
        }
        default: source = in.model_normal; break;
        }
        const Vec3 t = transform_point(s.texgen, source);
        out.u = t[0] * s.tw;
        out.v = t[1] * s.th;
        // Replaces the 1 that view_to_clip stored in q, so that function must run first.
        out.q = t[2];
        return;
    }
    // Maps a cosine from -1..1 onto 0..1 and then to texels: a normal perpendicular to the light
    // gives 0.5, or texel 64 at a width of 128.
    out.u = (dot(in.world_normal, s.env_a) + 1.0f) * 0.5f * s.tw;
    out.v = (dot(in.world_normal, s.env_b) + 1.0f) * 0.5f * s.th;
}

// World position to view space, fog factor and clip coordinates.
void view_to_clip(const u32* regs, const float view[12], const float projection[16], const Vec3& pw,
                  ScreenVertex& out) {
    const Vec3 pv = transform_point(view, pw);
    // Fog depends on view-space z, so it is taken before the projection.
    out.fog = fog_factor(regs, pv[2]);
    out.x = pv[0] * projection[0] + pv[1] * projection[4] + pv[2] * projection[8] + projection[12];
    out.y = pv[0] * projection[1] + pv[1] * projection[5] + pv[2] * projection[9] + projection[13];
    out.z = pv[0] * projection[2] + pv[1] * projection[6] + pv[2] * projection[10] + projection[14];
    out.w = pv[0] * projection[3] + pv[1] * projection[7] + pv[2] * projection[11] + projection[15];
    out.inv_w = 0.0f;
    out.q = 1.0f;
}

} // namespace

// Callers must get true here before using decode_transform_0115, which performs no lighting or
// coordinate generation. Mode 3 is accepted because vertex_draw_setup treats it as 0.
bool plain_0115_draw(const VertexFormat& format, const u32* regs) {
    const u32 uvgen = regs[0xC0] & 3;
    return format.vtype == 0x115 && !(regs[0x17] & 1) && (uvgen == 0 || uvgen == 3);
}

DrawMatrices draw_matrices(const GeTransformState& transform) {
    DrawMatrices m;
    matrix_floats(transform.world, m.world, 12);
    matrix_floats(transform.view, m.view, 12);
    matrix_floats(transform.projection, m.projection, 16);
    return m;
}

bool decode_transform_0115(Runtime& rt, u32 address, const DrawMatrices& m, const u32* regs,
                           ScreenVertex& out, std::string& error) {
    // Two bytes of texture coordinates, two of colour and six of position. The format numbers
    // passed below are the fields of 0x115: 0x115 & 3 = 1, (0x115 >> 2) & 7 = 5 and (0x115 >> 7) &
    // 3 = 2.
    constexpr u32 stride = 10;
    if (!valid_range(rt, address, stride)) {
        error = "GE vertex lies outside guest memory at " + hex32(address);
        return false;
    }
    read_vertex_texcoords(rt, address, 1, false, out.u, out.v);
    out.colour = decode_colour(rt, address + 2, 5);
    const Vec3 p = read_vertex_vec3(rt, address + 4, 2);
    view_to_clip(regs, m.view, m.projection, transform_point(m.world, p), out);
    // The register holds the size as a power of two, width in the low four bits and height from
    // bit 8: an exponent of 8 gives 256.
    const float tw = static_cast<float>(1u << (regs[0xB8] & 15));
    const float th = static_cast<float>(1u << ((regs[0xB8] >> 8) & 15));
    out.u = (out.u * ge_float(regs[0x48]) + ge_float(regs[0x4A])) * tw;
    out.v = (out.v * ge_float(regs[0x49]) + ge_float(regs[0x4B])) * th;
    return true;
}

VertexDrawSetup vertex_draw_setup(const VertexFormat& f, const GeState& state,
                                  const GeTransformState& transform) {
    VertexDrawSetup s;
    // Through mode uses none of these values, so the defaults suffice.
    if (f.through_mode) return s;
    const u32* regs = state.regs;
    s.uvgen = regs[0xC0] & 3;
    if (s.uvgen == 3) s.uvgen = 0;
    s.projection_mode = (regs[0xC0] >> 8) & 3;
    // Environment mapping needs the world normal, which is computed only under this flag, so it
    // turns the lighting path on even when the lighting bit is clear.
    s.lighting = s.uvgen == 2 || (regs[0x17] & 1);
    s.need_normal = s.lighting || (s.uvgen == 1 && s.projection_mode >= 2);
    s.matrices = draw_matrices(transform);
    if (s.lighting) prepare_light_state(s.lights, f.colour_format >= 4, state);
    s.tw = static_cast<float>(1u << (regs[0xB8] & 15));
    s.th = static_cast<float>(1u << ((regs[0xB8] >> 8) & 15));
    s.uv_scale[0] = ge_float(regs[0x48]);
    s.uv_scale[1] = ge_float(regs[0x49]);
    s.uv_offset[0] = ge_float(regs[0x4A]);
    s.uv_offset[1] = ge_float(regs[0x4B]);
    if (s.uvgen == 1) matrix_floats(transform.texgen, s.texgen, 12);
    if (s.uvgen == 2) {
        s.env_a = light_direction(regs, regs[0xC1] & 3);
        s.env_b = light_direction(regs, (regs[0xC1] >> 8) & 3);
    }
    return s;
}

// Rebuilds the whole set-up on each call; for many vertices of one draw, make it once and call
// decode_transform_prepared.
bool decode_transform_vertex(Runtime& rt, u32 address, const VertexFormat& f, const GeState& state,
                             const GeTransformState& transform, ScreenVertex& out,
                             std::string& error) {
    const VertexDrawSetup setup = vertex_draw_setup(f, state, transform);
    return decode_transform_prepared(rt, address, PreparedDraw{f, state, transform, setup}, out,
                                     error);
}

bool decode_transform_prepared(Runtime& rt, u32 address, const PreparedDraw& d, ScreenVertex& out,
                               std::string& error) {
    const VertexFormat& f = d.format;
    const GeTransformState& transform = d.transform;
    const VertexDrawSetup& s = d.setup;
    // The readers do no range check of their own, so this one covers all morph targets before the
    // first read.
    if (!valid_range(rt, address, f.morph_stride)) {
        error = "GE vertex lies outside guest memory at " + hex32(address);
        return false;
    }
    const u32* regs = d.state.regs;
    morphed_texcoords(rt, address, f, transform, out);
    out.colour = read_vertex_colour(rt, address, f, transform, regs[0x55], regs[0x58]);
    if (f.through_mode) return through_position(rt, address, f, out, error);

    Vec3 p = morphed_vec3(rt, address, f.position_offset, f.position_format, f, transform);
    Vec3 n{0.0f, 0.0f, 1.0f};
    // Without a stored normal the +z default stays; morphed_vec3 would return zero instead.
    if (s.need_normal && f.normal_format != 0)
        n = morphed_vec3(rt, address, f.normal_offset, f.normal_format, f, transform);

    // Skinning works in model space and so comes before the world matrix.
    if (f.weight_format != 0) {
        float bone[12];
        blend_bone_matrix(bone, rt, address, f, transform);
        p = transform_point(bone, p);
        if (s.need_normal) n = transform_direction(bone, n);
    }

    const DrawMatrices& m = s.matrices;
    const Vec3 pw = transform_point(m.world, p);
    Vec3 nw{0.0f, 0.0f, 1.0f};
    if (s.lighting) {
        nw = transform_direction(m.world, n);
        if (regs[0x51] & 1)
            for (float& c : nw) c = -c;
        normalise_or_z(nw.data());
        // Lighting gets a copy, so the normal used for environment mapping below keeps its value.
        Vec3 normal = nw;
        out.colour = light_vertex(out.colour, pw.data(), normal.data(), s.lights, false);
    }

    view_to_clip(regs, m.view, m.projection, pw, out);
    generate_texcoords(s, f, TexgenInput{p, n, nw}, out);
    return true;
}

} // namespace marlix
