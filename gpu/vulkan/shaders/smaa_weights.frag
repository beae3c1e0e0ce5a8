#version 450
// Morphological anti-aliasing, pass 2 of 3: blending weights. From each edge pixel the edge
// line is followed both ways (two pixels per bilinear fetch of the edges, the search texture
// turning the fetched pair into the exact end); the distances to the two ends and the crossing
// edges there index the precomputed area texture, which gives the coverage of the pixel by the
// line that the stair-step stands for. Corners are rounded off slightly. Orthogonal patterns
// only: the diagonal search is left out.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_weights;
layout(set = 0, binding = 0) uniform sampler2D u_edges;  // linear
layout(set = 0, binding = 1) uniform sampler2D u_area;   // point
layout(set = 0, binding = 2) uniform sampler2D u_search; // point
layout(push_constant) uniform Push {
    vec4 metrics; // 1 / width, 1 / height, width, height
} pc;

const float max_search_steps = 16.0;
const float area_max_distance = 16.0;
const vec2 area_pixel = 1.0 / vec2(160.0, 560.0);
const vec2 search_size = vec2(66.0, 33.0);
const vec2 search_packed = vec2(64.0, 16.0);
const float corner_rounding = 0.25;

// How far past the last fetched pair the line really ends, from the pair's bilinear value.
float search_length(vec2 e, float offset) {
    vec2 scale = search_size * vec2(0.5, -1.0) + vec2(-1.0, 1.0);
    vec2 bias = search_size * vec2(offset, 1.0) + vec2(0.5, -0.5);
    return textureLod(u_search, (scale * e + bias) / search_packed, 0.0).r;
}

float search_left(vec2 uv, float end) {
    vec2 e = vec2(0.0, 1.0);
    while (uv.x > end && e.g > 0.8281 && e.r == 0.0) {
        e = textureLod(u_edges, uv, 0.0).rg;
        uv -= vec2(2.0 * pc.metrics.x, 0.0);
    }
    float offset = -(255.0 / 127.0) * search_length(e, 0.0) + 3.25;
    return pc.metrics.x * offset + uv.x;
}

float search_right(vec2 uv, float end) {
    vec2 e = vec2(0.0, 1.0);
    while (uv.x < end && e.g > 0.8281 && e.r == 0.0) {
        e = textureLod(u_edges, uv, 0.0).rg;
        uv += vec2(2.0 * pc.metrics.x, 0.0);
    }
    float offset = -(255.0 / 127.0) * search_length(e, 0.5) + 3.25;
    return -pc.metrics.x * offset + uv.x;
}

float search_up(vec2 uv, float end) {
    vec2 e = vec2(1.0, 0.0);
    while (uv.y > end && e.r > 0.8281 && e.g == 0.0) {
        e = textureLod(u_edges, uv, 0.0).rg;
        uv -= vec2(0.0, 2.0 * pc.metrics.y);
    }
    float offset = -(255.0 / 127.0) * search_length(e.gr, 0.0) + 3.25;
    return pc.metrics.y * offset + uv.y;
}

float search_down(vec2 uv, float end) {
    vec2 e = vec2(1.0, 0.0);
    while (uv.y < end && e.r > 0.8281 && e.g == 0.0) {
        e = textureLod(u_edges, uv, 0.0).rg;
        uv += vec2(0.0, 2.0 * pc.metrics.y);
    }
    float offset = -(255.0 / 127.0) * search_length(e.gr, 0.5) + 3.25;
    return -pc.metrics.y * offset + uv.y;
}

// Coverage for the distances (square-rooted) to both ends and the crossing edges there, from
// the first of the area texture's seven sub-tables: the one sample position of the 1x mode.
vec2 area(vec2 dist, float e1, float e2) {
    vec2 uv = area_max_distance * round(4.0 * vec2(e1, e2)) + dist;
    uv = area_pixel * uv + 0.5 * area_pixel;
    return textureLod(u_area, uv, 0.0).rg;
}

vec2 edge_at(vec2 uv, ivec2 offset) { return textureLod(u_edges, uv + vec2(offset) * pc.metrics.xy, 0.0).rg; }

void round_horizontal_corners(inout vec2 weights, vec4 uv, vec2 d) {
    vec2 left_right = step(d.xy, d.yx);
    vec2 rounding = (1.0 - corner_rounding) * left_right / (left_right.x + left_right.y);
    vec2 factor = vec2(1.0);
    factor.x -= rounding.x * edge_at(uv.xy, ivec2(0, 1)).r;
    factor.x -= rounding.y * edge_at(uv.zw, ivec2(1, 1)).r;
    factor.y -= rounding.x * edge_at(uv.xy, ivec2(0, -2)).r;
    factor.y -= rounding.y * edge_at(uv.zw, ivec2(1, -2)).r;
    weights *= clamp(factor, 0.0, 1.0);
}

void round_vertical_corners(inout vec2 weights, vec4 uv, vec2 d) {
    vec2 left_right = step(d.xy, d.yx);
    vec2 rounding = (1.0 - corner_rounding) * left_right / (left_right.x + left_right.y);
    vec2 factor = vec2(1.0);
    factor.x -= rounding.x * edge_at(uv.xy, ivec2(1, 0)).g;
    factor.x -= rounding.y * edge_at(uv.zw, ivec2(1, 1)).g;
    factor.y -= rounding.x * edge_at(uv.xy, ivec2(-2, 0)).g;
    factor.y -= rounding.y * edge_at(uv.zw, ivec2(-2, 1)).g;
    weights *= clamp(factor, 0.0, 1.0);
}

void main() {
    vec2 rt = pc.metrics.xy;
    vec2 pixel = v_uv * pc.metrics.zw;
    vec4 offset0 = v_uv.xyxy + rt.xyxy * vec4(-0.25, -0.125, 1.25, -0.125);
    vec4 offset1 = v_uv.xyxy + rt.xyxy * vec4(-0.125, -0.25, -0.125, 1.25);
    vec4 ends = vec4(offset0.xz, offset1.yw) + vec4(-2.0, 2.0, -2.0, 2.0) * rt.xxyy * max_search_steps;

    vec4 weights = vec4(0.0);
    vec2 e = texture(u_edges, v_uv).rg;
    if (e.g > 0.0) { // an edge on top: follow it left and right
        vec3 coords;
        coords.x = search_left(offset0.xy, ends.x);
        coords.y = offset1.y;
        float e1 = textureLod(u_edges, coords.xy, 0.0).r;
        coords.z = search_right(offset0.zw, ends.y);
        vec2 d = abs(round(pc.metrics.zz * vec2(coords.x, coords.z) - pixel.xx));
        float e2 = edge_at(coords.zy, ivec2(1, 0)).r;
        weights.rg = area(sqrt(d), e1, e2);
        coords.y = v_uv.y;
        round_horizontal_corners(weights.rg, coords.xyzy, d);
    }
    if (e.r > 0.0) { // an edge on the left: follow it up and down
        vec3 coords;
        coords.y = search_up(offset1.xy, ends.z);
        coords.x = offset0.x;
        float e1 = textureLod(u_edges, coords.xy, 0.0).g;
        coords.z = search_down(offset1.zw, ends.w);
        vec2 d = abs(round(pc.metrics.ww * vec2(coords.y, coords.z) - pixel.yy));
        float e2 = edge_at(coords.xz, ivec2(0, 1)).g;
        weights.ba = area(sqrt(d), e1, e2);
        coords.x = v_uv.x;
        round_vertical_corners(weights.ba, coords.xyxz, d);
    }
    o_weights = weights;
}
