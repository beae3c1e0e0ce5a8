/*
 * Converts lighting registers to floats, then sums emissive, global ambient and the enabled lights
 * into one packed colour per vertex. The preparation step replaces unusable powers and spot limits
 * with 0, while bad positions are caught per vertex in light_factor. Sums stay unclamped floats
 * until to_byte, so a bright light can exceed 1 without wrapping a channel.
 */
#include "ge/lighting/light_state.h"

#include "ge/vertex/ge_float.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

void colour_rgb(u32 word, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>((word >> (8 * c)) & 0xFF) / 255.0f;
}

void colour_rgba(u32 word, float alpha, float out[4]) {
    colour_rgb(word, out);
    out[3] = alpha;
}

void float_vec3(const u32* regs, u32 first, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = ge_float(regs[first + c]);
}

float dot3(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool is_spot(u32 kind) {
    return kind >= 2;
}

void prepare_light(GeLight& light, const u32* regs, int k) {
    // The reset comes first so that a disabled light, or a field its kind does not use, holds
    // zeros instead of the previous draw's values.
    light = GeLight{};
    light.enabled = regs[0x18 + k] & 1;
    if (!light.enabled) return;
    const u32 type = regs[0x5F + k];
    light.components = type & 3;
    light.kind = (type >> 8) & 3;
    float_vec3(regs, 0x63 + 3 * k, light.position);
    // A directional light's position is itself the direction towards the light. It is normalised
    // here once, and light_factor copies it as L without reading the attenuation.
    if (light.kind == light_directional) {
        normalise_or_z(light.position);
    } else {
        float_vec3(regs, 0x7B + 3 * k, light.attenuation);
    }
    if (is_spot(light.kind)) {
        float_vec3(regs, 0x6F + 3 * k, light.spot_direction);
        normalise_or_z(light.spot_direction);
        const float limit = ge_float(regs[0x8B + k]);
        light.spot_limit = std::isfinite(limit) ? limit : 0.0f;
        const float exponent = ge_float(regs[0x87 + k]);
        light.spot_exponent = std::isfinite(exponent) && exponent >= 0.0f ? exponent : 0.0f;
    }
    colour_rgba(regs[0x8F + 3 * k], 1.0f, light.ambient);
    colour_rgba(regs[0x90 + 3 * k], 1.0f, light.diffuse);
    colour_rgba(regs[0x91 + 3 * k], 1.0f, light.specular);
}

// Distance attenuation and, for spots, the cone factor; `to_light` receives L.
float light_factor(const GeLight& light, const float vertex[3], float to_light[3]) {
    if (light.kind == light_directional) {
        std::copy_n(light.position, 3, to_light);
        return 1.0f;
    }
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = light.position[c] - vertex[c];
    const float s2 = dot3(d, d);
    const bool finite = std::isfinite(s2);
    // A vertex on top of the light, or an overflowing distance, has no usable direction, so L
    // falls back to +z.
    if (finite && s2 > 1e-30f) {
        const float length = std::sqrt(s2);
        for (int c = 0; c < 3; ++c) to_light[c] = d[c] / length;
    } else {
        to_light[0] = 0.0f, to_light[1] = 0.0f, to_light[2] = 1.0f;
    }
    const float dist = finite && s2 > 0.0f ? std::sqrt(s2) : 0.0f;
    // Constant, linear and quadratic terms: (1, 0, 0.25) at distance 2 sums to 2 and gives 0.5. A
    // sum of 0.5 would give 2 and is clamped to 1; a zero, negative or NaN sum gives 0.
    const float sum =
        light.attenuation[0] + light.attenuation[1] * dist + light.attenuation[2] * dist * dist;
    float att = sum > 0.0f ? 1.0f / sum : 0.0f;
    att = std::clamp(att, 0.0f, 1.0f);
    if (!is_spot(light.kind)) return att;

    // Cosine between L and the stored spot direction with no sign flip, so a spot direction
    // parallel to the vertex-to-light vector gives 1.
    float s = dot3(to_light, light.spot_direction);
    if (!std::isfinite(s)) s = 0.0f;
    float spot = 0.0f;
    // A cosine equal to the limit still counts as inside the cone. With exponent 0 the whole cone
    // is fully lit, even where s is negative; otherwise s must be positive, since pow of a
    // negative base with a fractional exponent is NaN.
    if (!(s < light.spot_limit) && !std::isnan(light.spot_limit)) {
        if (light.spot_exponent <= 0.0f)
            spot = 1.0f;
        else if (s > 0.0f)
            spot = std::pow(s, light.spot_exponent);
    }
    return att * spot;
}

struct Sources {
    const float* ambient;
    const float* diffuse;
    const float* specular;
};

void add_scaled(float acc[3], float factor, const float source[3], const float light[3]) {
    for (int c = 0; c < 3; ++c) acc[c] += factor * source[c] * light[c];
}

void add_light(float acc[3], const GeLight& light, const Sources& src, const float vertex[3],
               const float normal[3], float power) {
    float to_light[3];
    const float att = light_factor(light, vertex, to_light);
    add_scaled(acc, att, src.ambient, light.ambient);

    const float n_dot_l = dot3(to_light, normal);
    float f = n_dot_l;
    // With power 0 the diffuse factor is 1 whatever the angle, even for a surface facing away.
    // With a positive power a cosine of 0.5 and power 2 give 0.25, and a negative cosine stays
    // negative and adds nothing.
    if (light.components == 2) {
        if (power <= 0.0f)
            f = 1.0f;
        else if (n_dot_l > 0.0f)
            f = std::pow(n_dot_l, power);
    }
    if (f > 0.0f) add_scaled(acc, att * f, src.diffuse, light.diffuse);
    // A factor of exactly 0 adds no diffuse but still reaches the specular term; a negative or NaN
    // factor stops here.
    if (!(f >= 0.0f) || light.components != 1) return;

    float g = 1.0f;
    if (power > 0.0f) {
        // The half vector is L plus the view direction (0, 0, 1). For L = (0, 0, -1) the sum is
        // zero and normalise_or_z turns it into +z.
        float half[3] = {to_light[0], to_light[1], to_light[2] + 1.0f};
        normalise_or_z(half);
        const float h = dot3(half, normal);
        if (!(h > 0.0f)) return;
        g = std::pow(h, power);
        if (!(g > 0.0f)) return;
    }
    add_scaled(acc, att * g, src.specular, light.specular);
}

u32 to_byte(float channel) {
    const float scaled = std::round(channel * 255.0f);
    // The negated test also sends NaN to 0, so the cast below sees just values in range. A channel
    // of 0.5 scales to 127.5 and rounds to 128.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255u : static_cast<u32>(scaled);
}

} // namespace

