/*
 * Decodes guest vertices into GPU vertices for draws whose transform is left to the GPU. The
 * packed layout has a short path of its own; other layouts are morphed, blended with bones, given
 * texture coordinates and then, if asked, lit. Positions stay in model space unless the CPU lights
 * them, in which case they come out in world space and the draw's matrix must agree. Large draws
 * can be split over the raster pool, whose workers share a failure flag. Per-draw words are added
 * later by convert_hw_vertex, while emit_hw_triangle builds the index list.
 */
#include "ge/submit/hw_vertex.h"

#include "ge/raster/raster_pool.h"
#include "ge/submit/gpu_words.h"
#include "ge/vertex/ge_float.h"
#include "ge/vertex/vertex_reader.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::string outside_memory(u32 address) {
    return "GE hardware-transform vertex lies outside guest memory at " + hex32(address);
}

// Sums the coordinates of the morph frames, which lie f.stride bytes apart, each multiplied by its
// weight. A format without texture coordinates yields 0, 0.
void morphed_texcoords(Runtime& rt, u32 address, const VertexFormat& f,
                       const GeTransformState& transform, float& u, float& v) {
    u = v = 0.0f;
    if (f.uv_format == 0) return;
    for (u32 k = 0; k < f.morph_count; ++k) {
        float tu = 0.0f, tv = 0.0f;
        read_vertex_texcoords(rt, address + k * f.stride + f.uv_offset, f.uv_format, false, tu, tv);
        // A single frame counts fully, whatever the morph weight registers hold.
        const float weight =
            f.morph_count == 1 ? 1.0f : ge_matrix_float(transform.morph_weights[k]);
        u += weight * tu;
        v += weight * tv;
    }
}

Vec3 normalised_or_z(Vec3 n) {
    normalise_or_z(n.data());
    return n;
}

// Each light takes three consecutive registers, so light 1 starts at 0x66.
Vec3 light_direction(const u32* regs, u32 light) {
    return normalised_or_z({ge_float(regs[0x63 + 3 * light]), ge_float(regs[0x64 + 3 * light]),
                            ge_float(regs[0x65 + 3 * light])});
}

Vec3 world_normal_of(const float world[12], const Vec3& n, const u32* regs) {
    Vec3 w = transform_direction(world, n);
    // Reversed before normalising, so a substitute normal supplied by normalise_or_z is not
    // reversed.
    if (regs[0x51] & 1)
        for (float& c : w) c = -c;
    return normalised_or_z(w);
}

struct Texcoords {
    float u, v, q;
};

// Chooses the coordinates by uvgen: 1 sends a source vector through the texgen matrix and takes q
// from the third component, 2 derives them from the normal and two lights, and other values pass u
// and v through with q = 1. It expects p and n before the world transform.
Texcoords generate_texcoords(const HwDecodeClosure& c, const Vec3& p, const Vec3& n, float u,
                             float v) {
    const u32* regs = c.state->regs;
    if (c.uvgen == 1) {
        Vec3 s;
        switch ((regs[0xC0] >> 8) & 3) {
        case 0: s = p; break;
        case 1: s = {u, v, 0.0f}; break;
        case 2: {
            s = n;
            const float s2 = dot(s, s);
            // A zero, tiny, overflowing or NaN length gives the zero vector instead of a division
            // that would spread infinities or NaN.
            if (std::isfinite(s2) && s2 > 1e-30f)
                for (float& x : s) x /= std::sqrt(s2);
            else
                s = {0.0f, 0.0f, 0.0f};
            break;
        }
        default: s = n; break;
        }
        float m[12];
        matrix_floats(c.transform->texgen, m, 12);
        const Vec3 t = transform_point(m, s);
        return {t[0], t[1], t[2]};
    }
    if (c.uvgen == 2) {
        float world[12];
        matrix_floats(c.transform->world, world, 12);
        const Vec3 wn = world_normal_of(world, n, regs);
        const Vec3 lu = light_direction(regs, regs[0xC1] & 3);
        const Vec3 lv = light_direction(regs, (regs[0xC1] >> 8) & 3);
        // Maps a cosine from -1..1 to 0..1: a normal facing the light gives 1, one at right angles
        // gives 0.5.
        return {(dot(wn, lu) + 1.0f) * 0.5f, (dot(wn, lv) + 1.0f) * 0.5f, 1.0f};
    }
    return {u, v, 1.0f};
}

