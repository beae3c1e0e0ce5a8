#version 450
// The GE's colour pipeline for one fragment: the texture function over the vertex colour,
// detail noise on opaque texels, fog, the alpha test, and the quantisation of the result to the
// framebuffer's pixel format. The four flat words carry the draw state per vertex.
layout(push_constant) uniform ScreenPush {
    vec2 scale;
    uint fb_format;
} push;

layout(set = 0, binding = 0) uniform sampler2D ge_texture;

layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec3 v_uvq;
layout(location = 2) in float v_fog;
layout(location = 3) flat in uvec4 v_words; // state, shading, environment colour, fog

layout(location = 0) out vec4 out_colour;

vec3 rgb_of(uint word) {
    return vec3(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu) / 255.0;
}

float lattice_hash(vec2 p) {
    vec3 p3 = fract(p.xyx * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

float value_noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 t = f * f * (3.0 - 2.0 * f);
    float a = lattice_hash(i);
    float b = lattice_hash(i + vec2(1.0, 0.0));
    float c = lattice_hash(i + vec2(0.0, 1.0));
    float d = lattice_hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}

// Fine noise on textures seen close up, fading in as a texel covers more screen pixels.
vec3 detail(vec3 texel, vec2 uv) {
    float d = 1.0 / max(max(length(dFdx(uv)), length(dFdy(uv))), 0.0001);
    float fade = smoothstep(1.5, 5.0, d);
    if (fade <= 0.0) return texel;
    float sum = 0.0;
    for (int o = 0; o < 3; ++o) {
        float f = float(2 << o);
        sum += (value_noise(uv * f + 17.3 * float(o)) - 0.5) * smoothstep(2.5, 6.0, d / f);
    }
    float n = sum / 3.0 * 2.0 * fade;
    return texel * (1.0 + 0.55 * n);
}

vec4 texture_function(vec4 c, vec4 t, uint shading, vec3 env) {
    bool alpha = (shading & 0x100u) != 0u;
    float modulated = alpha ? c.a * t.a : c.a;
    vec4 r = c;
    switch (shading & 7u) {
    case 0u: r = vec4(c.rgb * t.rgb, modulated); break;
    case 1u: r = vec4(mix(c.rgb, t.rgb, alpha ? t.a : 1.0), c.a); break;
    case 2u: r = vec4(mix(c.rgb, env, t.rgb), modulated); break;
    case 3u: r = alpha ? t : vec4(t.rgb, c.a); break;
    case 4u: r = vec4(clamp(c.rgb + t.rgb, 0.0, 1.0), modulated); break;
    default: break;
    }
    if ((shading & 0x10000u) != 0u) r.rgb = clamp(2.0 * r.rgb, 0.0, 1.0);
    return r;
}

bool alpha_test_passes(float alpha, uint state) {
    uint a8 = uint(floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5));
    uint mask = state >> 24;
    uint a = a8 & mask;
    uint ref = ((state >> 16) & 0xFFu) & mask;
    switch ((state >> 8) & 7u) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return a == ref;
    case 3u: return a != ref;
    case 4u: return a < ref;
    case 5u: return a <= ref;
    case 6u: return a > ref;
    default: return a >= ref;
    }
}

vec4 quantise(vec4 c, uint format) {
    switch (format & 3u) {
    case 0u: return vec4(floor(c.rgb * vec3(31.0, 63.0, 31.0) + 0.5) / vec3(31.0, 63.0, 31.0), 1.0);
    case 1u: return vec4(floor(c.rgb * 31.0 + 0.5) / 31.0, c.a >= 0.5 ? 1.0 : 0.0);
    case 2u: return floor(c * 15.0 + 0.5) / 15.0;
    default: return c;
    }
}

void main() {
    vec4 c = clamp(v_colour, 0.0, 1.0);
    uint state = v_words.x;
    uint shading = v_words.y;
    uint fog = v_words.w;
    if ((shading >> 24) != 0u) {
        float q = abs(v_uvq.z) < 1e-20 ? 1.0 : v_uvq.z;
        vec2 uv = v_uvq.xy / q;
        vec2 size = vec2(textureSize(ge_texture, 0)) / float(1u << ((shading >> 12) & 3u));
        vec4 t = texture(ge_texture, uv / size);
        if ((shading & 0x4000u) != 0u && t.a > 0.99) t.rgb = detail(t.rgb, uv);
        c = texture_function(c, t, shading, rgb_of(v_words.z));
    }
    if ((fog >> 24) != 0u) c.rgb = mix(rgb_of(fog), c.rgb, clamp(v_fog, 0.0, 1.0));
    if ((state & 0xFFu) != 0u && !alpha_test_passes(c.a, state)) discard;
    out_colour = quantise(clamp(c, 0.0, 1.0), push.fb_format);
}
