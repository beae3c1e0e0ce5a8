// The contract between generated guest code and the runtime: the one header every generated
// unit, import-stub file and registration file includes.
//
// Generated code keeps the guest registers in the `AllegrexContext`; a small unit body holds the
// general registers and hi/lo in locals between the points where the runtime looks at them
// (see tools/marlixc/passes/register_cache.h). What it needs beyond the runtime's own calls is
// here, small and inline: the RAM fast path of loads and stores (one subtraction and one compare
// against RAM's size), the integer operations whose guest results differ from what a host
// computes by default, the entry-table lookup, the direct call of another unit's body with its
// depth and tick accounting, and the import stub's call of the HLE bridge.
#pragma once

#include "generated/fpu_ops.h"
#include "generated/vfpu_routines.h"
#include "runtime/compiler.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/guest_faults.h"
#include "runtime/imports/hle_bridge.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace marlix {

// The RAM accesses of generated code: inline when the access lies in RAM, otherwise through the
// runtime's checked path. A loop that holds guest registers in locals passes a `sync`: the slow
// path is then a fixed point, `sync(true)` storing the loop's locals into the context before it,
// so that a fault or a watch sees the registers as of the access, and `sync(false)` reading them
// back after it, so that no local has to live across the call and the loop's values stay in
// host registers. Everything else passes no sync.
struct NoSync {
    MARLIX_ALWAYS_INLINE void operator()(bool) const {}
};

// The view of the runtime's RAM that a unit body makes at its head: its accesses go through this
// local copy, whose fields no guest store can change. The view a body is handed is not used.
MARLIX_ALWAYS_INLINE MemoryView memory_view(Runtime& runtime) {
    return {&runtime, runtime.ram_base};
}

// Guest RAM as generated code reads and writes it: through one packed union of the three access
// widths. Every RAM access may then meet every other, whatever its width or alignment, while the
// compiler knows that none reaches the context (a type that holds no such union), so a guest
// store no longer makes it read the guest registers again from there. Copies and slow paths
// reach RAM as bytes, which may meet anything.
union MARLIX_PACKED RamCell {
    u8 byte;
    u16 half;
    u32 word;
};
template <typename T> MARLIX_ALWAYS_INLINE T ram_read(const u8* at) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4);
    const RamCell* cell = reinterpret_cast<const RamCell*>(at);
    if constexpr (sizeof(T) == 1) return cell->byte;
    if constexpr (sizeof(T) == 2) return cell->half;
    if constexpr (sizeof(T) == 4) return cell->word;
}
template <typename T> MARLIX_ALWAYS_INLINE void ram_write(u8* at, T value) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4);
    RamCell* cell = reinterpret_cast<RamCell*>(at);
    if constexpr (sizeof(T) == 1) cell->byte = value;
    if constexpr (sizeof(T) == 2) cell->half = value;
    if constexpr (sizeof(T) == 4) cell->word = value;
}

// The last RAM offset at which an access of type T fits.
template <typename T> inline constexpr u32 ram_last = ram_size - sizeof(T);

// Whether the access lies in RAM's own segment, and where: the offset is one addition to the
// guest register, which the host folds into the address arithmetic. A mirror of RAM, like
// everything else, takes the runtime's path, which masks the segment off; an inline second test
// for mirrors made the units compile a fifth longer.
template <typename T> MARLIX_ALWAYS_INLINE bool in_ram(u32 address, u32& off) {
    off = address - ram_start;
    return MARLIX_LIKELY(off <= ram_last<T>);
}

template <typename T, typename Sync>
MARLIX_ALWAYS_INLINE T guest_load(MemoryView* view, u32 address, const Sync& sync) {
    u32 off;
    if (in_ram<T>(address, off)) {
        return ram_read<T>(view->ram_base + off);
    }
    sync(true);
    T value;
    if constexpr (sizeof(T) == 1) value = load8(*view->runtime, address);
    if constexpr (sizeof(T) == 2) value = load16(*view->runtime, address);
    if constexpr (sizeof(T) == 4) value = load32(*view->runtime, address);
    sync(false);
    return value;
}

