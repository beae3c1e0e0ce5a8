#version 450
// Copies the finished frame to the window, opaque.
layout(set = 0, binding = 0) uniform sampler2D frame;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_colour;

void main() {
    out_colour = vec4(texture(frame, v_uv).rgb, 1.0);
}
