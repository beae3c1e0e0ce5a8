// Hardware-transform vertices: guest vertices decoded into GpuVertex records that the GPU carries
// to the screen with the matrices of `HwDrawParams`.
//
// A decoded vertex holds its model-space position (world space when it was lit on the CPU), w 1,
// its colour (lit or as decoded), and u, v as decoded or generated, before the texture scale and
// offset the back end applies. `convert_hw_vertex` then puts the draw's words on it. Decoding
// reads guest memory only after checking the whole vertex; many vertices decode in parallel over
// the raster pool, each worker writing only its own elements and its own error string.
#pragma once

#include "ge/ge_state.h"
#include "ge/lighting/light_state.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "ge/render_stats.h"
#include "ge/submit/hw_draw_params.h"
#include "ge/vertex/vertex_format.h"
#include "runtime/runtime.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace marlix {

inline constexpr u32 packed_vertex_type = 0x115;

struct HwDecodeClosure {
    bool sequential = true;
    u32 first = 0;
    const u32* numbers = nullptr;    // vertex numbers of a non-sequential set
    const u8* packed_view = nullptr; // host bytes of a type-0x115 set, or null
    Runtime* runtime = nullptr;
    u32 base = 0;
    const VertexFormat* format = nullptr;
    const GeTransformState* transform = nullptr;
    const GeState* state = nullptr;
    bool cpu_lit = false;
    const GeLightState* lights = nullptr; // null: built per vertex when lit
    const float* world_normal = nullptr;  // one normal shared by every vertex, or null
    u32 uvgen = 0;
    GpuVertex* out = nullptr;
};

// Decodes vertex i of the set into out[i]; false with `error` set when it is not wholly in guest
// memory.
bool decode_hw_vertex(const HwDecodeClosure& c, u64 i, std::string& error);
// The fixed layout of type 0x115 (8-bit u, v; 5551 colour; 16-bit position). `view` points at the
// vertex's bytes when the caller holds them, else it is read at `address`.
bool decode_hw_vertex_0115(Runtime& rt, u32 address, const VertexFormat& format,
                           const GeTransformState& transform, const GeState& state, bool lit,
                           const GeLightState* lights, GpuVertex& out, std::string& error,
                           const u8* view, const float* world_normal);

struct HwDecodeJob {
    const HwDecodeClosure* closure = nullptr;
    std::array<std::string, 32> errors;
    std::atomic<bool> failed{false};
};

// How many take part in decoding `count` vertices: 0 means serially. Heavy vertices (skinned or
// lit on the CPU) halve the threshold (never below 64) and give each participant 64 vertices
// instead of 128.
struct ParallelDecodeLimits {
    bool enabled;
    u32 threshold;
    u32 max_workers;
    u32 pool_size;
};
u32 parallel_decode_participants(u64 count, bool heavy, const ParallelDecodeLimits& limits);

// Decodes vertices 0 .. last; false after a failure, with the errors in job.errors.
bool parallel_decode_hw_vertices(u32 last, HwDecodeJob& job, u32 participants);
// The failure text of a job: the first non-empty worker error, or a generic one.
std::string first_decode_error(const HwDecodeJob& job);

// Shrinking keeps the first n; growing appends default vertices (and grows the storage by at
// least half).
void resize_gpu_vertices(std::vector<GpuVertex>& vertices, u64 n);

// out = the 3x3 part of a GE 4x3 matrix times in.
void rotate_vec3(float out[3], const float m[12], const float in[3]);
// out = a . b, all column-major 4x4.
void multiply_matrix4x4(float out[16], const float a[16], const float b[16]);
// A GE 4x3 matrix as a column-major 4x4 with (0, 0, 0, 1) as its last row.
void matrix4x3_to_4x4(float out[16], const float m[12]);

void build_hw_draw_params(HwDrawParams& out, const GeState& state,
                          const GeTransformState& transform, bool world_space, bool generated_uv);

// Lighting of a draw whose vertices share one world normal and whose lights are all directional,
// as colour = vertex colour * scale + offset; false when a light is not directional.
bool prelight_constant_normal(const GeLightState& lights, float normal[3], float scale[4],
                              float offset[4]);

struct HwConvertClosure {
    const DrawStateSnapshot* snapshot;
    bool texture_present;
    u32 alpha_word;
    u32 fog;
    u32 flags;
};
void convert_hw_vertex(const HwConvertClosure& c, GpuVertex& out, const GpuVertex& in);

struct HwEmitClosure {
    bool flat;
    const HwConvertClosure* convert;
    const std::vector<GpuVertex>* decoded;
    std::vector<GpuVertex>* flat_vertices;
    std::vector<u32>* indices;
    GeRenderStats* stats;
    bool trace;
};
// One triangle of decoded vertices i0, i1, i2: flat draws get three converted copies coloured
// like i2, smooth draws the indices themselves.
void emit_hw_triangle(const HwEmitClosure& c, u32 i0, u32 i1, u32 i2);

} // namespace marlix