u32 lit_colour(u32 colour, const Vec3& world_position, Vec3 world_normal,
               const GeLightState* lights, bool has_colour, const GeState& state) {
    // A prepared light state is shared by the vertices of a draw; without one, the state is
    // rebuilt here for this single vertex.
    if (lights != nullptr)
        return light_vertex(colour, world_position.data(), world_normal.data(), *lights, true);
    GeLightState built;
    prepare_light_state(built, has_colour, state);
    return light_vertex(colour, world_position.data(), world_normal.data(), built, true);
}

// Sets only position, colour and texture coordinates; the alpha-test, fog and other draw words are
// left to convert_hw_vertex.
GpuVertex hw_vertex(const Vec3& p, u32 colour, float u, float v, float q) {
    GpuVertex g;
    g.x = p[0];
    g.y = p[1];
    g.z = p[2];
    g.w = 1.0f;
    g.colour = colour;
    g.u = u;
    g.v = v;
    g.q = q;
    return g;
}

// Repeats the top bits at the bottom so that the full range is reached: 31 gives 255, 16 gives 132
// and 0 stays 0.
u32 expand5(u32 x) {
    return (x << 3) | (x >> 2);
}

// Reading byte by byte needs no alignment and does not depend on the host's byte order.
u16 le16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}

} // namespace

// Decodes the packed layout: two 8-bit texture coordinates, a 16-bit colour with one alpha bit,
// and three signed 16-bit positions. A non-null `view` must point at this very vertex and replaces
// the guest memory lookup. On failure `error` is set and `out` is left alone.
bool decode_hw_vertex_0115(Runtime& rt, u32 address, const VertexFormat& f,
                           const GeTransformState& transform, const GeState& state, bool lit,
                           const GeLightState* lights, GpuVertex& out, std::string& error,
                           const u8* view, const float* world_normal) {
    const u8* p = view != nullptr ? view : host_pointer_const(rt, address, f.stride);
    if (p == nullptr) {
        error = outside_memory(address);
        return false;
    }
    const u8* uv = p + f.uv_offset;
    const u16 c = le16(p + f.colour_offset);
    const u32 colour = expand5(c & 31) | expand5((c >> 5) & 31) << 8 |
                       expand5((c >> 10) & 31) << 16 | ((c & 0x8000) ? 0xFF000000u : 0u);
    const u8* pos = p + f.position_offset;
    // Signed fractions of 32768: 0x4000 gives 0.5 and 0x8000 gives -1.0.
    Vec3 position{static_cast<i16>(le16(pos)) / 32768.0f,
                  static_cast<i16>(le16(pos + 2)) / 32768.0f,
                  static_cast<i16>(le16(pos + 4)) / 32768.0f};
    u32 out_colour = colour;
    if (lit) {
        float world[12];
        matrix_floats(transform.world, world, 12);
        position = transform_point(world, position);
        // This layout supplies no normal, so one already computed for the draw is used, or else
        // the z axis is turned into world space for each vertex.
        const Vec3 n = world_normal != nullptr
                           ? Vec3{world_normal[0], world_normal[1], world_normal[2]}
                           : world_normal_of(world, {0.0f, 0.0f, 1.0f}, state.regs);
        out_colour = lit_colour(colour, position, n, lights, true, state);
    }
    out = hw_vertex(position, out_colour, uv[0] / 128.0f, uv[1] / 128.0f, 1.0f);
    return true;
}

