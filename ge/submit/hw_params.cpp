// The per-draw parameter block of a hardware-transform draw and the constant-normal prelight.
#include "ge/submit/hw_vertex.h"
#include "ge/submit/submit_switches.h"
#include "ge/vertex/ge_float.h"
#include "ge/vertex/vertex_reader.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

float dot3(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Adds factor * light (rgb) to `scale` when the vertex colour is the source, else factor *
// light * material to `offset`.
void add_term(bool from_vertex, float factor, const float light[4], const float material[4],
              float scale[4], float offset[4]) {
    // Only red, green and blue are lit; alpha is settled by the ambient step in
    // prelight_constant_normal.
    for (int c = 0; c < 3; ++c) {
        if (from_vertex)
            scale[c] += factor * light[c];
        else
            offset[c] += factor * light[c] * material[c];
    }
}

// Folds one directional light into scale and offset, so that colour * scale + offset yields its
// share for whatever colour a vertex has. This works because the normal and the light vector are
// the same for the whole draw.
void add_directional_light(const GeLightState& s, const GeLight& light, const float n[3],
                           float scale[4], float offset[4]) {
    const u32 sources = s.material_sources;
    const float power = s.specular_power;
    add_term(sources & 1, 1.0f, light.ambient, s.material_ambient, scale, offset);
    float d = dot3(n, light.position);
    // In this mode the specular power shapes the diffuse factor. A power of zero or less sets d to
    // 1 even for a normal facing away from the light.
    if (light.components == 2) {
        if (power <= 0.0f)
            d = 1.0f;
        else if (d > 0.0f)
            d = std::pow(d, power);
    }
    if (d > 0.0f) add_term(sources & 2, d, light.diffuse, s.material_diffuse, scale, offset);
    // The negated comparison also leaves on NaN. A d of exactly 0 adds no diffuse light but may
    // still add a highlight.
    if (light.components != 1 || !(d >= 0.0f)) return;
    // Adding (0, 0, 1) to the light vector gives a half vector for a fixed viewing direction, so
    // no vertex position is needed.
    float h[3] = {light.position[0], light.position[1], light.position[2] + 1.0f};
    normalise_or_z(h);
    float g = 1.0f;
    if (power > 0.0f) {
        const float nh = dot3(n, h);
        // Leaving here also keeps a negative base out of pow, which would return NaN for a
        // fractional power.
        if (!(nh > 0.0f)) return;
        g = std::pow(nh, power);
    }
    add_term(sources & 4, g, light.specular, s.material_specular, scale, offset);
}

} // namespace

// Fills the matrices, viewport, texture mapping, fog and culling fields from the current state.
// The primitive type, prelight fields and vertex counts are not written and keep what `out` held
// before.
void build_hw_draw_params(HwDrawParams& out, const GeState& state,
                          const GeTransformState& transform, bool world_space, bool generated_uv) {
    const u32* regs = state.regs;
    float world[12], view[12], world4[16], view4[16], projection[16], view_world[16];
    matrix_floats(transform.world, world, 12);
    matrix_floats(transform.view, view, 12);
    matrix_floats(transform.projection, projection, 16);
    // Vertices lit on the CPU leave decode_hw_vertex already multiplied by the world matrix, so
    // using it here again would transform them twice.
    if (world_space) {
        static constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        std::copy(identity, identity + 12, world);
    }
    matrix4x3_to_4x4(world4, world);
    matrix4x3_to_4x4(view4, view);
    multiply_matrix4x4(view_world, view4, world4);
    multiply_matrix4x4(out.clip_matrix, projection, view_world);
    // Element 2 of each column together forms row 2 of the column-major matrix.
    for (int col = 0; col < 4; ++col) out.eye_z_row[col] = view_world[col * 4 + 2];
    for (int k = 0; k < 6; ++k) out.viewport[k] = ge_float(regs[0x42 + k]);
    // The low 16 bits count sixteenths: 0x8000 gives 2048.0.
    out.screen_offset[0] = static_cast<float>(regs[0x4C] & 0xFFFF) / 16.0f;
    out.screen_offset[1] = static_cast<float>(regs[0x4D] & 0xFFFF) / 16.0f;
    for (int k = 0; k < 2; ++k) {
        // Generated coordinates are used as they come, so the scale and offset registers are
        // replaced by 1 and 0.
        out.texture_scale[k] = generated_uv ? 1.0f : ge_float(regs[0x48 + k]);
        out.texture_offset[k] = generated_uv ? 0.0f : ge_float(regs[0x4A + k]);
    }
    out.fog_range[0] = ge_float(regs[0xCD]);
    out.fog_range[1] = ge_float(regs[0xCE]);
    out.depth_clip = regs[0x1C] & 1;
    out.gpu_cull = submit_switches().hw_cull && (regs[0x1D] & 1) ? 1 : 0;
    out.cull_direction = regs[0x9B] & 1;
}

// Reduces the lighting of a draw with a single normal to one scale and one offset, normalising
// `normal` in place. It returns false if an enabled light is not directional, because its effect
// varies with vertex position; scale and offset are then incomplete and must not be used.
bool prelight_constant_normal(const GeLightState& s, float normal[3], float scale[4],
                              float offset[4]) {
    if (!s.enabled) {
        std::fill(scale, scale + 4, 1.0f);
        std::fill(offset, offset + 4, 0.0f);
        return true;
    }
    std::fill(scale, scale + 4, 0.0f);
    std::copy(s.material_emissive, s.material_emissive + 3, offset);
    offset[3] = 0.0f;
    for (const GeLight& light : s.lights)
        if (light.enabled && light.kind != light_directional) return false;
    normalise_or_z(normal);
    if (s.material_sources & 1) {
        for (int c = 0; c < 3; ++c) scale[c] += s.global_ambient[c];
        // The lights add nothing to alpha, so this is its final scale, with offset[3] left at 0.
        // In the other branch scale[3] stays 0 and the offset alone gives alpha.
        scale[3] = s.global_ambient[3];
    } else {
        for (int c = 0; c < 3; ++c) offset[c] += s.global_ambient[c] * s.material_ambient[c];
        offset[3] = s.material_ambient[3] * s.global_ambient[3];
    }
    for (const GeLight& light : s.lights)
        if (light.enabled) add_directional_light(s, light, normal, scale, offset);
    return true;
}

} // namespace marlix
