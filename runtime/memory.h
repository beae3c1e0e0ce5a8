// Guest memory: the one place that turns a guest address into a host byte.
//
// Address rule: m = address & 0x1FFFFFFF. 0x04000000..0x047FFFFF is the 2 MiB EDRAM repeated
// four times; 0x08000000..0x0BFFFFFF is RAM; everything else is outside and the throwing
// accessors raise "Guest memory access outside PSP RAM/EDRAM at " with the address as passed.
// An access that fits its buffer is one little-endian host access with no alignment
// requirement; one that does not is done byte by byte, each byte through the rule by itself.
//
// The `load*`/`store*` functions are generated code's slow paths; `read*`, the checked stores,
// block operations and `read_string` serve handler and emulation code. None takes a lock: the
// asynchronous GE worker uses them while the main thread runs guest code.
#pragma once

#include "runtime/compiler.h"
#include "runtime/runtime.h"

#include <string>
#include <string_view>

namespace marlix {

[[noreturn]] void throw_outside_guest_memory(u32 address);

u8 load8(Runtime& rt, u32 address);
u16 load16(Runtime& rt, u32 address);
u32 load32(Runtime& rt, u32 address);
u8 read8(Runtime& rt, u32 address);
// Little-endian values put together byte by byte, each byte checked by itself.
u16 read16(Runtime& rt, u32 address);
u32 read32(Runtime& rt, u32 address);

void store8(Runtime& rt, u32 address, u8 value);
void store16(Runtime& rt, u32 address, u16 value);
void store32(Runtime& rt, u32 address, u32 value);
void store16_checked(Runtime& rt, u32 address, u16 value);
void store32_checked(Runtime& rt, u32 address, u32 value);

// The merges of the Allegrex lwl, lwr, swl and swr instructions.
u32 load_word_left(Runtime& rt, u32 address, u32 reg);
u32 load_word_right(Runtime& rt, u32 address, u32 reg);
void store_word_left(Runtime& rt, u32 address, u32 reg);
void store_word_right(Runtime& rt, u32 address, u32 reg);

bool valid_range(const Runtime& rt, u32 address, u64 length);
void copy_in(Runtime& rt, u32 address, const void* source, u64 length);
void copy_out(Runtime& rt, u32 address, void* destination, u64 length);
void zero(Runtime& rt, u32 address, u64 length);
std::string read_string(Runtime& rt, u32 address, u64 max_length);

// Host address of a range that lies in one buffer without wrapping, or nullptr. Never throws.
u8* host_pointer(Runtime& rt, u32 address, u64 length);
const u8* host_pointer_const(const Runtime& rt, u32 address, u64 length);

// The back-reference copy of an LZ decoder: always the result of a forward byte-by-byte copy.
void copy_lz_match(Runtime& rt, u32 destination, u32 source, u32 length);

// A full, sequentially consistent fence (the guest's sync instruction).
void memory_fence();

void report_watch_write(u32 address, u64 length, std::string_view label, u64 old_value,
                        u64 new_value);

} // namespace marlix