// Decodes the i-th vertex of the draw into c.out[i]. The guest vertex it reads may be another one:
// `number` comes from the index list unless the draw is sequential.
bool decode_hw_vertex(const HwDecodeClosure& c, u64 i, std::string& error) {
    const VertexFormat& f = *c.format;
    const u32 number = c.sequential ? c.first + static_cast<u32>(i) : c.numbers[i];
    const u32 address = c.base + number * f.morph_stride;
    Runtime& rt = *c.runtime;
    if (c.packed_view != nullptr || (f.vtype == packed_vertex_type && c.uvgen == 0)) {
        // The view is stepped by i, not by `number`, so it has to hold the vertices in draw order.
        const u8* view = c.packed_view != nullptr ? c.packed_view + i * f.stride : nullptr;
        return decode_hw_vertex_0115(rt, address, f, *c.transform, *c.state, c.cpu_lit, c.lights,
                                     c.out[i], error, view, c.world_normal);
    }
    // The range spans a vertex with its morph frames and is checked before any attribute is read.
    if (!valid_range(rt, address, f.morph_stride)) {
        error = outside_memory(address);
        return false;
    }
    const u32* regs = c.state->regs;
    float u, v;
    morphed_texcoords(rt, address, f, *c.transform, u, v);
    u32 colour = read_vertex_colour(rt, address, f, *c.transform, regs[0x55], regs[0x58]);
    Vec3 p = morphed_vec3(rt, address, f.position_offset, f.position_format, f, *c.transform);

    // The normal is fetched only where something uses it: light-based coordinates, CPU lighting,
    // or a texgen source of 2 or 3.
    const bool need_normal =
        c.uvgen == 2 || c.cpu_lit || (c.uvgen == 1 && ((regs[0xC0] >> 8) & 3) >= 2);
    Vec3 n{0.0f, 0.0f, 1.0f};
    if (need_normal && f.normal_format != 0)
        n = read_vertex_vec3(rt, address + f.normal_offset, f.normal_format);
    // Bones are applied before texture coordinates are generated, so a position or normal source
    // is the skinned one.
    if (f.weight_format != 0) {
        float bone[12];
        blend_bone_matrix(bone, rt, address, f, *c.transform);
        p = transform_point(bone, p);
        if (need_normal) n = transform_direction(bone, n);
    }
    // This has to come before the world transform below, because generate_texcoords applies the
    // world matrix to the normal itself and takes p in model space.
    const Texcoords t = generate_texcoords(c, p, n, u, v);
    if (c.cpu_lit) {
        float world[12];
        matrix_floats(c.transform->world, world, 12);
        p = transform_point(world, p);
        colour = lit_colour(colour, p, world_normal_of(world, n, regs), c.lights,
                            f.colour_format > 3, *c.state);
    }
    c.out[i] = hw_vertex(p, colour, t.u, t.v, t.q);
    return true;
}

// Returns 0 when the draw should be decoded serially, otherwise at least 2. Heavy vertices halve
// the threshold, though not below 64, and get smaller shares: 1000 vertices ask for 16
// participants when heavy and 8 when not, before the limits apply. Counts above 0x7FFFFFFF are
// refused because the pool works with signed 32-bit indices.
u32 parallel_decode_participants(u64 count, bool heavy, const ParallelDecodeLimits& limits) {
    if (!limits.enabled || limits.pool_size < 2 || count > 0x7FFFFFFFu) return 0;
    const u32 threshold = heavy ? std::max<u32>(limits.threshold / 2, 64) : limits.threshold;
    if (count < threshold) return 0;
    const u64 per = heavy ? 64 : 128;
    const u64 wanted = (count + per - 1) / per;
    const u64 p = std::min<u64>({limits.max_workers, limits.pool_size, wanted});
    return static_cast<u32>(std::max<u64>(p, 2));
}

