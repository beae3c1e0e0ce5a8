#include "generated/fpu_ops.h"
#include "profile/fast_paths/fast_paths.h"
#include "runtime/memory.h"

#include <cmath>

namespace ombrel {

using namespace marlix;

namespace {

struct Vec3 {
    float x, y, z;
};

float load_float(Runtime& rt, u32 address) {
    return bits_float(load32(rt, address));
}

void store_float(Runtime& rt, u32 address, float value) {
    store32(rt, address, float_bits(value));
}

Vec3 load_vec3(Runtime& rt, u32 address) {
    return {load_float(rt, address), load_float(rt, address + 4), load_float(rt, address + 8)};
}

void store_vec3(Runtime& rt, u32 address, Vec3 v) {
    store_float(rt, address, v.x);
    store_float(rt, address + 4, v.y);
    store_float(rt, address + 8, v.z);
}

Vec3 minus(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The guest's dot product: a zero first and last, so a -0 sum comes out +0.
float dot(Vec3 u, Vec3 v) {
    return (((u.x * v.x + 0.0f) + u.y * v.y) + u.z * v.z) + 0.0f;
}

// The normal at the hit point: unit length, or (1, Ny, Nz) when the point is the centre.
Vec3 hit_normal(Vec3 n) {
    const float length_squared = dot(n, n);
    if (!(length_squared > 0.0f)) return {1.0f, n.y, n.z};
    const float k = 1.0f / std::sqrt(length_squared);
    return {k * n.x, k * n.y, k * n.z};
}

} // namespace

// Record layouts: the segment at a0 (P0 at +0, P1 at +16), the sphere at a1 (centre, radius at
// +12, two tag bytes at +16), the 32-byte hit record at a2 and the nearest distance so far at a3.
void native_segment_sphere_test(Runtime& rt, AllegrexContext& ctx) {
    const u32 segment = ctx.gpr[reg_a0], sphere = ctx.gpr[reg_a1];
    const u32 hit = ctx.gpr[reg_a2], nearest = ctx.gpr[reg_a3];
    const Vec3 p0 = load_vec3(rt, segment);
    const Vec3 p1 = load_vec3(rt, segment + 16);
    const Vec3 centre = load_vec3(rt, sphere);
    const float radius = load_float(rt, sphere + 12);

    const Vec3 d = minus(p1, p0);
    const Vec3 e = minus(centre, p0);
    const float a = dot(e, d);
    const float w = dot(d, d);
    const float q = dot(e, e);
    const float h = fpu_mul(q - fpu_mul(radius, radius), w);
    const float i = fpu_mul(a, a) - h;

    ctx.gpr[reg_v0] = 0;
    ctx.pc = ctx.gpr[reg_ra];
    if (i < 0.0f) return;
    const float t = (a - std::sqrt(i)) / w;
    const float t0 = load_float(rt, nearest);
    if (!(t >= 0.0f && t <= 1.0f && t < t0)) return;

    const Vec3 point{t * d.x + p0.x, t * d.y + p0.y, t * d.z + p0.z};
    const Vec3 normal = hit_normal(minus(point, centre));
    store_vec3(rt, hit, point);
    store_vec3(rt, hit + 16, normal);
    store8(rt, hit + 28, 0);
    store8(rt, hit + 29, 0);
    store8(rt, hit + 30, load8(rt, sphere + 16));
    store8(rt, hit + 31, load8(rt, sphere + 17));
    store_float(rt, nearest, t);
    ctx.gpr[reg_v0] = 1;
}

} // namespace ombrel
