#version 450
// The sky behind the world: a vertical gradient from the zenith colour at the top to the horizon
// colour, reached at `colour1.w` of the height, written premultiplied by the strength so that
// it covers only that share of the pixels it is drawn over.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(push_constant) uniform Push {
    vec4 colour0; // zenith RGB, strength
    vec4 colour1; // horizon RGB, where the horizon colour is reached
} pc;

void main() {
    float t = smoothstep(0.0, pc.colour1.w, v_uv.y);
    o_colour = vec4(mix(pc.colour0.rgb, pc.colour1.rgb, t) * pc.colour0.w, pc.colour0.w);
}
