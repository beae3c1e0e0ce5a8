/*
 * Display lists go from guest arguments to execution here. An enqueue checks the arguments into an
 * `EnqueueRequest`, admits the list to the shared table under a fresh id, and then either runs it
 * at once on this thread or queues it for the worker. Once the worker has started, list entries
 * are looked up and changed under the GE mutex, while registers and callbacks are touched after
 * waiting for the worker to go idle. Callbacks of lists run here go to the calling guest thread;
 * those of the worker go to the pending GE interrupts through the sink that `reset_ge_core`
 * installs.
 */
#include "hle/ge/ge_user.h"

#include "ge/display_list.h"
#include "ge/ge_async.h"
#include "ge/ge_list.h"
#include "ge/list_summary.h"
#include "ge/phase_timers.h"
#include "hle/kernel/callbacks.h"
#include "hle/kernel/system_memory.h"
#include "host/display.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace marlix {

namespace {

namespace err {
// These go back to the game in v0. Bit 31 is set in each, so a game that reads v0 as a signed
// number sees a negative value.
constexpr u32 invalid_address = 0x80000103;
constexpr u32 bad_pointer = 0x800200D3;
constexpr u32 stack_too_deep = 0x80000104;
constexpr u32 list_busy = 0x80000021;
constexpr u32 no_free_list = 0x80020190;
constexpr u32 not_found = 0x80000100;
constexpr u32 list_running = 0x800201A7;
constexpr u32 bad_mode = 0x800001FE;
constexpr u32 bad_register = 0x80000102;
} // namespace err

// Size of a saved context in guest memory: 512 words of 4 bytes, of which the first 256 hold
// registers.
constexpr u32 context_bytes = 2048;

u32 arg(const AllegrexContext& ctx, u32 index) {
    return ctx.gpr[reg_a0 + index];
}

void result(AllegrexContext& ctx, u32 value) {
    ctx.gpr[reg_v0] = value;
}

// The GE mutex when the worker may touch the list table; no lock otherwise.
std::unique_lock<std::mutex> table_lock() {
    // A default-built lock owns no mutex, so callers can keep the returned object for their scope
    // in both modes. The mutex is not recursive: a caller that already holds it must not call
    // this.
    if (!ge_async_worker_started()) return {};
    return std::unique_lock<std::mutex>(ge_async_state().mutex);
}

// The list as built from the guest's arguments, before it has an id or a place in the table.
// `option` is the guest address of the option block, kept after parsing for the diagnostic line.
struct EnqueueRequest {
    GeList list;
    u32 option = 0;
};

// Reads and checks the arguments and the option block; an error code on failure.
u32 read_enqueue_request(Runtime& rt, const AllegrexContext& ctx, EnqueueRequest& request) {
    // The mask drops the top four address bits, so 0x48804000 and 0x08804000 become the same start
    // address. `start_address_busy` compares these masked values.
    const u32 start = arg(ctx, 0) & 0x0FFFFFFF;
    const u32 stall = arg(ctx, 1) & 0x0FFFFFFF;
    // Joining both addresses with OR tests their alignment at once: a stall of 0x08804102 leaves
    // bit 1 set and is refused whatever the start is.
    if (((start | stall) & 3) != 0 || !valid_range(rt, start, 4)) return err::invalid_address;
    GeList& list = request.list;
    list.start = list.pc = start;
    list.stall = stall;
    list.callback_id = static_cast<i32>(arg(ctx, 2));
    list.state = GeListState::queued;
    const u32 option = request.option = arg(ctx, 3);
    if (option != 0) {
        if (!valid_range(rt, option, 4)) return err::bad_pointer;
        const u32 size = read32(rt, option);
        // The block's first word is its size and decides which fields are read: below 8 none, from
        // 8 the context address, from 16 also the stack depth. The range check grows with it, so a
        // short block near the end of memory is still accepted.
        if (size >= 8) {
            if (!valid_range(rt, option, 8)) return err::bad_pointer;
            list.context_addr = read32(rt, option + 4);
        }
        if (size >= 16) {
            if (!valid_range(rt, option, 16)) return err::bad_pointer;
            const u32 count = read32(rt, option + 8);
            if (count > 255) return err::stack_too_deep;
            // A depth of 0 keeps the default of `GeList`; 255 is the largest accepted value.
            if (count != 0) list.max_depth = count;
        }
    }
    // Checked before admission, so a refused request leaves no entry in the table.
    if (list.context_addr != 0 && !valid_range(rt, list.context_addr, context_bytes))
        return err::bad_pointer;
    return 0;
}

// A dequeued list stays in the table with state `free`, so finding the address is not enough: the
// state decides whether it is still taken.
bool start_address_busy(const GeListTables& tables, u32 start) {
    return std::any_of(tables.lists.begin(), tables.lists.end(), [&](const auto& entry) {
        return entry.second.start == start && entry.second.state != GeListState::free &&
               entry.second.state != GeListState::finished &&
               entry.second.state != GeListState::error;
    });
}

// Stores the new list under a fresh id; 0 with the error code in `code` when it cannot.
u32 admit_list(Runtime& rt, EnqueueRequest& request, u32& code) {
    GeListTables& tables = ge_list_tables();
    if (start_address_busy(tables, request.list.start)) {
        code = err::list_busy;
        return 0;
    }
    // Id 0 stands for failure throughout: the allocator returns it when it has no id to give, and
    // callers of this function then report `code`. With the worker started, the caller must hold
    // the GE mutex.
    const u32 id = allocate_ge_list_id(tables);
    if (id == 0) {
        code = err::no_free_list;
        return 0;
    }
    request.list.id = id;
    save_list_context(rt, request.list);
    // The table receives a copy. The id and whatever the context save sets must therefore be on
    // the request before this line; later changes have to go to the table entry.
    tables.lists[id] = request.list;
    return id;
}

void print_enqueue_line(const char* tag, u32 id, const EnqueueRequest& request) {
    if (!ge_diag_enabled()) return;
    const GeList& list = request.list;
    std::fprintf(stderr, "[%s] enqueue id=%s list=%s stall=%s cbid=%d option=%s stack=%u\n", tag,
                 hex32(id).c_str(), hex32(list.start).c_str(), hex32(list.stall).c_str(),
                 list.callback_id, hex32(request.option).c_str(), list.max_depth);
}

// Runs a list on the main thread and queues its callbacks on the calling thread, which resumes
// at ra with `value` in v0.
void run_on_main_thread(Runtime& rt, AllegrexContext& ctx, GeList& list, u32 value) {
    std::vector<GeCallbackEvent> events;
    // On failure the context stays as it was: no result is written and the collected events are
    // dropped.
    if (!execute_display_list(rt, list, events, nullptr)) return;
    // This replaces the whole guest context, so callers return straight after and write no result
    // of their own.
    ctx = queue_callbacks_for_current(resume_at_ra(ctx, value), std::move(events));
}

// `head` matters on the worker path alone. Without the worker the list runs inside this call, so
// there is no queue to jump.
void enqueue_display_list(Runtime& rt, AllegrexContext& ctx, bool head) {
    EnqueueRequest request;
    if (const u32 code = read_enqueue_request(rt, ctx, request)) return result(ctx, code);
    u32 code = 0;
    if (!ge_async_allowed()) {
        const u32 id = admit_list(rt, request, code);
        if (id == 0) return result(ctx, code);
        print_enqueue_line("ge", id, request);
        run_on_main_thread(rt, ctx, ge_list_tables().lists[id], id);
        return;
    }
    // Admission saves the context, so a list that carries one first waits until the worker has no
    // list in progress. The wait comes before the mutex is taken below.
    if (request.list.context_addr != 0 && !wait_ge_async_idle(rt)) return;
    start_ge_async_worker(rt);
    GeAsyncState& state = ge_async_state();
    u32 id = 0;
    {
        // Admission and queueing share one lock, so the worker cannot see the new table entry
        // without its work item.
        const std::lock_guard<std::mutex> lock(state.mutex);
        id = admit_list(rt, request, code);
        if (id == 0) return result(ctx, code);
        queue_ge_work_locked(state, id, request.list.stall, head);
    }
    print_enqueue_line("ge-async", id, request);
    memory_fence();
    // Notified after the lock is released, so the woken worker does not at once block on the
    // mutex.
    state.condition.notify_one();
    result(ctx, id);
}

// An empty table gives 0. The caller holds the table lock.
u32 largest_reported_state() {
    u32 largest = 0;
    for (const auto& [id, list] : ge_list_tables().lists)
        largest = std::max(largest, reported_list_state(list.state));
    return largest;
}

bool translation_width_valid(u32 width) {
    // Accepts 0, 0x200, 0x400, 0x800 and 0x1000. The last test rejects values with more than one
    // bit set: 0x600 & 0x5FF is 0x400, not 0.
    return width == 0 || (width >= 0x200 && width <= 0x1000 && (width & (width - 1)) == 0);
}

bool context_block_valid(Runtime& rt, u32 address) {
    return address != 0 && valid_range(rt, address, context_bytes);
}

void deliver_worker_events(std::vector<GeCallbackEvent>&& events) {
    auto& pending = pending_ge_interrupts();
    // Appended at the back, so events of earlier batches stay ahead of these.
    pending.insert(pending.end(), events.begin(), events.end());
}

} // namespace