template <typename T, typename Sync>
MARLIX_ALWAYS_INLINE void guest_store(MemoryView* view, u32 address, T value, const Sync& sync) {
    u32 off;
    if (in_ram<T>(address, off)) {
        ram_write<T>(view->ram_base + off, value);
        return;
    }
    sync(true);
    if constexpr (sizeof(T) == 1) store8(*view->runtime, address, value);
    if constexpr (sizeof(T) == 2) store16(*view->runtime, address, value);
    if constexpr (sizeof(T) == 4) store32(*view->runtime, address, value);
    sync(false);
}

template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE u8 guest_load8(MemoryView* view, u32 address, const Sync& sync = {}) {
    return guest_load<u8>(view, address, sync);
}
template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE u16 guest_load16(MemoryView* view, u32 address, const Sync& sync = {}) {
    return guest_load<u16>(view, address, sync);
}
template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE u32 guest_load32(MemoryView* view, u32 address, const Sync& sync = {}) {
    return guest_load<u32>(view, address, sync);
}
template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE void guest_store8(MemoryView* view, u32 address, u8 value,
                                       const Sync& sync = {}) {
    guest_store<u8>(view, address, value, sync);
}
template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE void guest_store16(MemoryView* view, u32 address, u16 value,
                                        const Sync& sync = {}) {
    guest_store<u16>(view, address, value, sync);
}
template <typename Sync = NoSync>
MARLIX_ALWAYS_INLINE void guest_store32(MemoryView* view, u32 address, u32 value,
                                        const Sync& sync = {}) {
    guest_store<u32>(view, address, value, sync);
}

// Accesses through a base register a loop never writes. Where the loop is entered it asks once
// for the host address of the bytes all of them reach, the span, which is null unless they all
// lie in RAM's own segment; each access then tests that pointer alone and goes `at` bytes into
// the span, the very place the inline path would reach, or takes the checked path when it is
// null.
MARLIX_ALWAYS_INLINE u8* guest_ram_span(const MemoryView* view, u32 address, u32 size) {
    const u32 off = address - ram_start;
    return off <= ram_size - size ? view->ram_base + off : nullptr;
}

// A straight run's spans (tools/marlixc/passes/run_spans.h): each is its first byte's offset
// from RAM's start. The OR of a piece's offsets is at least each of them, so when it fits the
// widest span every span lies in RAM's own segment, and one compare tests them all.
MARLIX_ALWAYS_INLINE u32 guest_ram_offset(u32 address) {
    return address - ram_start;
}
MARLIX_ALWAYS_INLINE bool guest_ram_fits(u32 offsets, u32 size) {
    return offsets <= ram_size - size;
}
MARLIX_ALWAYS_INLINE u8* guest_ram_at(const MemoryView* view, u32 offset) {
    return view->ram_base + offset;
}

// The checked access of a span's access when the span is null, out of line where no sync is
// needed around it: in a body that keeps its registers in the context a null span is rare (a
// mirror of RAM, or sp gone astray), and the inline path at every stack access made large
// bodies compile much longer.
template <typename T> MARLIX_NOINLINE T guest_load_outside_span(MemoryView* view, u32 address) {
    return guest_load<T>(view, address, NoSync{});
}
template <typename T>
MARLIX_NOINLINE void guest_store_outside_span(MemoryView* view, u32 address, T value) {
    guest_store<T>(view, address, value, NoSync{});
}

template <typename T, typename Sync>
MARLIX_ALWAYS_INLINE T guest_load_in(u8* span, u32 at, MemoryView* view, u32 address,
                                     const Sync& sync) {
    if (MARLIX_LIKELY(span != nullptr)) {
        return ram_read<T>(span + at);
    }
    if constexpr (std::is_same_v<Sync, NoSync>) return guest_load_outside_span<T>(view, address);
    return guest_load<T>(view, address, sync);
}

