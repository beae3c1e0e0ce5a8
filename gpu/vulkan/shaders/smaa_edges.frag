#version 450
// Morphological anti-aliasing, pass 1 of 3: luma edges. A pixel marks an edge with its left
// (red) or top (green) neighbour when their luma differs by at least the threshold and that
// difference is not dwarfed by a much stronger edge next to it (local contrast adaptation).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_edges;
layout(set = 0, binding = 0) uniform sampler2D u_scene;
layout(push_constant) uniform Push {
    vec4 metrics; // 1 / width, 1 / height, width, height
} pc;

const float threshold = 0.1;
const float local_contrast_adaptation = 2.0;

float luma_at(vec2 offset) {
    return dot(texture(u_scene, v_uv + offset * pc.metrics.xy).rgb, vec3(0.2126, 0.7152, 0.0722));
}

void main() {
    float l = luma_at(vec2(0.0));
    float left = luma_at(vec2(-1.0, 0.0));
    float top = luma_at(vec2(0.0, -1.0));
    vec2 delta = abs(l - vec2(left, top));
    vec2 edges = step(vec2(threshold), delta);
    if (edges.x + edges.y == 0.0) discard; // the pass clears to no edge

    vec2 across = abs(l - vec2(luma_at(vec2(1.0, 0.0)), luma_at(vec2(0.0, 1.0))));
    vec2 max_delta = max(delta, across);
    vec2 beyond = abs(vec2(left, top) - vec2(luma_at(vec2(-2.0, 0.0)), luma_at(vec2(0.0, -2.0))));
    max_delta = max(max_delta, beyond);
    float strongest = max(max_delta.x, max_delta.y);
    edges *= step(vec2(strongest), local_contrast_adaptation * delta);
    o_edges = vec4(edges, 0.0, 0.0);
}