void sceGeEdramGetAddr(Runtime&, AllegrexContext& ctx) {
    result(ctx, edram_start);
}

void sceGeEdramGetSize(Runtime&, AllegrexContext& ctx) {
    result(ctx, edram_size);
}

void sceGeEdramSetAddrTranslation(Runtime&, AllegrexContext& ctx) {
    const u32 width = arg(ctx, 0);
    if (!translation_width_valid(width)) return result(ctx, err::bad_mode);
    u32& stored = ge_list_tables().edram_translation_width;
    // The result is the previous width, and `stored` is a reference, so it must be read before the
    // next line overwrites it. With 0x400 stored, a call with 0x200 returns 0x400.
    result(ctx, stored);
    stored = width;
}

void set_ge_callback(Runtime& rt, AllegrexContext& ctx) {
    if (!wait_ge_async_idle(rt)) return;
    const u32 block = arg(ctx, 0);
    if (block == 0 || !valid_range(rt, block, 16)) return result(ctx, err::bad_pointer);
    // The four words are copied now, so the game may reuse the block after the call.
    const GeCallbackRecord record{read32(rt, block), read32(rt, block + 4), read32(rt, block + 8),
                                  read32(rt, block + 12)};
    GeListTables& tables = ge_list_tables();
    // Ids count upward and removing a callback does not give its id back, so an old id does not
    // come to name a newer callback.
    const i32 id = tables.next_callback_id++;
    tables.callbacks[id] = record;
    if (ge_diag_enabled())
        std::fprintf(stderr, "[ge] callback uid=%d signal=%s finish=%s\n", id,
                     hex32(record.signal_func).c_str(), hex32(record.finish_func).c_str());
    result(ctx, static_cast<u32>(id));
}

