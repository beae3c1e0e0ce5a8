// The collision probes: traces of dispatched guest functions whose entry lies in a chosen range,
// aimed at the game's collision code (0x0899F9EC unless set).
//
// The root probe (MARLIX_COLLISION_ROOT_PROBE, any value) prints "[collision-root-outer-enter]"
// with the arguments, f12 to f14 and the guest memory around a0 and a1, within a vblank window
// (_START_VBLANK to _END_VBLANK, the start when unset), an entry range (_PC to _PC_END), an a0
// filter (MARLIX_COLLISION_PROBE_A0, 0 = any) and a budget of lines (_MAX, 256; 0 = none).
// The chain trace (MARLIX_COLLISION_CHAIN_TRACE) prints a lighter "[collision-outer-enter]" for
// every dispatch in its own window and range (_ROOT_START to _ROOT_END). Enter lines come from
// `collision_pre_dispatch_hook`, run before each dispatch; the exit lines are the post-dispatch
// observer's, with the predicates and formatters here. Settings are read once; numbers are
// whole unsigned numbers in C notation, addresses keep their low 32 bits. Main thread only.
#pragma once

#include "runtime/runtime.h"

#include <string>

namespace marlix {

bool collision_root_probe_active();
bool collision_root_probe_pc_match(u32 pc);
// Active and the budget not spent.
bool collision_root_probe_budget();
bool collision_chain_trace_active();
// The chain trace's range: its first and (`collision_chain_root_range`) last entry address.
u32 collision_chain_root_start();
u32 collision_chain_root_range();

// True when MARLIX_COLLISION_ROOT_PROBE or MARLIX_COLLISION_CHAIN_TRACE is set (read once).
bool collision_diag_enabled();
// True when the collision probes or MARLIX_PHYSICS_VCALL_CENSUS are on (read once).
bool pre_dispatch_diag_enabled();

// Guest memory as the probe lines show it; "invalid" where the block is not guest memory.
// 16 words of the 128-byte block at `address`.
std::string format_guest_block(Runtime& rt, u32 address);
// The pointer at address + 0x70 and 12 words of the 96-byte block it points at.
std::string format_guest_ptr70(Runtime& rt, u32 address);
// The 4 words at `address`.
std::string format_guest_quad(Runtime& rt, u32 address);

void collision_pre_dispatch_hook(Runtime& rt, AllegrexContext& context, u32 pc, i32 uid);

} // namespace marlix