template <typename T, typename Sync>
MARLIX_ALWAYS_INLINE void guest_store_in(u8* span, u32 at, MemoryView* view, u32 address, T value,
                                         const Sync& sync) {
    if (MARLIX_LIKELY(span != nullptr)) {
        ram_write<T>(span + at, value);
        return;
    }
    if constexpr (std::is_same_v<Sync, NoSync>)
        guest_store_outside_span<T>(view, address, value);
    else
        guest_store<T>(view, address, value, sync);
}

#define MARLIX_SPAN_ACCESS(bits)                                                                   \
    template <typename Sync = NoSync>                                                              \
    MARLIX_ALWAYS_INLINE u##bits guest_load##bits##_in(u8* span, u32 at, MemoryView* view,         \
                                                       u32 address, const Sync& sync = {}) {       \
        return guest_load_in<u##bits>(span, at, view, address, sync);                              \
    }                                                                                              \
    template <typename Sync = NoSync>                                                              \
    MARLIX_ALWAYS_INLINE void guest_store##bits##_in(                                              \
        u8* span, u32 at, MemoryView* view, u32 address, u##bits value, const Sync& sync = {}) {   \
        guest_store_in<u##bits>(span, at, view, address, value, sync);                             \
    }
MARLIX_SPAN_ACCESS(8)
MARLIX_SPAN_ACCESS(16)
MARLIX_SPAN_ACCESS(32)
#undef MARLIX_SPAN_ACCESS

// A span access with no check of its own: in a loop's copy that runs only when the span is not
// null (walk_spans.h), and in a straight run's copy that runs when its span is in RAM
// (run_spans.h). `at` is the access's distance from the span's start.
#define MARLIX_UNCHECKED_SPAN_ACCESS(bits)                                                         \
    MARLIX_ALWAYS_INLINE u##bits guest_span_load##bits(const u8* span, u32 at) {                   \
        return ram_read<u##bits>(span + at);                                                       \
    }                                                                                              \
    MARLIX_ALWAYS_INLINE void guest_span_store##bits(u8* span, u32 at, u##bits value) {            \
        ram_write<u##bits>(span + at, value);                                                      \
    }
MARLIX_UNCHECKED_SPAN_ACCESS(8)
MARLIX_UNCHECKED_SPAN_ACCESS(16)
MARLIX_UNCHECKED_SPAN_ACCESS(32)
#undef MARLIX_UNCHECKED_SPAN_ACCESS

// Accesses through pointers a loop steps by a constant each round
// (tools/marlixc/passes/walk_spans.h). The rounds the loop may run: how many steps take `from` to
// `to`, or 0 when `to - from` is no nonzero multiple of the step.
MARLIX_ALWAYS_INLINE u32 guest_walk_rounds(u32 from, u32 to, i32 step) {
    const u32 stride = step < 0 ? 0u - u32(step) : u32(step);
    const u32 distance = step < 0 ? from - to : to - from;
    return distance % stride == 0 ? distance / stride : 0u;
}

// Whether the bytes from `low` past the lower end to `high` past the upper end of a pointer that
// starts at `from` and moves `rounds` steps all lie in RAM's own segment. The extent is at most
// RAM's size, so that neither it nor the size wraps.
struct WalkRange {
    u32 start, size;
};
MARLIX_ALWAYS_INLINE WalkRange guest_walk_range(u32 rounds, u32 from, i32 step, i32 low, i32 high) {
    const u32 stride = step < 0 ? 0u - u32(step) : u32(step);
    const u32 extent = rounds * stride;
    return {(step < 0 ? from - extent : from) + u32(low), extent + u32(high - low)};
}
MARLIX_ALWAYS_INLINE bool guest_ram_walk(u32 rounds, u32 from, i32 step, i32 low, i32 high) {
    const u32 stride = step < 0 ? 0u - u32(step) : u32(step);
    if (rounds == 0 || rounds > ram_size / stride) return false;
    const WalkRange range = guest_walk_range(rounds, from, step, low, high);
    return range.size <= ram_size && range.start - ram_start <= ram_size - range.size;
}