void remove_ge_callback(Runtime& rt, AllegrexContext& ctx) {
    // Waiting first means no worker list is still in progress when its callback record disappears.
    if (!wait_ge_async_idle(rt)) return;
    const bool erased = ge_list_tables().callbacks.erase(static_cast<i32>(arg(ctx, 0))) != 0;
    result(ctx, erased ? 0 : err::not_found);
}

void enqueue_display_list_tail(Runtime& rt, AllegrexContext& ctx) {
    enqueue_display_list(rt, ctx, false);
}

void enqueue_display_list_head(Runtime& rt, AllegrexContext& ctx) {
    enqueue_display_list(rt, ctx, true);
}

// Cancels a list that is not running. The entry is kept and marked free, which releases its start
// address for another enqueue.
void dequeue_display_list(Runtime&, AllegrexContext& ctx) {
    const u32 id = arg(ctx, 0);
    const bool async = ge_async_worker_started();
    GeAsyncState& state = ge_async_state();
    {
        const auto lock = table_lock();
        auto& lists = ge_list_tables().lists;
        const auto entry = lists.find(id);
        if (entry == lists.end()) return result(ctx, err::not_found);
        if (entry->second.state == GeListState::running) return result(ctx, err::list_running);
        // A queued list also has a work item and a shared stall value on the worker's side. Both
        // must go, or the worker would pick up a freed list; the in-flight count drops only when
        // an item was really removed.
        if (async && entry->second.state == GeListState::queued) {
            const auto removed =
                std::erase_if(state.work, [&](const GeAsyncWork& item) { return item.id == id; });
            if (removed != 0) state.in_flight.fetch_sub(1);
            state.queued.erase(id);
        }
        entry->second.state = GeListState::free;
    }
    // Wakes all waiters, since the in-flight count they may depend on can have dropped.
    if (async) state.condition.notify_all();
    result(ctx, 0);
}

