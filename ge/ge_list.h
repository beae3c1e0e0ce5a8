// Display lists and the GE callback table.
//
// A list (`GeList`) is created queued by an enqueue, becomes running while the interpreter runs
// it, and leaves a run stalled (at its stall address), paused (FINISH after SIGNAL behaviour 3),
// finished or in error. Lists live in one table keyed by id (0x35000000 + slot, 64 slots);
// free and finished lists give their id up for reuse, the others keep it until dequeued.
//
// The callback table maps a callback id to the four words the guest registered: SIGNAL and
// FINISH of a list look their functions up by the list's `callback_id`.
//
// Threads: with the GE worker started, the list table is touched only under the GE mutex and the
// worker runs a copy of the list; the callback table and the GE state are changed on the main
// thread only while the worker is idle.
#pragma once

#include "ge/ge_callback_event.h"
#include "ge/ge_state.h"
#include "runtime/runtime.h"

#include <map>
#include <vector>

namespace marlix {

enum class GeListState : u32 {
    free = 0,
    queued = 1,
    running = 2,
    finished = 3,
    paused = 4,
    stalled = 5,
    error = 6,
};

struct GeCallFrame {
    u32 return_pc;
    u32 saved_offset;
    u32 saved_base;
};

inline constexpr u32 ge_command_limit = 4'000'000;
inline constexpr u32 ge_default_max_depth = 32;
inline constexpr u32 ge_list_id_base = 0x35000000;
inline constexpr u32 ge_list_slots = 64;

struct GeList {
    u32 id = 0;
    u32 start = 0;
    u32 pc = 0;
    u32 stall = 0;
    i32 callback_id = 0;
    u32 context_addr = 0;
    u32 max_depth = ge_default_max_depth;
    GeListState state = GeListState::free;
    u8 signal_behaviour = 0;
    u16 signal_value = 0;
    std::vector<GeCallFrame> call_stack;
    u64 op_counts[256] = {};
    u64 commands = 0;
    u64 prims = 0;
    bool context_saved = false;
    GeState saved_state{};
};

struct GeCallbackRecord {
    u32 signal_func;
    u32 signal_arg;
    u32 finish_func;
    u32 finish_arg;
};

// The value the synchronisation handlers report for a list state.
u32 reported_list_state(GeListState state);
// A list that holds its id: queued, running, paused, stalled or in error.
bool list_holds_id(GeListState state);

struct GeListTables {
    std::map<u32, GeList> lists;
    u32 id_cursor = 0;
    std::map<i32, GeCallbackRecord> callbacks;
    i32 next_callback_id = 0;
    u32 edram_translation_width = 0;
};

// Process-wide; see the thread rules above.
GeListTables& ge_list_tables();
void reset_ge_list_tables();

// 0 when all 64 ids are in use.
u32 allocate_ge_list_id(GeListTables& tables);

// The next pc an event carries under the compiled SDK version.
u32 event_next_pc(u32 next_pc);
// Appends the SIGNAL (signal true) or FINISH callback of the list's record; false when the
// record is absent or its function is 0.
bool queue_ge_callback(const GeList& list, bool signal, u16 value, u32 next_pc,
                       std::vector<GeCallbackEvent>& events);

// Enqueue with a context: keep a copy of the GE state in the list and write it to the guest's
// context block in command-word form. The block must have been checked to lie in guest memory.
void save_list_context(Runtime& rt, GeList& list);
void write_ge_context(Runtime& rt, u32 address, const GeState& state);
// A finished list with a saved context puts the GE state back as it was at enqueue.
void restore_list_context(const GeList& list);

// Values the GE reads from the system services: the compiled SDK version and the vblank count.
// The system services install their readers at profile installation; until then both are 0.
struct GeServiceReaders {
    u32 (*compiled_sdk_version)() = nullptr;
    u64 (*vblank_count)() = nullptr;
};
GeServiceReaders& ge_service_readers();
u32 ge_compiled_sdk_version();
u64 ge_vblank_count();

} // namespace marlix
