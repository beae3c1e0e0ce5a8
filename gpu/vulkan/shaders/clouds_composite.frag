#version 450
// Lays the newest cloud history over the scene: the history is smaller than the target, so it
// is read with four point taps mixed bilinearly, and written premultiplied: the cloud colour
// scaled by opacity and brightness, the alpha the share of the scene the clouds hide.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 0, binding = 0) uniform sampler2D u_history;
layout(std140, set = 0, binding = 2) uniform Composite {
    vec4 words[15];
} u;

float word(int i) { return u.words[i / 4][i % 4]; }

void main() {
    vec2 texel = vec2(word(52), word(53));
    vec2 uv = gl_FragCoord.xy / vec2(word(58), word(59));
    vec2 p = uv / texel - 0.5;
    vec2 base = floor(p) + 0.5;
    vec2 f = fract(p);
    vec4 h00 = textureLod(u_history, base * texel, 0.0);
    vec4 h10 = textureLod(u_history, (base + vec2(1.0, 0.0)) * texel, 0.0);
    vec4 h01 = textureLod(u_history, (base + vec2(0.0, 1.0)) * texel, 0.0);
    vec4 h11 = textureLod(u_history, (base + vec2(1.0, 1.0)) * texel, 0.0);
    vec4 h = mix(mix(h00, h10, f.x), mix(h01, h11, f.x), f.y);
    float opacity = word(11);
    o_colour = vec4(h.rgb * opacity * word(36), clamp((1.0 - h.a) * opacity, 0.0, 1.0));
}