// Moves a list's stall address. Without the worker, a stalled list continues inside this call.
// With it, the new address either reaches the work item the worker already has or sends a stalled
// list back to the queue.
void update_list_stall(Runtime& rt, AllegrexContext& ctx) {
    const u32 id = arg(ctx, 0);
    if ((arg(ctx, 1) & 3) != 0) return result(ctx, err::invalid_address);
    const u32 stall = arg(ctx, 1) & 0x0FFFFFFF;
    auto& lists = ge_list_tables().lists;
    if (!ge_async_worker_started()) {
        const auto entry = lists.find(id);
        if (entry == lists.end()) return result(ctx, err::not_found);
        entry->second.stall = stall;
        if (entry->second.state == GeListState::stalled)
            return run_on_main_thread(rt, ctx, entry->second, 0);
        // No list ran, so there are no callbacks to queue, but the guest resumes by the same route
        // as after a run, with 0 in v0.
        ctx = queue_callbacks_for_current(resume_at_ra(ctx, 0), {});
        return;
    }
    start_ge_async_worker(rt);
    GeAsyncState& state = ge_async_state();
    bool queued = false;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        const auto entry = lists.find(id);
        if (entry == lists.end()) return result(ctx, err::not_found);
        entry->second.stall = stall;
        // This lookup comes first so that a list which already has work gets the new address
        // through the shared value and not a second work item.
        if (const auto shared = state.queued.find(id); shared != state.queued.end()) {
            shared->second->store(stall);
        } else if (entry->second.state == GeListState::stalled) {
            // The state changes under the same lock as the queueing, so another update cannot find
            // the list stalled and queue it twice.
            entry->second.state = GeListState::queued;
            queue_ge_work_locked(state, id, stall, false);
            queued = true;
        }
    }
    if (queued) state.condition.notify_one();
    result(ctx, 0);
}

void sync_display_list(Runtime& rt, AllegrexContext& ctx) {
    const u32 id = arg(ctx, 0);
    const u32 mode = arg(ctx, 1);
    if (mode >= 2) return result(ctx, err::bad_mode);
    // Mode 0 waits for the list and mode 1 just polls; both then report its state. The wait must
    // be over before `table_lock` takes the mutex.
    if (ge_async_worker_started() && mode == 0 && !wait_ge_list(rt, id)) return;
    const auto lock = table_lock();
    const auto& lists = ge_list_tables().lists;
    const auto entry = lists.find(id);
    result(ctx, entry == lists.end() ? err::not_found : reported_list_state(entry->second.state));
}

void wait_ge_draw(Runtime& rt, AllegrexContext& ctx) {
    const u32 mode = arg(ctx, 0);
    if (mode >= 2) return result(ctx, err::bad_mode);
    // Mode 0 waits for idle and returns 0; mode 1 returns at once with the largest state reported
    // over all lists in the table.
    if (mode == 0) {
        if (!wait_ge_async_idle(rt)) return;
        return result(ctx, 0);
    }
    const auto lock = table_lock();
    result(ctx, largest_reported_state());
}

void read_ge_register(Runtime& rt, AllegrexContext& ctx) {
    if (!wait_ge_async_idle(rt)) return;
    const u32 index = arg(ctx, 0);
    // The index is unsigned, so -1 arrives as 0xFFFFFFFF and is refused like 256.
    result(ctx, index < 256 ? ge_state().regs[index] : err::bad_register);
}

void store_ge_context(Runtime& rt, AllegrexContext& ctx) {
    if (!wait_ge_async_idle(rt)) return;
    const u32 address = arg(ctx, 0);
    if (!context_block_valid(rt, address)) return result(ctx, err::bad_pointer);
    const GeState& state = ge_state();
    for (u32 i = 0; i < 256; ++i) store32(rt, address + 4 * i, state.regs[i]);
    // The second half holds no registers; clearing it leaves no old guest bytes in the block.
    for (u32 i = 256; i < 512; ++i) store32(rt, address + 4 * i, 0);
    result(ctx, 0);
}

void load_ge_context(Runtime& rt, AllegrexContext& ctx) {
    if (!wait_ge_async_idle(rt)) return;
    const u32 address = arg(ctx, 0);
    if (!context_block_valid(rt, address)) return result(ctx, err::bad_pointer);
    GeState& state = ge_state();
    for (u32 i = 0; i < 256; ++i) state.regs[i] = read32(rt, address + 4 * i);
    // The offset is derived from its register and must be rebuilt after the load. The shift pushes
    // out the top byte: 0xAB001234 becomes 0x00123400.
    state.offset = state.regs[ge_cmd::offset] << 8;
    // The load writes all registers without executing commands, so all generations are bumped,
    // whether or not a value differs.
    bump_all_generations(ge_state_generations());
    result(ctx, 0);
}

void reset_ge_core() {
    // The worker stops first, so that no other thread uses the tables, registers and counters
    // while they are reset.
    stop_ge_async_worker();
    reset_ge_list_tables();
    reset_ge_state();
    reset_ge_async_counters();
    reset_ge_frame_stats();
    ge_frame_time().ge_command_count.store(0);
    // The lambda reads `vblank_count` at the time of each call; storing the number here would
    // freeze it at its reset value.
    ge_service_readers() = {compiled_sdk_version, [] { return vblank_count; }};
    set_ge_event_sink(deliver_worker_events);
}

} // namespace marlix
