#version 450
// Volumetric clouds: one view ray per pixel of the cloud history target, marched front to back
// through up to three slabs of world height (z is up), each shaped by layered value noise
// carried by the wind. Light reaching a sample is estimated by a short march toward the sun and
// reddened by the atmosphere along the sun ray. Writes the cloud colour and the transmittance.
// The full-screen triangle's uv is declared so the stages' interfaces match; the march works
// from the pixel's window position.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_clouds;

layout(std140, set = 0, binding = 0) uniform Clouds {
    vec4 right_time;        // right, game time in seconds
    vec4 up_seed;           // up, noise seed
    vec4 forward_opacity;   // forward, opacity
    vec4 position_flags;    // camera, flags (layers, shadow steps << 8, valid bit 16)
    vec4 coverage_speed;    // low, mid, high, wind speed
    vec4 sun_day;           // sun direction, day progression
    vec4 sun_atmosphere;    // sun colour, atmosphere density
    vec4 colour_mist;       // cloud colour, mist
    vec4 unused[5];         // fog and the temporal words, read by no march
    vec4 inv_size_jitter;   // 1 / width, 1 / height of the history target, jitter
    vec4 one_clamp;
} u;

const vec3 bottoms = vec3(500.0, 1500.0, 3500.0);
const vec3 tops = vec3(900.0, 1900.0, 3600.0);

float seed() { return u.up_seed.w; }

float lattice(float n) { return fract(sin(n * 0.0005338494665920734 + seed()) * 1332.033935546875); }

float value_noise(vec3 p) {
    vec3 i = floor(p);
    vec3 f = p - i;
    float n = 1153.0 * i.x + 2381.0 * i.y + i.z;
    float x00 = mix(lattice(n), lattice(n + 1153.0), f.x);
    float x10 = mix(lattice(n + 2381.0), lattice(n + 3534.0), f.x);
    float x01 = mix(lattice(n + 1.0), lattice(n + 1154.0), f.x);
    float x11 = mix(lattice(n + 2382.0), lattice(n + 3535.0), f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z);
}

float value_noise_xy(vec3 p) {
    vec2 i = floor(p.xy);
    vec2 f = p.xy - i;
    float n = 1153.0 * i.x + 2381.0 * i.y + p.z;
    return mix(mix(lattice(n), lattice(n + 1153.0), f.x),
               mix(lattice(n + 2381.0), lattice(n + 3534.0), f.x), f.y);
}

// The shape of one layer at a point: noise scales, wind offsets and profile per slab.
struct Wind {
    vec3 o1, o2, o3, o4;
};

struct Shape {
    float e;  // half width of the density threshold
    float b;  // base density
    float n3;
    float density;
};

float coverage(int layer) { return u.coverage_speed[layer]; }

float threshold_gain(int layer) {
    float c = coverage(layer);
    return layer == 0 ? 0.9 + 0.16 * c : layer == 1 ? 0.85 + 0.78 * c : 1.0 + 0.3 * c;
}

float edge_width(int layer, float h) {
    float c = coverage(layer);
    if (layer == 0) return 0.1 + (900.0 - h) / 250.0 * (0.1 + 0.4 * c);
    if (layer == 1) return (2100.0 - h) / 450.0 * (0.3 + 0.16 * c);
    return 0.2 + (3800.0 - h) * 0.0005357143;
}

float height_profile(int layer, float h) {
    if (layer == 0) return smoothstep(0.0, 650.0, h) * (1.0 - smoothstep(650.0, 900.0, h));
    if (layer == 1) return smoothstep(0.0, 1650.0, h) * (1.0 - smoothstep(1650.0, 2100.0, h));
    return smoothstep(3450.0, 3520.0, h) * (1.0 - smoothstep(3520.0, 3800.0, h));
}

float extinction(int layer, float h) {
    float c = coverage(layer);
    if (layer == 0) return mix(5.0 * c, 0.0, clamp((900.0 - h) / 400.0, 0.0, 1.0));
    if (layer == 1) return mix(0.35 * c, 0.1 * c, clamp((1900.0 - h) / 400.0, 0.0, 1.0));
    return mix(0.25, 0.0, clamp((3600.0 - h) / 100.0, 0.0, 1.0));
}

