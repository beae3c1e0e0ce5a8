// The GE register file: the one process-wide record of the emulated graphics engine's state.
//
// What it owns: for each of the 256 command codes the last command word executed with it
// (`regs`), the matrices and morph weights uploaded by the matrix commands (`transform`), the
// address offset and the current vertex and index addresses, and the result of the last
// bounding-box test. The display-list interpreter records every command word here before it
// acts on it; primitive execution, vertex decoding and the GPU submission read it; the context
// handlers save and load it.
//
// Generations: three counters (`GeStateGenerations`) that only ever grow by one. A cache of a
// later stage keeps the value its data was built from and rebuilds when the value differs:
// - draw_state: vertex type, framebuffer, texture, CLUT, blend, alpha/depth test, fog, scissor,
//   clear mode and write masks;
// - lighting: lighting enables, material, ambient and light registers;
// - camera: view and projection uploads, viewport and screen offset.
//
// Lifecycle: zero at program start; `reset_ge_state` (profile installation) zeroes the record,
// moves every generation on and makes every matrix identity.
//
// Threads: no lock. Whichever thread executes display lists (the GE worker when it runs, else
// the main thread) writes it; every other user on the main thread first makes the worker idle.
#pragma once

#include "runtime/types.h"

namespace marlix {

// Command codes the core acts on or names.
namespace ge_cmd {
inline constexpr u32 nop = 0x00;
inline constexpr u32 vaddr = 0x01;
inline constexpr u32 iaddr = 0x02;
inline constexpr u32 prim = 0x04;
inline constexpr u32 bezier = 0x05;
inline constexpr u32 spline = 0x06;
inline constexpr u32 bbox = 0x07;
inline constexpr u32 jump = 0x08;
inline constexpr u32 bjump = 0x09;
inline constexpr u32 call = 0x0A;
inline constexpr u32 ret = 0x0B;
inline constexpr u32 end = 0x0C;
inline constexpr u32 signal = 0x0E;
inline constexpr u32 finish = 0x0F;
inline constexpr u32 base = 0x10;
inline constexpr u32 vtype = 0x12;
inline constexpr u32 offset = 0x13;
inline constexpr u32 origin = 0x14;
inline constexpr u32 fbptr = 0x9C;
inline constexpr u32 fbwidth = 0x9D;
inline constexpr u32 zbptr = 0x9E;
inline constexpr u32 zbwidth = 0x9F;
inline constexpr u32 fbformat = 0xD2;
inline constexpr u32 clearmode = 0xD3;
inline constexpr u32 transferstart = 0xEA;
} // namespace ge_cmd

inline constexpr u32 ge_one_float = 0x3F800000;

// Matrices as uploaded: IEEE single bits, the GE's 24-bit float in the top 24 bits. A 12-word
// matrix is four groups of three (the last is the translation); the projection is 4 x 4.
struct GeTransformState {
    u32 bone[96];
    u32 world[12];
    u32 view[12];
    u32 projection[16];
    u32 texgen[12];
    u32 morph_weights[8];
    u32 bone_index;
    u32 world_index;
    u32 view_index;
    u32 projection_index;
    u32 texgen_index;
};
static_assert(sizeof(GeTransformState) == 161 * 4);

struct GeState {
    u32 regs[256];
    GeTransformState transform;
    u32 offset;
    u32 vaddr;
    u32 iaddr;
    u8 bbox_visible;
};

struct GeStateGenerations {
    u64 draw_state;
    u64 lighting;
    u64 camera;
};

GeState& ge_state();
GeStateGenerations& ge_state_generations();

// The register store performed for every command word before the command acts.
void record_ge_command(GeState& state, GeStateGenerations& generations, u32 word);
// The matrix and weight commands 0x2A-0x41 on their 24-bit operand.
void ge_matrix_command(GeTransformState& transform, u32 command, u32 operand);
void reset_ge_matrices(GeTransformState& transform);
void bump_all_generations(GeStateGenerations& generations);
// Profile installation: zero the register file, move every generation on, identity matrices.
void reset_ge_state();

// A list address from a 24-bit operand: BASE supplies bits 24-31, then the offset is added.
u32 ge_address(const GeState& state, u32 operand);

} // namespace marlix
