#version 450
#extension GL_GOOGLE_include_directive : require
// Raw 10-byte GE vertices of type 0x0115: 8-bit u, v, a 5551 colour and 16-bit x, y, z. The
// draw's four words come from row 10 of the block.
#include "hw_block.glsl"

layout(location = 0) in uvec2 packed_uv;
layout(location = 1) in uint packed_colour;
layout(location = 2) in ivec2 packed_xy;
layout(location = 3) in int packed_z;

layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec3 v_uvq;
layout(location = 2) out float v_fog;
layout(location = 3) flat out uvec4 v_words;

float channel5(uint c) {
    return float((c << 3) | (c >> 2)) / 255.0;
}

void main() {
    vec4 p = vec4(vec3(packed_xy, packed_z) / 32768.0, 1.0);
    vec4 clip = vec4(dot(block.row[0], p), dot(block.row[1], p), dot(block.row[2], p),
                     dot(block.row[3], p));
    if (abs(clip.w) < 1e-12) clip.w = 1.0;
    if (floatBitsToUint(block.row[7].y) == 0u) clip.z = clamp(clip.z, 0.0, clip.w);
    gl_Position = clip;
    v_uvq = vec3(vec2(packed_uv) / 128.0 * block.row[5].xy + block.row[5].zw, 1.0);
    v_fog = clamp((dot(block.row[4], p) + block.row[6].x) * block.row[6].y, 0.0, 1.0);
    vec4 c = vec4(channel5(packed_colour & 31u), channel5((packed_colour >> 5) & 31u),
                  channel5((packed_colour >> 10) & 31u), (packed_colour & 0x8000u) != 0u ? 1.0 : 0.0);
    if (floatBitsToUint(block.row[7].z) != 0u)
        c = floor(clamp(c * block.row[8] + block.row[9], 0.0, 1.0) * 255.0) / 255.0;
    v_colour = c;
    v_words = floatBitsToUint(block.row[10]);
}