const float f1[3] = float[](0.0008, 0.0008, 0.00016);
const float f2[3] = float[](0.005, 0.004, 0.0008);
const float f3[3] = float[](0.02, 0.0142857, 0.004);
const float f4[3] = float[](0.04, 0.0285714, 0.006667);
const float f5[3] = float[](0.1, 0.08, 0.02);

vec3 displacement(int layer, float b) {
    if (layer == 0) return vec3(60.0 * cos(1.6 * b), 0.0, -8.0 * b);
    if (layer == 1) return vec3(50.0 * cos(6.0 * b), 0.0, -100.0 * b);
    return vec3(15000.0 * cos(2.5 * b), 0.0, 0.0);
}

// Base density and the third noise: all the light march needs.
Shape base_shape(int layer, vec3 p, Wind w) {
    Shape s;
    float h = p.z;
    s.e = edge_width(layer, h);
    float hp = height_profile(layer, h);
    vec3 q = layer == 0 ? vec3(p.x - 0.5 * h, p.y, h) : vec3(p.x, p.y, 2.0 * h / 3.0);
    float n1 = value_noise((q + w.o1) * f1[layer]);
    float n2 = value_noise((q + w.o2) * f2[layer]);
    s.b = layer == 0 ? n1 * (0.5 * n2 + 0.3) * hp
        : layer == 1 ? n1 * (0.6 * n2 + 0.25) * hp
                     : n1 * (0.3 * n2 + 0.4) * hp;
    s.n3 = value_noise((p + w.o3 + displacement(layer, s.b)) * f3[layer]);
    s.density = 0.0;
    return s;
}

Shape full_shape(int layer, vec3 p, Wind w) {
    Shape s = base_shape(layer, p, w);
    float b = s.b;
    vec3 dv2 = displacement(layer, b);
    dv2.z = layer == 0 ? -8.0 * b - 4.8 * s.n3 : layer == 1 ? -100.0 * b - 25.0 * s.n3 : 0.0;
    float n4 = value_noise((p + w.o4 + dv2 / 3.0) * f4[layer]);
    float n5 = value_noise((p + w.o4 + 8.0 * dv2) * f5[layer]);
    float d = layer == 0 ? (0.3 * s.n3 + 0.2 * n4) * (1.0 + 0.3 * n5)
            : layer == 1 ? (0.5 * s.n3 + 0.25 * n4) * (1.0 + 0.25 * n5)
                         : (0.2 * s.n3 + 0.1 * n4) * (1.0 + 0.3 * n5);
    s.density = layer == 2 ? b * (1.0 + d) : 1.3 * b * (1.0 + d);
    return s;
}

// Optical depth toward the sun from p, for layers 0 and 1.
float light_march(int layer, vec3 p, vec3 sun, float od, float inv_g, Wind w) {
    const float lambda[2] = float[](480.0, 240.0);
    const float kappa[2] = float[](1.0 / 7.2, 1.0 / 12.0);
    const float mu[2] = float[](14.4, 24.0);
    const float q[2] = float[](60.0, 30.0);
    const float r[2] = float[](0.525, 0.5);
    const float delta[2] = float[](0.1, 0.15);
    float ns = float((floatBitsToUint(u.position_flags.w) >> 8) & 0xFFu);
    if (od <= 0.025) return q[layer] * od;
    float steps = max(ns, 1.0);
    float len = lambda[layer] / steps;
    float acc = 0.0;
    vec3 x = p;
    for (int i = 0; i < 8; ++i) {
        if (float(i) >= ns || acc >= kappa[layer] * steps) break;
        if (!(x.z > bottoms[layer] && x.z < tops[layer])) break;
        x += sun * len;
        Shape s = base_shape(layer, x, w);
        float dl = s.b * (1.0 + r[layer] * s.n3);
        float lo = inv_g - s.e - delta[layer];
        acc += extinction(layer, x.z) * clamp((dl - lo) / (inv_g + s.e - lo), 0.0, 1.0);
    }
    return mu[layer] * acc / steps;
}