// Whether two ranges of guest addresses, each already tested to lie in RAM's own segment (so
// that neither end wraps), share no byte; the walk's form asks it of the range a walk that
// passed `guest_ram_walk` reaches. The copy of a loop that holds a span's slots in locals runs
// only when nothing else it reaches meets the span (tools/marlixc/passes/copy_locals.h).
MARLIX_ALWAYS_INLINE bool guest_apart(u32 a, u32 a_size, u32 b, u32 b_size) {
    return a + a_size <= b || b + b_size <= a;
}
MARLIX_ALWAYS_INLINE bool guest_walk_apart(u32 rounds, u32 from, i32 step, i32 low, i32 high,
                                           u32 start, u32 size) {
    const WalkRange range = guest_walk_range(rounds, from, step, low, high);
    return guest_apart(range.start, range.size, start, size);
}

// An access of the loop's copy that runs when the walk is RAM's base, through `base` plus
// `offset`: the test where the loop was entered proved the address lies in RAM, so the sum does
// not wrap and is taken as a plain integer, which the compiler folds with RAM's start into the
// host access's displacement. A table lookup's entry form goes from the table's pointer by an
// index in entries of `size` bytes, so that the host compiler can scale it in the address.
// The copy may hold a walked pointer in 64 bits (it never wraps there): then it is taken whole.
MARLIX_ALWAYS_INLINE u8* guest_walk_at(u8* walk, u32 base, i32 offset) {
    return walk + (std::intptr_t(base) + offset - std::intptr_t(ram_start));
}
MARLIX_ALWAYS_INLINE u8* guest_walk_at(u8* walk, u64 base, i32 offset) {
    return walk + (std::intptr_t(base) + offset - std::intptr_t(ram_start));
}
#define MARLIX_WALK_ACCESS(bits)                                                                   \
    template <typename Base>                                                                       \
    MARLIX_ALWAYS_INLINE u##bits guest_walk_load##bits(u8* walk, Base base, i32 offset) {          \
        return ram_read<u##bits>(guest_walk_at(walk, base, offset));                               \
    }                                                                                              \
    template <typename Base>                                                                       \
    MARLIX_ALWAYS_INLINE void guest_walk_store##bits(u8* walk, Base base, i32 offset,              \
                                                     u##bits value) {                              \
        ram_write<u##bits>(guest_walk_at(walk, base, offset), value);                              \
    }                                                                                              \
    MARLIX_ALWAYS_INLINE u##bits guest_walk_entry_load##bits(const u8* table, u32 index,           \
                                                             u32 size) {                           \
        return ram_read<u##bits>(table + std::size_t(index) * size);                               \
    }                                                                                              \
    MARLIX_ALWAYS_INLINE void guest_walk_entry_store##bits(u8* table, u32 index, u32 size,         \
                                                           u##bits value) {                        \
        ram_write<u##bits>(table + std::size_t(index) * size, value);                              \
    }
MARLIX_WALK_ACCESS(8)
MARLIX_WALK_ACCESS(16)
MARLIX_WALK_ACCESS(32)
#undef MARLIX_WALK_ACCESS

MARLIX_ALWAYS_INLINE u32 guest_max(u32 a, u32 b) {
    return i32(a) > i32(b) ? a : b;
}
MARLIX_ALWAYS_INLINE u32 guest_min(u32 a, u32 b) {
    return i32(a) < i32(b) ? a : b;
}
MARLIX_ALWAYS_INLINE u32 guest_rotr(u32 value, u32 amount) {
    return std::rotr(value, int(amount & 31));
}
MARLIX_ALWAYS_INLINE u32 guest_clz(u32 value) {
    return u32(std::countl_zero(value));
}

