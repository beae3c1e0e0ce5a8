#version 450
// Screen-space GE vertices: x, y in GE frame pixels, z in 0..65535, w the clip w. x, y and z
// arrive already divided by w, so they are multiplied back to keep perspective-correct
// interpolation.
layout(push_constant) uniform ScreenPush {
    vec2 scale;       // 2 / frame width, 2 / frame height
    uint fb_format;   // read by the fragment shader
} push;

layout(location = 0) in vec4 position;
layout(location = 1) in uvec4 colour;
layout(location = 2) in vec2 uv;
layout(location = 3) in uint state_word;
layout(location = 4) in uint shading_word;
layout(location = 5) in uint env_colour;
layout(location = 6) in float fog_factor;
layout(location = 7) in uint fog_word;
layout(location = 8) in float tex_q;

layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec3 v_uvq;
layout(location = 2) out float v_fog;
layout(location = 3) flat out uvec4 v_words; // state, shading, environment colour, fog

void main() {
    float w = abs(position.w) < 1e-12 ? 1.0 : position.w;
    gl_Position = vec4((position.x * push.scale.x - 1.0) * w, (position.y * push.scale.y - 1.0) * w,
                       clamp(position.z / 65535.0, 0.0, 1.0) * w, w);
    v_colour = vec4(colour) / 255.0;
    v_uvq = vec3(uv, tex_q);
    v_fog = fog_factor;
    v_words = uvec4(state_word, shading_word, env_colour, fog_word);
}
