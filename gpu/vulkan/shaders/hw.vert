#version 450
#extension GL_GOOGLE_include_directive : require
// Hardware-transform GE vertices in model space, transformed by rows 0-3 of the block.
#include "hw_block.glsl"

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
layout(location = 3) flat out uvec4 v_words;

void main() {
    vec4 p = vec4(position.xyz, 1.0);
    vec4 clip = vec4(dot(block.row[0], p), dot(block.row[1], p), dot(block.row[2], p),
                     dot(block.row[3], p));
    if (abs(clip.w) < 1e-12) clip.w = 1.0;
    if (floatBitsToUint(block.row[7].y) == 0u) clip.z = clamp(clip.z, 0.0, clip.w);
    gl_Position = clip;
    v_uvq = vec3(uv * block.row[5].xy + block.row[5].zw, 1.0);
    v_fog = clamp((dot(block.row[4], p) + block.row[6].x) * block.row[6].y, 0.0, 1.0);
    vec4 c = vec4(colour) / 255.0;
    if (floatBitsToUint(block.row[7].z) != 0u)
        c = floor(clamp(c * block.row[8] + block.row[9], 0.0, 1.0) * 255.0) / 255.0;
    v_colour = c;
    v_words = uvec4(state_word, shading_word, env_colour, fog_word);
}
