#version 450
// Morphological anti-aliasing, pass 3 of 3: neighbourhood blending. Each pixel reads the
// weights of its own top and left edges and of its right and bottom neighbours' edges, and
// blends toward the neighbour of the stronger direction with one bilinear fetch per side.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 0, binding = 0) uniform sampler2D u_scene;
layout(set = 0, binding = 1) uniform sampler2D u_weights;
layout(push_constant) uniform Push {
    vec4 metrics; // 1 / width, 1 / height, width, height
} pc;

void main() {
    vec2 rt = pc.metrics.xy;
    vec4 a;
    a.x = texture(u_weights, v_uv + vec2(rt.x, 0.0)).a; // right neighbour's left edge
    a.y = texture(u_weights, v_uv + vec2(0.0, rt.y)).g; // bottom neighbour's top edge
    a.wz = texture(u_weights, v_uv).rb;                 // own top and left edges
    if (dot(a, vec4(1.0)) < 1e-5) {
        o_colour = texture(u_scene, v_uv);
        return;
    }
    bool horizontal = max(a.x, a.z) > max(a.y, a.w);
    vec4 offset = horizontal ? vec4(a.x, 0.0, a.z, 0.0) : vec4(0.0, a.y, 0.0, a.w);
    vec2 weight = horizontal ? a.xz : a.yw;
    weight /= dot(weight, vec2(1.0));
    vec4 coords = offset * vec4(rt, -rt) + v_uv.xyxy;
    o_colour = weight.x * texture(u_scene, coords.xy) + weight.y * texture(u_scene, coords.zw);
}
