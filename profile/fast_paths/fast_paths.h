// Native fast paths: native bodies of two hot guest routines, reached only from predicted calls.
//
// The game calls a segment-against-sphere test (0x088B1554) and a segment-against-box test
// (0x088B1780, vector-unit code) through call sites whose target the translator predicted.
// `install_native_fast_paths` enters an entry function for each in the runtime's fast-path map,
// where `call_predicted` finds it; the dispatcher, plain direct calls and other indirect calls
// still run the translated routines. Each native body leaves exactly what the translated routine
// leaves: the same memory, registers, vector registers, prefixes and condition bits, computed in
// single precision in the guest's order with no fused multiply-add.
//
// Validation. An entry function can run the translated routine (the reference) beside its
// native body for the first N calls of a run and compare the two; a difference throws `Error`
// and ends the run. The switches are read from the environment on an entry function's first
// call and kept:
// - MARLIX_NO_FAST_088B1554: on when set, not empty and not "0": the sphere test always runs
//   the reference;
// - MARLIX_VALIDATE_FAST_088B1554, MARLIX_VALIDATE_FAST_088B1780: N, a whole unsigned number in
//   decimal, 0x hexadecimal or leading-zero octal; anything else gives 0 (no validation).
// The box test has no switch to turn it off.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;
using marlix::u32;

inline constexpr u32 segment_sphere_pc = 0x088B1554;
inline constexpr u32 segment_box_pc = 0x088B1780;

// Fills the fast-path map with both entry functions, replacing earlier entries.
void install_native_fast_paths(Runtime& rt);

// The entry functions `call_predicted` runs, with the context as the guest call left it.
void fast_path_088B1554(Runtime& rt, AllegrexContext& ctx);
void fast_path_088B1780(Runtime& rt, AllegrexContext& ctx);

// The native bodies; both end with pc = ra.
void native_segment_sphere_test(Runtime& rt, AllegrexContext& ctx);
void native_fast_path_088B1780(Runtime& rt, AllegrexContext& ctx);

struct FastPathSwitches {
    bool sphere_off = false;
    u32 sphere_validate = 0;
    u32 box_validate = 0;
};

// The switch rules, for one value each (nullptr when the variable is unset).
bool parse_fast_path_off(const char* value);
u32 parse_validation_count(const char* value);

// Tests: uses these switches in place of the environment and forgets the matched counts.
void reset_fast_paths(const FastPathSwitches& switches);

} // namespace ombrel
