#version 450
// The colour grade and its companions: the VHS wiggle and smear, contrast-adaptive sharpening,
// plain sharpening, saturation, contrast, brightness and tint, and a two-hash dither.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 0, binding = 0) uniform sampler2D u_scene;
// Fifteen packed floats; no vector members, whose alignment would open gaps.
layout(push_constant) uniform Push {
    float saturation;
    float contrast;
    float brightness;
    float tint_r;
    float tint_g;
    float tint_b;
    float sharpen;
    float inv_width;
    float inv_height;
    float dither;
    float cas;
    float vhs_wiggle;
    float vhs_smear;
    float vhs_on;
    float time;
} pc;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

float hash(vec2 v) {
    vec3 p3 = fract(v.xyx * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

vec2 texel() { return vec2(pc.inv_width, pc.inv_height); }
vec3 at(vec2 uv, vec2 offset) { return texture(u_scene, uv + offset * texel()).rgb; }

vec3 contrast_adaptive_sharpen(vec2 uv) {
    vec3 c = at(uv, vec2(0.0));
    vec3 n = at(uv, vec2(0.0, -1.0)), s = at(uv, vec2(0.0, 1.0));
    vec3 w = at(uv, vec2(-1.0, 0.0)), e = at(uv, vec2(1.0, 0.0));
    vec3 nw = at(uv, vec2(-1.0, -1.0)), ne = at(uv, vec2(1.0, -1.0));
    vec3 sw = at(uv, vec2(-1.0, 1.0)), se = at(uv, vec2(1.0, 1.0));
    vec3 cross_min = min(c, min(min(n, s), min(w, e)));
    vec3 cross_max = max(c, max(max(n, s), max(w, e)));
    vec3 mn = cross_min + min(cross_min, min(min(nw, ne), min(sw, se)));
    vec3 mx = cross_max + max(cross_max, max(max(nw, ne), max(sw, se)));
    vec3 amplitude = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3(0.0001)), 0.0, 1.0));
    vec3 wt = amplitude * (-1.0 / mix(8.0, 5.0, pc.cas));
    return clamp((wt * (n + s + w + e) + c) / (1.0 + 4.0 * wt), 0.0, 1.0);
}

void main() {
    bool vhs = pc.vhs_on > 0.5;
    vec2 uv = v_uv;
    if (vhs) {
        float row = floor(uv.y / pc.inv_height);
        uv.x += (sin(uv.y * 40.0 + 2.0 * pc.time) * 0.5 + hash(vec2(row, floor(12.0 * pc.time))) -
                 0.5) *
                pc.vhs_wiggle * 0.1;
    }

    vec3 colour = pc.cas > 0.0 ? contrast_adaptive_sharpen(uv) : texture(u_scene, uv).rgb;

    if (vhs && pc.vhs_smear > 0.0) {
        vec3 smear = vec3(0.0);
        for (int i = -4; i <= 4; ++i)
            smear += texture(u_scene, uv + vec2(2.0 * float(i) * pc.inv_width * pc.vhs_smear, 0.0)).rgb;
        smear /= 9.0;
        colour = luma(texture(u_scene, uv).rgb) + (smear - luma(smear));
    }

    if (pc.sharpen > 0.0) {
        vec3 blur = 0.25 * (at(v_uv, vec2(0.0, -1.0)) + at(v_uv, vec2(0.0, 1.0)) +
                            at(v_uv, vec2(-1.0, 0.0)) + at(v_uv, vec2(1.0, 0.0)));
        colour += (colour - blur) * pc.sharpen;
    }

    colour = (colour + pc.brightness - 0.5) * pc.contrast + 0.5;
    colour = mix(vec3(luma(colour)), colour, pc.saturation);
    colour *= vec3(pc.tint_r, pc.tint_g, pc.tint_b);

    if (pc.dither > 0.0) {
        vec2 pixel = gl_FragCoord.xy;
        colour += (hash(pixel) + hash(pixel + 17.0) - 1.0) * pc.dither / 255.0;
    }
    o_colour = vec4(clamp(colour, 0.0, 1.0), 1.0);
}
