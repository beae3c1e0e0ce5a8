#version 450
// The glow of bright areas: a wide 5 x 5 Gaussian of the parts of the scene above the threshold,
// slightly warm. The host adds the result to the read-back frame.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 0, binding = 0) uniform sampler2D u_scene;
layout(push_constant) uniform Push {
    vec2 texel;
    float threshold;
    float intensity;
} pc;

const float weights[5] = float[](0.06136, 0.24477, 0.38774, 0.24477, 0.06136);

void main() {
    vec3 sum = vec3(0.0);
    float knee = max(1.0 - pc.threshold, 0.0001);
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec3 c = texture(u_scene, v_uv + vec2(i, j) * pc.texel * 3.0).rgb;
            float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
            float bright = clamp(max(luma - pc.threshold, 0.0) / knee, 0.0, 1.0);
            sum += c * bright * weights[i + 2] * weights[j + 2];
        }
    }
    o_colour = vec4(sum * pc.intensity * vec3(1.0, 0.93, 0.97), 1.0);
}