void normalise_or_z(float v[3]) {
    const float s2 = dot3(v, v);
    if (!std::isfinite(s2) || s2 <= 1e-30f) {
        v[0] = 0.0f, v[1] = 0.0f, v[2] = 1.0f;
        return;
    }
    const float length = std::sqrt(s2);
    for (int c = 0; c < 3; ++c) v[c] /= length;
}

void prepare_light_state(GeLightState& out, bool has_colour, const GeState& state) {
    const u32* regs = state.regs;
    out = GeLightState{};
    out.enabled = regs[0x17] & 1;
    if (!out.enabled) return;
    // Without a vertex colour the source bits are ignored and all three terms come from the
    // material registers.
    out.material_sources = has_colour ? regs[0x53] & 7 : 0;
    out.material_alpha = static_cast<float>(regs[0x58] & 0xFF) / 255.0f;
    colour_rgba(regs[0x55], out.material_alpha, out.material_ambient);
    colour_rgba(regs[0x56], out.material_alpha, out.material_diffuse);
    colour_rgba(regs[0x57], out.material_alpha, out.material_specular);
    colour_rgb(regs[0x54], out.material_emissive);
    colour_rgba(regs[0x5C], static_cast<float>(regs[0x5D] & 0xFF) / 255.0f, out.global_ambient);
    const float power = ge_float(regs[0x5B]);
    out.specular_power = std::isfinite(power) && power >= 0.0f ? power : 0.0f;
    for (int k = 0; k < 4; ++k) prepare_light(out.lights[k], regs, k);
}

u32 light_vertex(u32 colour, const float position[3], float normal[3], const GeLightState& state,
                 bool normal_is_unit) {
    if (!state.enabled) return colour;
    float vertex_colour[4];
    for (int c = 0; c < 4; ++c)
        vertex_colour[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
    const u32 sources = state.material_sources;
    const float* ambient = sources & 1 ? vertex_colour : state.material_ambient;
    const Sources src{ambient, sources & 2 ? vertex_colour : state.material_diffuse,
                      sources & 4 ? vertex_colour : state.material_specular};

    float acc[3];
    for (int c = 0; c < 3; ++c)
        acc[c] = state.material_emissive[c] + ambient[c] * state.global_ambient[c];
    // Alpha comes from the ambient source and the global ambient alone; lights change just red,
    // green and blue.
    const float alpha = ambient[3] * state.global_ambient[3];

    if (!normal_is_unit) normalise_or_z(normal);
    for (const GeLight& light : state.lights)
        if (light.enabled) add_light(acc, light, src, position, normal, state.specular_power);

    return to_byte(acc[0]) | to_byte(acc[1]) << 8 | to_byte(acc[2]) << 16 | to_byte(alpha) << 24;
}

} // namespace marlix
