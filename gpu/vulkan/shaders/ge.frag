#version 450
// The GE fragment stage's interface: the texture at set 0 binding 0 and the framebuffer format
// word of the push block. It writes the clamped vertex colour; texturing, fog, the alpha test
// and the format quantisation come with the GE pipelines.
layout(push_constant) uniform ScreenPush {
    vec2 scale;
    uint fb_format;
} push;

layout(set = 0, binding = 0) uniform sampler2D ge_texture;

layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec3 v_uvq;
layout(location = 2) in float v_fog;
layout(location = 3) flat in uvec4 v_words;

layout(location = 0) out vec4 out_colour;

void main() {
    out_colour = clamp(v_colour, 0.0, 1.0);
}