// Transmittance of sunlight through the atmosphere to the point at distance wd on the ray.
vec3 sun_transmittance(vec3 dir, vec3 sun, float wd) {
    const float planet = 6.371, outer = 6.421;
    vec3 x = (vec3(0.0, 0.0, u.position_flags.z) + dir * wd) * 1e-6 + vec3(0.0, 0.0, planet);
    float b = dot(x, sun);
    float c = dot(x, x) - outer * outer;
    float disc = b * b - c;
    if (disc < 0.0) return vec3(1.0);
    float root = sqrt(disc);
    float far = -b + root;
    if (far < 0.0) return vec3(1.0);
    float near = c > 0.0 ? max(-b - root, 0.0) : 0.0;
    float seg = (far - near) / 3.0;
    float od_r = 0.0, od_m = 0.0;
    for (int i = 0; i < 3; ++i) {
        vec3 m = x + sun * (near + (float(i) + 0.5) * seg);
        float y = max(length(m) - planet, 0.0);
        od_r += (3.0 + u.sun_atmosphere.w) * (exp(-y) - 0.9512292) * 20.504078 * seg;
        od_m += (0.25 + u.colour_mist.w) * (1.0 / (1200.0 * y + 0.5) - 0.04) * 0.5102041 * seg;
    }
    return exp(-(od_r * vec3(0.5041840672492981, 1.0584429502487183, 2.1947875022888184) +
                 100.0 * od_m));
}

struct Light {
    vec3 radiance;
    vec3 ambient;
    float phase;
    vec3 sun;
};

struct LayerResult {
    vec3 colour;
    float transmittance;
    float depth; // weighted depth of what the layer showed
};

LayerResult march(int layer, vec3 origin, vec3 dir, float limit, float wind_time, Light light) {
    const int iterations[3] = int[](64, 64, 32);
    const float max_distance[3] = float[](6000.0, 20000.0, 60000.0);
    const float first_step[3] = float[](80.0, 70.0, 75.0);
    const vec2 anchor[3] = vec2[](vec2(900.0, 500.0), vec2(2100.0, 1500.0), vec2(3800.0, 3500.0));
    const vec3 wind1[3] = vec3[](vec3(1.8, -1.0, 0.0), vec3(1.5, -1.2, 0.0), vec3(1.3, -1.8, 0.0));
    const vec3 wind2[3] = vec3[](vec3(2.0, 0.2, 0.0), vec3(1.9, 0.5, 0.0), vec3(1.6, 0.8, 0.0));
    const vec3 wind3[3] = vec3[](vec3(3.0, 0.0, 0.5), vec3(2.5, 0.0, 0.5), vec3(2.5, 0.2, 0.5));
    const vec3 wind4[3] = vec3[](vec3(3.5, 0.0, -0.1), vec3(3.0, 0.1, -0.1), vec3(3.0, 0.1, -0.1));
    const float k_od[3] = float[](2.5, 6.0, 2.5);
    const float a_step[3] = float[](80.0, 70.0, 75.0);
    const float b_step[3] = float[](75.0, 58.0, 70.0);
    const float f_step[3] = float[](8.0, 8.0, 500.0);
    const float r_step[3] = float[](6000.0, 20000.0, 2000000.0);
    const float j_step[3] = float[](5.0, 12.0, 5.0);

    LayerResult none = LayerResult(vec3(0.0), 1.0, 0.0);
    if (abs(dir.z) < 1e-6) return none;
    float bottom = bottoms[layer], top = tops[layer];
    float t0 = (clamp(origin.z, bottom + 0.001, top - 0.001) - origin.z) / dir.z;
    if (!(t0 >= 0.0 && t0 < limit)) return none;

    float k = -wind_time;
    Wind w = Wind(wind1[layer] * k, wind2[layer] * k, wind3[layer] * k, wind4[layer] * k);
    float g = threshold_gain(layer) *
              mix(0.45 * value_noise(vec3(anchor[layer], wind_time * 0.0005)) + 0.65, 1.0,
                  coverage(layer));
    float inv_g = 1.0 / g;

    vec3 p = origin + dir * t0;
    float t = t0, T = 1.0, tau = 0.0, energy = 0.0, wd = t0;
    float d_prev = 0.0, sigma_prev = 0.0, last_step = first_step[layer];
    float t_passed = -1.0; // t of the last sample inside the cloud, none yet
    bool bounded = layer > 0;
    for (int i = 0; i < iterations[layer]; ++i) {
        float h = p.z;
        if (T <= 0.0 || h > top || h < bottom || t >= max_distance[layer]) break;
        if (bounded && t - last_step >= limit) break;
        Shape s = full_shape(layer, p, w);
        float centre = inv_g - s.e;
        if (s.density > centre) {
            float sigma = extinction(layer, h) * clamp((s.density - centre) / (2.0 * s.e), 0.0, 1.0);
            float od = (sigma + sigma_prev) * k_od[layer];
            if (bounded && t >= limit)
                od *= t_passed < 0.0 ? 0.0 : (limit - t_passed) / last_step;
            t_passed = t;
            sigma_prev = sigma;
            if (od > 0.0) wd = wd * (1.0 - T) + t * T;
            tau += od;
            T = (exp(-tau) - 0.2) * 1.25;
            if (tau < 2.3) {
                float l = layer == 2 ? 0.0 : light_march(layer, p, light.sun, od, inv_g, w);
                energy += od * exp(-(l + tau));
            }
        }
        float c = clamp((2.0 * s.density - d_prev) / (0.85 * centre), 0.0, 1.0);
        float step = (a_step[layer] - b_step[layer] * c) *
                         (f_step[layer] -
                          (f_step[layer] - 1.0) * clamp((r_step[layer] - t) / r_step[layer], 0.0, 1.0)) +
                     j_step[layer] * value_noise_xy(p);
        d_prev = s.density;
        p += dir * step;
        t += step;
        last_step = step;
    }
    if (T >= 1.0) return LayerResult(vec3(0.0), 1.0, wd);
    energy = clamp(energy, 0.0, 1.0);
    T = clamp(T, 0.0, 1.0);
    vec3 sun_light = light.radiance * energy * light.phase / 600.0;
    if (layer < 2) sun_light *= sun_transmittance(dir, light.sun, wd);
    return LayerResult(sun_light + light.ambient * u.colour_mist.rgb * (1.0 - T), T, wd);
}

