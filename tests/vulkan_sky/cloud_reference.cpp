/*
 * Computes one pixel of the cloud layer on the CPU. A view ray is built from the block, moved to
 * the slab between heights 500 and 900 and marched in steps that shorten near dense cloud; at
 * dense samples a coarser march toward the sun estimates the shadowing. The gathered energy is
 * then tinted by the sunlight left after the air and mixed with ambient light. The noise is
 * sensitive to float rounding, so rearranging the arithmetic can change results.
 */
#include "tests/vulkan_sky/cloud_reference.h"

#include <algorithm>
#include <cmath>

namespace marlix::test {
namespace {

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
V3 operator*(V3 a, V3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
float dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 normalize(V3 a) {
    return a * (1.0f / std::sqrt(dot(a, a)));
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
float mix(float a, float b, float t) {
    return a + (b - a) * t;
}
float fract(float v) {
    return v - std::floor(v);
}
float smoothstep(float e0, float e1, float v) {
    const float t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Reference {
    const CloudBlock& b;
    float w(unsigned i) const { return b.words[i]; }
    V3 v(unsigned i) const { return {w(i), w(i + 1), w(i + 2)}; }

    // Turns a lattice number into a repeatable value from 0 to 1. The large factor magnifies tiny
    // differences in the sine, so a change of precision shows in the result.
    float hash(float n) const {
        return fract(std::sin(n * 0.0005338494665920734f + w(7)) * 1332.033935546875f);
    }
    // Trilinear blend of the hashes at the eight corners of the unit cell round p. Neighbours lie
    // 1153 apart in x, 2381 in y and 1 in z, so corner (1, 1, 0) is n + 3534.
    float vn(V3 p) const {
        const float i = std::floor(p.x), j = std::floor(p.y), k = std::floor(p.z);
        const float fx = p.x - i, fy = p.y - j, fz = p.z - k;
        const float n = 1153 * i + 2381 * j + k;
        float c[2][2][2];
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) c[dz][dy][dx] = hash(n + 1153 * dx + 2381 * dy + dz);
        const float z0 = mix(mix(c[0][0][0], c[0][0][1], fx), mix(c[0][1][0], c[0][1][1], fx), fy);
        const float z1 = mix(mix(c[1][0][0], c[1][0][1], fx), mix(c[1][1][0], c[1][1][1], fx), fy);
        return mix(z0, z1, fz);
    }
    // Bilinear in x and y only; z is not floored but shifts the hash input directly, so even a
    // small change in z gives different noise.
    float vn2(V3 p) const {
        const float i = std::floor(p.x), j = std::floor(p.y);
        const float n = 1153 * i + 2381 * j + p.z;
        return mix(mix(hash(n), hash(n + 1153), p.x - i),
                   mix(hash(n + 2381), hash(n + 3534), p.x - i), p.y - j);
    }
};

// Layer 1 of the table (the slab 500 .. 900), the one a layer count of 1 marches.
struct Layer1 {
    const Reference& r;
    V3 o1, o2, o3, o4;
    float cl;

    struct Sample {
        float e, b, n3, d;
    };
    // n1 and n2 give the base b under a height profile that peaks at 650 and reaches 0 at 900; b
    // then displaces the lookup of n3. Without full, d stays 0 and the two finer lookups are
    // saved; the sun march works from b and n3 alone.
    Sample shape(V3 p, bool full) const {
        const float h = p.z;
        Sample s;
        // e is 0.1 at the top and widens downward: with cl = 0.5, height 500 gives 0.1 + 1.6 x 0.3
        // = 0.58.
        s.e = 0.1f + (900 - h) / 250 * (0.1f + 0.4f * cl);
        const float hp = smoothstep(0, 650, h) * (1 - smoothstep(650, 900, h));
        const V3 q = {p.x - 0.5f * h, p.y, h};
        const float n1 = r.vn((q + o1) * 0.0008f);
        const float n2 = r.vn((q + o2) * 0.005f);
        s.b = n1 * (0.5f * n2 + 0.3f) * hp;
        const V3 dv = {60 * std::cos(1.6f * s.b), 0, -8 * s.b};
        s.n3 = r.vn((p + o3 + dv) * 0.02f);
        s.d = 0;
        if (!full) return s;
        const V3 dv2 = {dv.x, 0, -8 * s.b - 4.8f * s.n3};
        const float n4 = r.vn((p + o4 + dv2 * (1.0f / 3)) * 0.04f);
        const float n5 = r.vn((p + o4 + dv2 * 8) * 0.1f);
        const float detail = (0.3f * s.n3 + 0.2f * n4) * (1 + 0.3f * n5);
        s.d = 1.3f * s.b * (1 + detail);
        return s;
    }
    float m(float h) const { return mix(5 * cl, 0, clamp01((900 - h) / 400)); }
};

// Fraction of sunlight per channel that reaches the point at distance wd along the ray. Lengths
// are scaled by 1e-6, with the ground at radius 6.371 and the top of the air at 6.421; the path
// between is sampled at three midpoints. A sun ray that misses the air, or has it behind, keeps
// full light.
V3 sun_transmittance(const Reference& r, V3 dir, V3 sun, float wd) {
    const V3 x = (V3{0, 0, r.w(14)} + dir * wd) * 1e-6f + V3{0, 0, 6.371f};
    const float b = dot(x, sun), c = dot(x, x) - 6.421f * 6.421f;
    const float disc = b * b - c;
    if (disc < 0) return {1, 1, 1};
    const float far = -b + std::sqrt(disc);
    if (far < 0) return {1, 1, 1};
    const float near = c > 0 ? std::max(-b - std::sqrt(disc), 0.0f) : 0.0f;
    const float seg = (far - near) / 3;
    float od_r = 0, od_m = 0;
    for (int i = 0; i < 3; ++i) {
        const V3 m = x + sun * (near + (i + 0.5f) * seg);
        const float y = std::max(std::sqrt(dot(m, m)) - 6.371f, 0.0f);
        od_r += (3 + r.w(27)) * (std::exp(-y) - 0.9512292f) * 20.504078f * seg;
        od_m += (0.25f + r.w(31)) * (1 / (1200 * y + 0.5f) - 0.04f) * 0.5102041f * seg;
    }
    const V3 beta = {0.5041840672492981f, 1.0584429502487183f, 2.1947875022888184f};
    return {std::exp(-(od_r * beta.x + 100 * od_m)), std::exp(-(od_r * beta.y + 100 * od_m)),
            std::exp(-(od_r * beta.z + 100 * od_m))};
}

} // namespace

std::array<float, 4> reference_clouds(const CloudBlock& block, u32 px, u32 py) {
    const Reference r{block};
    if (!block.valid()) return {0, 0, 0, 1};
    // The ray goes through the pixel's centre, and 1 - 2 * v puts row 0 on the up side.
    const float u = (px + 0.5f) * r.w(52), v = (py + 0.5f) * r.w(53);
    const V3 dir = normalize(r.v(8) + r.v(0) * (2 * u - 1) + r.v(4) * (1 - 2 * v));
    const V3 cam = r.v(12);
    const float wind = 1000 + r.w(3) * r.w(19) * 0.01f;
    const float k = -wind;
    const V3 sun = normalize(r.v(20));
    const float dp = r.w(23);
    const float f = dp < -0.2f ? smoothstep(0.1f, 0.3f, -dp) : smoothstep(-0.2f, -0.1f, dp);
    const V3 radiance = V3{685, 657.6f, 650.065f} * r.v(24) * f;
    const float ambient = 0.2f + 0.2f * smoothstep(-0.03f, 0.05f, dp);
    const float phase = 1 + 1.6f * std::exp(20 * (dot(sun, dir) - 1));
    const unsigned steps = block.flags() >> 8 & 0xFF;

    const float cl = r.w(16);
    const Layer1 layer{
        r, V3{1.8f, -1, 0} * k, V3{2, 0.2f, 0} * k, V3{3, 0, 0.5f} * k, V3{3.5f, 0, -0.1f} * k, cl};
    if (std::fabs(dir.z) < 1e-6f) return {0, 0, 0, 1};
    // Distance to the slab, aimed 0.001 inside it so that rounding does not put the start outside
    // and end the march at once. A camera within the slab gets 0; from height 0 with dir.z = 0.5
    // it is about 1000. The negated test below also rejects NaN.
    const float t0 = (std::clamp(cam.z, 500.001f, 899.999f) - cam.z) / dir.z;
    if (!(t0 >= 0 && t0 < 100000)) return {0, 0, 0, 1};
    const float g =
        (0.9f + 0.16f * cl) * mix(0.45f * r.vn({900, 500, wind * 0.0005f}) + 0.65f, 1, cl);
    const float centre_base = 1 / g;

    V3 p = cam + dir * t0;
    float t = t0, T = 1, tau = 0, energy = 0, wd = t0, d_prev = 0, sigma_prev = 0;
    for (int i = 0; i < 64; ++i) {
        if (T <= 0 || p.z > 900 || p.z < 500 || t >= 6000) break;
        const Layer1::Sample s = layer.shape(p, true);
        const float centre = centre_base - s.e;
        if (s.d > centre) {
            const float sigma = layer.m(p.z) * clamp01((s.d - centre) / (2 * s.e));
            // A trapezoid over 5 units, the smallest base step below, whatever the actual step
            // was.
            const float od = (sigma + sigma_prev) * 2.5f;
            sigma_prev = sigma;
            // Needs T from before this sample, so it must precede the update of T; at the first
            // hit T is 1 and wd becomes t.
            if (od > 0) wd = wd * (1 - T) + t * T;
            tau += od;
            // Reaches 0 at tau = ln 5, about 1.61, where a plain exponential would only approach
            // it, so the loop can stop early.
            T = (std::exp(-tau) - 0.2f) * 1.25f;
            if (tau < 2.3f) {
                float light;
                if (od <= 0.025f) {
                    light = 60 * od;
                } else {
                    const float n = std::max(float(steps), 1.0f);
                    float acc = 0;
                    V3 q = p;
                    for (unsigned j = 0; j < 8; ++j) {
                        // At acc = n / 7.2 the light term below has reached 14.4 / 7.2 = 2, and
                        // further samples are skipped.
                        if (j >= steps || acc >= n / 7.2f || !(q.z > 500 && q.z < 900)) break;
                        q = q + sun * (480 / n);
                        const Layer1::Sample ls = layer.shape(q, false);
                        const float dl = ls.b * (1 + 0.525f * ls.n3);
                        const float lo = centre_base - ls.e - 0.1f;
                        acc += layer.m(q.z) * clamp01((dl - lo) / (centre_base + ls.e - lo));
                    }
                    light = 14.4f * acc / n;
                }
                energy += od * std::exp(-(light + tau));
            }
        }
        // 2 * s.d - d_prev extrapolates the density one sample ahead. The base step runs from 80
        // at c = 0 to 5 at c = 1, and distance stretches it by 1 at t = 0, 4.5 at 3000 and 8 at
        // 6000. The noise adds up to 5 more.
        const float c = clamp01((2 * s.d - d_prev) / (0.85f * centre));
        const float step = (80 - 75 * c) * (8 - 7 * clamp01((6000 - t) / 6000)) + 5 * r.vn2(p);
        d_prev = s.d;
        p = p + dir * step;
        t += step;
    }
    if (T >= 1) return {0, 0, 0, 1};
    energy = clamp01(energy);
    T = clamp01(T);
    const V3 lit = radiance * sun_transmittance(r, dir, sun, wd) * (energy * phase / 600);
    const V3 colour = lit + r.v(28) * (ambient * (1 - T));
    return {std::clamp(colour.x, 0.0f, 20.0f), std::clamp(colour.y, 0.0f, 20.0f),
            std::clamp(colour.z, 0.0f, 20.0f), T};
}

} // namespace marlix::test