MARLIX_ALWAYS_INLINE u32 guest_bitrev(u32 v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Swaps the bytes inside each halfword.
MARLIX_ALWAYS_INLINE u32 guest_wsbh(u32 v) {
    return ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
}
// Reverses the four bytes of the word.
MARLIX_ALWAYS_INLINE u32 guest_wsbw(u32 v) {
    return std::rotr(guest_wsbh(v), 16);
}

// The multiply and divide group on hi and lo wherever they are held: the context, or the
// locals a unit body keeps them in between the points where the runtime looks. hi and lo are
// written together from one 64-bit value.
MARLIX_ALWAYS_INLINE void guest_set_hilo(u32& hi, u32& lo, u64 value) {
    hi = u32(value >> 32);
    lo = u32(value);
}
MARLIX_ALWAYS_INLINE u64 guest_hilo(u32 hi, u32 lo) {
    return (u64(hi) << 32) | lo;
}

MARLIX_ALWAYS_INLINE void guest_mult(u32& hi, u32& lo, u32 a, u32 b) {
    guest_set_hilo(hi, lo, u64(i64(i32(a)) * i64(i32(b))));
}
MARLIX_ALWAYS_INLINE void guest_multu(u32& hi, u32& lo, u32 a, u32 b) {
    guest_set_hilo(hi, lo, u64(a) * b);
}
MARLIX_ALWAYS_INLINE void guest_madd(u32& hi, u32& lo, u32 a, u32 b) {
    guest_set_hilo(hi, lo, guest_hilo(hi, lo) + u64(i64(i32(a)) * i64(i32(b))));
}
MARLIX_ALWAYS_INLINE void guest_maddu(u32& hi, u32& lo, u32 a, u32 b) {
    guest_set_hilo(hi, lo, guest_hilo(hi, lo) + u64(a) * b);
}

// Signed division never traps: by zero it gives lo = -1 (or 1 for a negative dividend) and
// hi = the dividend; the most negative number divided by -1 gives itself with remainder 0.
MARLIX_ALWAYS_INLINE void guest_div(u32& hi, u32& lo, u32 a, u32 b) {
    const i32 n = i32(a), d = i32(b);
    if (d == 0) {
        lo = n < 0 ? 1u : 0xFFFFFFFFu;
        hi = a;
    } else if (a == 0x80000000u && d == -1) {
        lo = 0x80000000u;
        hi = 0;
    } else {
        lo = u32(n / d);
        hi = u32(n % d);
    }
}

MARLIX_ALWAYS_INLINE void guest_divu(u32& hi, u32& lo, u32 a, u32 b) {
    if (b == 0) {
        lo = 0xFFFFFFFFu;
        hi = a;
    } else {
        lo = a / b;
        hi = a % b;
    }
}

#define MARLIX_HILO_ON_CONTEXT(name)                                                               \
    MARLIX_ALWAYS_INLINE void name(AllegrexContext& ctx, u32 a, u32 b) {                           \
        name(ctx.hi, ctx.lo, a, b);                                                                \
    }
MARLIX_HILO_ON_CONTEXT(guest_mult)
MARLIX_HILO_ON_CONTEXT(guest_multu)
MARLIX_HILO_ON_CONTEXT(guest_madd)
MARLIX_HILO_ON_CONTEXT(guest_maddu)
MARLIX_HILO_ON_CONTEXT(guest_div)
MARLIX_HILO_ON_CONTEXT(guest_divu)
#undef MARLIX_HILO_ON_CONTEXT

// The constants of one unit's entry table.
struct UnitEntryTable {
    const u16* slots;
    u32 first;      // first entry address
    u32 code_bytes; // last entry address - first entry address + 4
    u16 count;      // number of entries
};

// The ordinal of the entry at pc, or 0 when pc is not an entry of the unit. The body's head
// tests the ordinal against the count before its switch.
// A pc off the word grid rotates its low bits to the top of the slot index, past every slot: the
// one bound test covers both.
MARLIX_ALWAYS_INLINE u16 unit_entry_ordinal(const UnitEntryTable& table, u32 pc) {
    const u32 slot = std::rotr(pc - table.first, 2);
    if (slot >= table.code_bytes / 4) return 0;
    return table.slots[slot];
}

// The entry slots of a whole program (the registration file holds them): one per word from the
// program's first window on, each the entry's ordinal in its own unit or 0, so that the slot's
// window is the unit. A computed jump that leaves its body's window finds the body it goes on in
// and that body's entry with one lookup. Only the runtime's units are looked at, so that `unit`
// always indexes its tables.
struct UnitEntry {
    u32 unit;
    u16 ordinal; // 0: no entry
};
inline constexpr u32 unit_window_words = 0x4000 / 4;

MARLIX_ALWAYS_INLINE UnitEntry program_entry(const u16* slots, u32 base, u32 count, u32 pc) {
    const u32 slot = std::rotr(pc - base, 2);
    if (slot >= std::min(count, max_units * unit_window_words)) return {0, 0};
    return {slot / unit_window_words, slots[slot]};
}

// The direct call of a unit's body, or of one of a split unit's functions, at entry `ordinal`
// (0: the entry ctx.pc names), with its depth and tick accounting. True when the callee
// returned on the same guest thread and the tick let it go on.
MARLIX_ALWAYS_INLINE bool run_unit_body(Runtime& runtime, AllegrexContext& ctx, UnitBody body,
                                        u16 ordinal, MemoryView* view) {
    {
        const ChainDepthScope depth(runtime);
        body(runtime, ctx, ordinal, view);
    }
    if (runtime.thread_switched) {
        if (tick_period != 0) ++runtime.tick_counter;
        return false;
    }
    if (tick_period != 0 && ++runtime.tick_counter >= tick_period) return tick(runtime, ctx);
    return true;
}

// The same out of line: the depth it saves across the call then lives in its own frame, not in a
// register every entry into a large calling body saves and restores.
MARLIX_NOINLINE inline bool call_unit_body(Runtime& runtime, AllegrexContext& ctx, UnitBody body,
                                           u16 ordinal, MemoryView* view) {
    return run_unit_body(runtime, ctx, body, ordinal, view);
}

// A known transfer to entry `ordinal` of unit `unit` at guest address `target`, through `call`.
// True when the callee returned normally on the same guest thread and the run goes on; false
// when the body must return at once (declined, thread switch, or a stop inside the callee).
template <auto call>
MARLIX_ALWAYS_INLINE bool transfer_through(Runtime& runtime, AllegrexContext& ctx, u32 unit,
                                           UnitBody body, u16 ordinal, u32 target,
                                           MemoryView* view) {
    // The common path first: `unit_tail_enter` is nonzero only while units are on and this one
    // is not overridden, so one byte answers both of the tests below. The call is written once,
    // so that each call site inlines one copy of it.
    if (MARLIX_UNLIKELY(runtime.unit_tail_enter[unit] == 0 ||
                        runtime.chain_depth >= runtime.chain_limit)) {
        if (!runtime.units_enabled) {
            ctx.pc = target;
            return chain_unit(runtime, ctx, unit, view) && !runtime.stopped;
        }
        if (runtime.unit_overridden[unit] != 0) {
            ctx.pc = target;
            return chain(runtime, ctx, view) && !runtime.stopped;
        }
        if (runtime.chain_depth >= runtime.chain_limit) {
            ctx.pc = target;
            return false;
        }
    }
    return call(runtime, ctx, body, ordinal, view) && !runtime.stopped;
}

// A call into another unit.
MARLIX_ALWAYS_INLINE bool transfer_to_unit(Runtime& runtime, AllegrexContext& ctx, u32 unit,
                                           UnitBody body, u16 ordinal, u32 target,
                                           MemoryView* view) {
    return transfer_through<call_unit_body>(runtime, ctx, unit, body, ordinal, target, view);
}

// A call from a function of a split unit, to its own unit or another: the call's accounting is
// inline, since a small function has few registers to save around it (the state chart 7 %
// faster than out of line for the calls within a unit).
MARLIX_ALWAYS_INLINE bool transfer_to_function(Runtime& runtime, AllegrexContext& ctx, u32 unit,
                                               UnitBody body, u16 ordinal, u32 target,
                                               MemoryView* view) {
    return transfer_through<run_unit_body>(runtime, ctx, unit, body, ordinal, target, view);
}

// A jump to another unit's entry that ends the body, with ctx.pc already at its target, on its
// common path: the unit may be tail-entered (units on and the unit not overridden: the runtime
// keeps `unit_tail_enter` zero otherwise), the chain is below its limit and the jump's tick is
// not the one that reaches the period. True when it is, with the jump counted as one link of the
// chain (the runtime's entry into a unit starts the count afresh) and one tick: the body then goes
// on in that unit's body as a tail call, which leaves no host frame. False leaves everything as
// it was, for `jump_to_unit` to decide.
MARLIX_ALWAYS_INLINE bool jump_to_unit_at_once(Runtime& runtime, u32 unit) {
    if (runtime.unit_tail_enter[unit] == 0 || runtime.chain_depth >= runtime.chain_limit)
        return false;
    const u64 period = tick_period;
    if (period != 0 && runtime.tick_counter + 1 >= period) return false;
    ++runtime.chain_depth;
    if (period != 0) ++runtime.tick_counter;
    return true;
}

// A jump into unit `into`'s code that the body of unit `back` runs from a copy of its own, on the
// common path: both units may be tail-entered (so no override or unit-table change has to see
// the jump) and none of the `ticks` ticks counted for it (the jump in, and the jump back when
// the copy always ends in one) is the one that reaches the period. True when that holds, with
// the ticks counted as the jumps between windows the copy stands for would count them; it makes
// no link of the chain, since it leaves no body. False leaves everything as it was: the jump
// between windows decides.
MARLIX_ALWAYS_INLINE bool enter_copy_at_once(Runtime& runtime, u32 into, u32 back, u32 ticks) {
    if ((runtime.unit_tail_enter[into] & runtime.unit_tail_enter[back]) == 0) return false;
    const u64 period = tick_period;
    if (period != 0 && runtime.tick_counter + ticks >= period) return false;
    if (period != 0) runtime.tick_counter += ticks;
    return true;
}

// The body a computed jump to ctx.pc goes on in, as a tail call counted like `jump_to_unit`'s;
// null when the body must return to the runtime instead: the chain is at its limit, no unit's
// window holds pc, the unit may not be tail-entered, or the tick switched threads or stopped the
// run.
MARLIX_ALWAYS_INLINE UnitBody next_unit_body(Runtime& runtime, AllegrexContext& ctx) {
    if (runtime.chain_depth >= runtime.chain_limit) return nullptr;
    const i64 unit = unit_index_of(runtime, ctx.pc & guest_mask);
    if (unit < 0 || runtime.unit_tail_enter[unit] == 0) return nullptr;
    if (!count_tail_link(runtime, ctx)) return nullptr;
    return runtime.unit_body[unit];
}

// A transfer through the registry: pc = target, then `chain`.
MARLIX_ALWAYS_INLINE bool transfer_by_chain(Runtime& runtime, AllegrexContext& ctx, u32 target,
                                            MemoryView* view) {
    ctx.pc = target;
    return chain(runtime, ctx, view) && !runtime.stopped;
}

// A call the game profile may serve natively: pc = target, then `call_predicted`.
MARLIX_ALWAYS_INLINE bool transfer_predicted(Runtime& runtime, AllegrexContext& ctx,
                                             u32 predicted) {
    call_predicted(runtime, predicted, ctx);
    return !runtime.stopped;
}

// The body of every import stub: hand the call to the HLE bridge, then return to the caller
// unless the handler redirected the guest, switched threads or stopped the run. True when the
// run stopped or the same thread goes on.
inline bool run_import_stub(Runtime& runtime, AllegrexContext& ctx, u32 stub_index,
                            std::string_view module, u32 nid) {
    const ThreadSnapshot before = take_thread_snapshot();
    const u32 ra = ctx.gpr[reg_ra];
    const u32 pc = ctx.pc;
    call_hle(runtime, stub_index, module, nid, ctx);
    if (stopped(runtime)) return true;
    const bool same = same_thread(before);
    if (same && ctx.pc == pc) ctx.pc = ra;
    return same;
}

} // namespace marlix