void main() {
    uint flags = floatBitsToUint(u.position_flags.w);
    if ((flags & 0x10000u) == 0u) {
        o_clouds = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = (floor(gl_FragCoord.xy) + 0.5) * u.inv_size_jitter.xy;
    float x = 2.0 * uv.x - 1.0, y = 1.0 - 2.0 * uv.y;
    vec3 dir = normalize(u.forward_opacity.xyz + u.right_time.xyz * x + u.up_seed.xyz * y);
    vec3 camera = u.position_flags.xyz;
    float wind_time = 1000.0 + u.right_time.w * u.coverage_speed.w * 0.01;

    float dp = u.sun_day.w;
    Light light;
    light.sun = normalize(u.sun_day.xyz);
    float f = dp < -0.2 ? smoothstep(0.1, 0.3, -dp) : smoothstep(-0.2, -0.1, dp);
    light.radiance = vec3(685.0, 657.6, 650.065) * u.sun_atmosphere.rgb * f;
    light.ambient = vec3(0.2 + 0.2 * smoothstep(-0.03, 0.05, dp));
    light.phase = 1.0 + 1.6 * exp(20.0 * (dot(light.sun, dir) - 1.0));

    uint layers = flags & 0xFFu;
    LayerResult l1 = march(0, camera, dir, 100000.0, wind_time, light);
    float depth = l1.transmittance >= 1.0
                      ? 100000.0
                      : 100000.0 * l1.transmittance + l1.depth * (1.0 - l1.transmittance);
    LayerResult l2 = LayerResult(vec3(0.0), 1.0, 0.0);
    if (layers == 3u && l1.transmittance > 0.01) {
        l2 = march(1, camera, dir, depth, wind_time, light);
        depth = depth * l2.transmittance + l2.depth * (1.0 - l2.transmittance);
    }
    LayerResult l3 = LayerResult(vec3(0.0), 1.0, 0.0);
    if (layers >= 2u && l1.transmittance * l2.transmittance > 0.01)
        l3 = march(2, camera, dir, depth, wind_time, light);

    vec3 rgb = l1.colour + l1.transmittance * l2.colour +
               l1.transmittance * l2.transmittance * l3.colour;
    float T = l1.transmittance * l2.transmittance * l3.transmittance;
    bool broken = any(isnan(rgb)) || isnan(T);
    o_clouds = broken ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(clamp(rgb, 0.0, 20.0), clamp(T, 0.0, 1.0));
}