// Decodes vertices 0 to `last` inclusive. job.errors must not be empty, since the serial path
// writes to errors[0] and workers pick their string by a modulo of its size.
bool parallel_decode_hw_vertices(u32 last, HwDecodeJob& job, u32 participants) {
    RasterPool& pool = ensure_raster_pool();
    const u64 count = static_cast<u64>(last) + 1;
    const u64 p = std::min<u64>({participants, pool.worker_count(), count});
    const auto serially = [&job, count] {
        for (u64 i = 0; i < count; ++i)
            if (!decode_hw_vertex(*job.closure, i, job.errors[0])) return false;
        return true;
    };
    if (p < 2 || !pool.has_threads()) return serially();
    auto body = [&job](u32 worker, i32 first, i32 chunk_last) {
        std::string& error = job.errors[worker % job.errors.size()];
        for (i32 i = first; i <= chunk_last; ++i) {
            // The flag only cuts work short, so relaxed order is enough; a worker that sees it
            // late merely decodes a few more vertices.
            if (job.failed.load(std::memory_order_relaxed)) return;
            if (!decode_hw_vertex(*job.closure, static_cast<u64>(i), error)) {
                job.failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    pool.run(0, static_cast<i32>(last), static_cast<u32>(p), body);
    if (!job.failed.load()) return true;
    // Which worker failed first depends on timing; the draw reports the first bad vertex, as
    // the serial decode does, so it is found again in order.
    for (std::string& e : job.errors) e.clear();
    // This rewrites the output from vertex 0 and leaves its message in errors[0], the first place
    // first_decode_error looks.
    return serially();
}

std::string first_decode_error(const HwDecodeJob& job) {
    for (const std::string& e : job.errors)
        if (!e.empty()) return e;
    return "parallel hardware vertex decode failed";
}

void resize_gpu_vertices(std::vector<GpuVertex>& vertices, u64 n) {
    // Growing by at least half avoids a reallocation at each small increase: a capacity of 1000
    // asked for 1001 reserves 1500. Shrinking keeps the storage.
    if (n > vertices.capacity())
        vertices.reserve(std::max<u64>(n, vertices.capacity() + vertices.capacity() / 2));
    vertices.resize(n);
}

void rotate_vec3(float out[3], const float m[12], const float in[3]) {
    const Vec3 r = transform_direction(m, {in[0], in[1], in[2]});
    std::copy(r.begin(), r.end(), out);
}

// Column-major product a . b, so b acts on a vertex first. The sums are gathered in r, which lets
// `out` be the same array as a or b.
void multiply_matrix4x4(float out[16], const float a[16], const float b[16]) {
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    std::copy(r, r + 16, out);
}

// Adds the bottom row 0, 0, 0, 1, the 1 falling in the translation column. `out` must not overlap
// m, as it is written while m is still being read.
void matrix4x3_to_4x4(float out[16], const float m[12]) {
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 3; ++row) out[col * 4 + row] = m[col * 3 + row];
        out[col * 4 + 3] = col == 3 ? 1.0f : 0.0f;
    }
}

void convert_hw_vertex(const HwConvertClosure& c, GpuVertex& out, const GpuVertex& in) {
    const DrawStateSnapshot& s = *c.snapshot;
    out = in;
    // The texture counts as missing only if the draw is textured; the colour modes then decide
    // what replaces the decoded colour.
    out.colour = apply_colour_modes(s, in.colour, s.texture_enable && !c.texture_present);
    out.alpha_test = c.alpha_word;
    out.backend_word = 0;
    out.env_colour = s.env_colour;
    out.fog_colour = c.fog;
    out.flags = c.flags;
}

// With flat shading the triangle takes the colour of its third vertex, so corners cannot be shared
// with neighbours and three converted copies are appended. The indices then refer to
// flat_vertices: if it held 6 vertices, they are 6, 7 and 8. Otherwise the given indices are
// passed on unchanged.
void emit_hw_triangle(const HwEmitClosure& c, u32 i0, u32 i1, u32 i2) {
    if (c.flat) {
        const std::vector<GpuVertex>& d = *c.decoded;
        const u32 n = static_cast<u32>(c.flat_vertices->size());
        for (const u32 i : {i0, i1, i2}) {
            GpuVertex coloured = d[i];
            coloured.colour = d[i2].colour;
            GpuVertex converted;
            convert_hw_vertex(*c.convert, converted, coloured);
            c.flat_vertices->push_back(converted);
        }
        c.indices->insert(c.indices->end(), {n, n + 1, n + 2});
    } else {
        c.indices->insert(c.indices->end(), {i0, i1, i2});
    }
    if (c.trace && c.stats != nullptr) ++c.stats->triangles;
}

} // namespace marlix
