// The runtime core.
//
// `Runtime` is the one object through which everything reaches the emulated machine: guest
// memory (2 MiB EDRAM, 64 MiB RAM), the live guest CPU state (`AllegrexContext`), the registry
// of translated functions with its dense tables and the per-window unit table, the chaining and
// tick state, the HLE tables and the stop state. `main` builds exactly one after reading the game
// executable and passes it by reference to every translated function, import stub, HLE handler
// and hook until the process ends.
//
// Terms used across the core:
// - guest address: a 32-bit address as the guest uses it; the top three bits are mirrors and are
//   masked off (`guest_mask`) before anything else looks at it;
// - unit: one generated translation unit covering a 16 KiB window of guest code, entered
//   through its entry callback (`unit_entry`) or, from other generated code, its body;
// - dispatch: one call from the loop in `run` of the function registered at the context's pc;
// - chaining: generated code calling another translated function directly, up to `chain_limit`
//   nested calls, instead of returning to the loop;
// - tick: one counted call; every `tick_period` ticks the scheduler's `tick_hook` runs.
//
// Lifecycle: construction reads the MARLIX_ switches of the core; the loader copies the
// executable in; generated registration, then the system services and the game profile fill the
// registry; `run` executes until something calls `stop` or the dispatch cap is reached.
//
// Everything here is used on the main host thread only, except guest memory, which the
// asynchronous GE worker also reads and writes through the accessors of memory.h.
#pragma once

#include "runtime/context.h"
#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/imports/hle_names.h"
#include "runtime/types.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlix {

struct Runtime;
struct MemoryView;

inline constexpr u32 guest_mask = 0x1FFFFFFF;
inline constexpr u32 ram_start = 0x08000000;
inline constexpr u32 ram_size = 0x04000000;
inline constexpr u32 ram_end = ram_start + ram_size;
inline constexpr u32 edram_start = 0x04000000;
inline constexpr u32 edram_size = 0x00200000;
inline constexpr u32 edram_window_end = 0x04800000;
inline constexpr u32 max_units = 512;
// A unit base no masked guest address reaches: from it, every one lies past the unit table.
inline constexpr u32 unit_shift_off = ~guest_mask;

// The host shape of every function that runs at a guest address. It leaves the next guest
// address in the context's pc.
using RecompiledFunction = void (*)(Runtime&, AllegrexContext&);

// The body of a generated unit. `entry` is the 1-based ordinal of the entry point to start at;
// 0 means "find it from the context's pc", which is what the runtime always passes. `view` is
// not read: a body makes its own view of RAM at its head (one load), so that a jump from body to
// body carries nothing but the runtime, the context and the entry.
using UnitBody = void (*)(Runtime&, AllegrexContext&, u16 entry, MemoryView* view);

using HleHandler = std::function<void(Runtime&, AllegrexContext&)>;

struct FunctionRecord {
    RecompiledFunction function = nullptr;
    std::string name;
};

// What a unit body's inline RAM accesses need, without a call: the RAM and, for the slow path,
// the runtime. RAM's size is fixed, so its bounds are constants of the generated code.
struct MemoryView {
    Runtime* runtime;
    u8* ram_base;
};

// The identity of the running guest thread at one moment.
struct ThreadSnapshot {
    i32 current_thread_uid;
    u64 thread_switch_generation;
};

// Zero-filled guest memory. calloc leaves untouched pages shared with the zero page, so a
// runtime whose RAM is mostly unused costs little.
struct GuestBufferDeleter {
    void operator()(u8* p) const noexcept;
};
using GuestBuffer = std::unique_ptr<u8[], GuestBufferDeleter>;

struct Runtime {
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    GuestBuffer edram;
    GuestBuffer ram;
    u8* ram_base;
    u32 ram_last_byte = ram_size - 1;
    u32 ram_last_half = ram_size - 2;
    u32 ram_last_word = ram_size - 4;
    bool watch_write;
    std::unordered_map<std::string, HleName> hle_names;
    AllegrexContext context{};
    std::unordered_map<u32, FunctionRecord> functions;
    std::vector<RecompiledFunction> dense_functions;
    std::vector<RecompiledFunction> dense_chainable;
    std::array<RecompiledFunction, max_units> unit_entry{};
    std::array<UnitBody, max_units> unit_body{};
    std::array<u8, max_units> unit_overridden{};
    // 1 where generated code may go on in the unit's body by a tail call: units are on, and the
    // unit is registered with its entry and body and not overridden. The registry keeps it, so
    // that a jump between windows tests one byte; `units_enabled` is decided before the
    // generated code registers.
    std::array<u8, max_units> unit_tail_enter{};
    u32 unit_base = 0;
    u32 unit_stride = 0;
    // `unit_base` while units are on with 16 KiB windows, else `unit_shift_off`: what the
    // one-test lookup of `lookup_unit_entry` subtracts. The registry keeps it.
    u32 unit_shift_base = unit_shift_off;
    bool units_enabled = true;
    u32 dense_base = 0;
    u32 chain_depth = 0;
    u32 chain_limit = 48;
    bool thread_switched = false;
    u64 tick_counter = 0;
    u64 chained_count = 0;
    // Node-based maps: a handler's storage never moves, so `import_cache` may point into it.
    std::unordered_map<std::string, std::unordered_map<u32, HleHandler>> hle_modules;
    std::unordered_map<u32, RecompiledFunction> native_fast_paths;
    std::vector<HleHandler*> import_cache;
    std::filesystem::path game_root;
    bool stopped = false;
    std::string stop_reason;
    bool hle_histogram;
    std::unordered_map<std::string, u64> hle_call_counts;
};

// Process-wide state of the running guest thread and the dispatch hooks (main thread only).
using DispatchHook = void (*)(Runtime&, AllegrexContext&, u32 pc, i32 uid);
using ContextHook = void (*)(Runtime&, AllegrexContext&);
using DispatchStatusCallback = void (*)(u64 dispatches, u32 pc);

extern i32 current_thread_uid;
extern u64 thread_switch_generation;
extern char current_thread_name[64];
extern u32 current_dispatch_pc;
extern DispatchHook pre_dispatch_hook;
extern DispatchHook post_dispatch_hook;
extern ContextHook post_hle_hook;
extern ContextHook tick_hook;
extern u64 tick_period;
extern DispatchStatusCallback dispatch_status_callback;
extern u64 dispatch_status_period;

void set_current_thread(i32 uid, const std::string& name);
ThreadSnapshot take_thread_snapshot();
bool same_thread(const ThreadSnapshot& snapshot);

} // namespace marlix
