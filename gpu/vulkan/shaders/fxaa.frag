#version 450
// Edge-directed anti-aliasing: on a luma edge, the centre is blended toward its neighbours
// across the edge and its four-neighbour box, the more so the closer it lies to the end of a
// short run of edge.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 0, binding = 0) uniform sampler2D u_scene;
layout(push_constant) uniform Push {
    vec2 texel;
} pc;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 at(vec2 offset) { return texture(u_scene, v_uv + offset * pc.texel).rgb; }

void main() {
    vec3 c = at(vec2(0.0));
    vec3 n = at(vec2(0.0, -1.0)), s = at(vec2(0.0, 1.0));
    vec3 w = at(vec2(-1.0, 0.0)), e = at(vec2(1.0, 0.0));
    float lc = luma(c), ln = luma(n), ls = luma(s), lw = luma(w), le = luma(e);
    float lnw = luma(at(vec2(-1.0, -1.0))), lne = luma(at(vec2(1.0, -1.0)));
    float lsw = luma(at(vec2(-1.0, 1.0))), lse = luma(at(vec2(1.0, 1.0)));

    float hi = max(lc, max(max(ln, ls), max(lw, le)));
    float lo = min(lc, min(min(ln, ls), min(lw, le)));
    float range = hi - lo;
    if (range < max(0.0312, 0.125 * hi)) {
        o_colour = vec4(c, 1.0);
        return;
    }

    float along_x = 2.0 * abs(lnw + lne - 2.0 * ln) + abs(lw + le - 2.0 * lc) +
                    abs(lsw + lse - 2.0 * ls);
    float along_y = 2.0 * abs(lnw + lsw - 2.0 * lw) + abs(ln + ls - 2.0 * lc) +
                    abs(lne + lse - 2.0 * le);
    bool horizontal = along_x >= along_y;
    vec2 dir = horizontal ? vec2(pc.texel.x, 0.0) : vec2(0.0, pc.texel.y);
    vec3 across0 = horizontal ? n : w;
    vec3 across1 = horizontal ? s : e;
    float la0 = horizontal ? ln : lw;
    float la1 = horizontal ? ls : le;

    float g0 = abs(la0 - lc), g1 = abs(la1 - lc);
    float g = g0 >= g1 ? g0 : g1;
    float reference = 0.5 * (lc + (g0 >= g1 ? la0 : la1));

    float positive = 6.0, negative = 6.0;
    bool positive_open = true, negative_open = true;
    for (int i = 1; i <= 6; ++i) {
        if (positive_open &&
            abs(luma(texture(u_scene, v_uv + float(i) * dir).rgb) - reference) > 0.25 * g) {
            positive = float(i);
            positive_open = false;
        }
        if (negative_open &&
            abs(luma(texture(u_scene, v_uv - float(i) * dir).rgb) - reference) > 0.25 * g) {
            negative = float(i);
            negative_open = false;
        }
    }
    float f = min(positive, negative) / max(positive + negative, 1.0);

    vec3 edge = 0.5 * (across0 + across1);
    vec3 box = 0.25 * (n + s + w + e);
    float weight = clamp(clamp(2.0 * range, 0.0, 0.75) * mix(0.4, 1.0, 2.0 * f), 0.0, 0.85);
    o_colour = vec4(mix(c, mix(edge, box, 0.5), weight), 1.0);
}
