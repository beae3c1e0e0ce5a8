/*
 * Keeps a queue of display lists and one host thread that runs them. Under the GE mutex a queued
 * item becomes a private copy of its table entry; the copy runs with that mutex released, then
 * goes back into the table, and its callback events join `completions` until a drain hands them to
 * the sink. `in_flight` counts items from queueing to the end of their run, so zero means idle.
 * The shared condition is notified when work ends, when a failure is recorded and when a stop is
 * asked for, and each waiter tests its own predicate.
 */
#include "ge/ge_async.h"

#include "ge/display_list.h"
#include "ge/ge_list.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"

#include <chrono>
#include <exception>
#include <optional>

namespace marlix {

namespace {

// Set only inside the worker's main function. It lets `report_ge_failure` tell the worker, which
// records a failure, from other threads, which stop the run directly.
thread_local bool is_ge_worker = false;

std::atomic<GeEventSink> event_sink{nullptr};

// The steady clock never goes backwards, so the difference of two readings is a valid wait time
// even if the system time is changed.
u64 steady_ns() {
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

// The worker may still wait on its condition when the process ends; stopping it before the
// statics it uses are destroyed keeps the exit orderly even if a caller forgot to.
struct StopAtExit {
    ~StopAtExit() { stop_ge_async_worker(); }
};

// Every state but these three passes, so a stalled list can be run again once it is queued.
bool runnable(GeListState state) {
    return state != GeListState::free && state != GeListState::finished &&
           state != GeListState::error;
}

// Runs the copy; a host exception from the draw code becomes a failure of the list instead of
// ending the process from the worker thread.
bool run_copy(Runtime& rt, GeList& copy, std::vector<GeCallbackEvent>& events,
              std::atomic<u32>* stall) {
    // Must be entered without the GE mutex: the failure path below locks it through
    // `report_ge_failure`, and it is not recursive.
    const std::lock_guard<std::recursive_mutex> render(render_mutex());
    try {
        return execute_display_list(rt, copy, events, stall);
    } catch (const std::exception& error) {
        // The error state reaches the table with the write-back, which ends a `wait_ge_list` on
        // this list and keeps later items for it from running.
        copy.state = GeListState::error;
        report_ge_failure(rt, error.what());
        return false;
    }
}

// The first message wins; later ones are dropped until `reset_ge_async_counters` clears the text.
void record_failure_locked(GeAsyncState& state, const std::string& message) {
    if (state.failure_message.empty()) state.failure_message = message;
}

// Writes the worker's copy back and decides whether the list must run again: a stall update
// that landed after the interpreter stopped at the old stall address is in the shared value.
void write_back_locked(GeAsyncState& state, GeList& copy, const GeAsyncWork& item) {
    // The list is looked up again because the table was unlocked during the run and the entry may
    // be gone. The whole entry is overwritten, so a stall change made during the run survives only
    // through the item's shared value.
    GeListTables& tables = ge_list_tables();
    const auto entry = tables.lists.find(item.id);
    if (entry != tables.lists.end()) entry->second = copy;
    const u32 latest = item.stall->load();
    if (entry != tables.lists.end() && copy.state == GeListState::stalled && latest != copy.stall) {
        // For example, a list that stopped at stall 0x100 while the shared value now reads 0x200
        // is queued again with 0x200. The item is reused, so both runs share one stall value.
        // `in_flight` goes from 1 to 2 here and back to 1 in the caller, so no idle waiter sees
        // zero between the runs.
        entry->second.stall = latest;
        entry->second.state = GeListState::queued;
        state.work.push_back(item);
        ++state.submitted;
        state.in_flight.fetch_add(1);
        return;
    }
    state.queued.erase(item.id);
}

// Entered and left with the GE mutex held; it is released only while the list runs.
void run_item_locked(GeAsyncState& state, std::unique_lock<std::mutex>& lock,
                     const GeAsyncWork& item, GeList& copy) {
    GeListTables& tables = ge_list_tables();
    const auto entry = tables.lists.find(item.id);
    // A skipped item must still leave `in_flight` and wake the waiters, or `wait_ge_async_idle`
    // would never return. It does not count as completed.
    if (!state.runtime || entry == tables.lists.end() || !runnable(entry->second.state)) {
        state.queued.erase(item.id);
        state.in_flight.fetch_sub(1);
        state.condition.notify_all();
        return;
    }
    // Set before unlocking, so `wait_ge_list` keeps waiting while the copy is away from the table.
    entry->second.state = GeListState::running;
    copy = entry->second;
    Runtime& rt = *state.runtime;
    lock.unlock();
    std::vector<GeCallbackEvent> events;
    const bool ok = run_copy(rt, copy, events, item.stall.get());
    lock.lock();
    write_back_locked(state, copy, item);
    // Events are published before `in_flight` drops, because the idle check reads that counter
    // without the mutex and drains right after it sees zero.
    if (!events.empty()) {
        state.completions.push_back({std::move(events)});
        state.completions_pending.fetch_add(1);
    }
    ++state.completed;
    state.in_flight.fetch_sub(1);
    // A fallback for a run that returned false without `report_ge_failure` having set the flag.
    if (!ok && !state.failed.load()) {
        record_failure_locked(state, "Asynchronous GE display-list execution failed");
        state.failed.store(true);
    }
    state.condition.notify_all();
}

void ge_async_worker_main() {
    GeAsyncState& state = ge_async_state();
    is_ge_worker = true;
    std::unique_lock<std::mutex> lock(state.mutex);
    GeList copy;
    for (;;) {
        state.condition.wait(lock, [&] { return state.stop || !state.work.empty(); });
        // An empty queue after the wait means a stop was asked for. Testing the queue rather than
        // `stop` makes the worker finish pending items, including those queued again by a
        // write-back, before it leaves.
        if (state.work.empty()) break;
        const GeAsyncWork item = state.work.front();
        state.work.pop_front();
        run_item_locked(state, lock, item, copy);
        copy = GeList{};
    }
    lock.unlock();
    is_ge_worker = false;
}

} // namespace

GeAsyncState& ge_async_state() {
    // Never destroyed: the worker may touch it until the last moment of the process.
    static GeAsyncState* const state = new GeAsyncState;
    // Statics are destroyed in reverse order of construction, so those completed before this one
    // still exist while its destructor joins the worker.
    static StopAtExit stop_at_exit;
    return *state;
}

bool ge_async_allowed() {
    static const bool allowed = env_value("MARLIX_GE_ASYNC").value_or("") != "0";
    return allowed;
}

bool ge_async_worker_started() {
    return ge_async_state().started.load();
}

// The mutex is held until the thread handle is stored, and the new worker blocks on it until then.
// A second call changes nothing and keeps the first `Runtime`. An earlier failure is not cleared
// here.
void start_ge_async_worker(Runtime& rt) {
    if (!ge_async_allowed()) return;
    GeAsyncState& state = ge_async_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.started.load()) return;
    state.runtime = &rt;
    state.stop = false;
    state.started.store(true);
    state.thread = std::thread(ge_async_worker_main);
}

void stop_ge_async_worker() {
    GeAsyncState& state = ge_async_state();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.started.load()) return;
    state.stop = true;
    state.condition.notify_all();
    // The handle is taken out under the lock, but the join needs it released: the worker must lock
    // the mutex to run what is queued and to exit. Calling this from the worker would make it join
    // itself.
    std::thread worker = std::move(state.thread);
    lock.unlock();
    if (worker.joinable()) worker.join();
    lock.lock();
    // Cleared only after the join, so a start in the meantime returns early instead of launching a
    // second worker. `failed` and its message stay, so a failure can still be checked after the
    // stop.
    state.started.store(false);
    state.runtime = nullptr;
    state.work.clear();
    state.queued.clear();
    state.completions.clear();
    state.in_flight.store(0);
    state.completions_pending.store(0);
    state.last_wait_ns.store(0);
}

void reset_ge_async_counters() {
    GeAsyncState& state = ge_async_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.stop = false;
    state.failed.store(false);
    state.failure_message.clear();
    state.submitted = state.completed = state.wait_calls = state.wait_ns = 0;
    state.last_wait_ns.store(0);
}

void queue_ge_work_locked(GeAsyncState& state, u32 id, u32 stall, bool front) {
    GeAsyncWork item{id, std::make_shared<std::atomic<u32>>(stall)};
    // The map and the item hold the same atomic, so a store through the map reaches the running
    // interpreter. This must come before the item is moved into the queue.
    state.queued[id] = item.stall;
    if (front)
        state.work.push_front(std::move(item));
    else
        state.work.push_back(std::move(item));
    state.in_flight.fetch_add(1);
    ++state.submitted;
}

void report_ge_failure(Runtime& rt, const std::string& message) {
    if (!is_ge_worker) {
        stop(rt, message);
        return;
    }
    GeAsyncState& state = ge_async_state();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        record_failure_locked(state, message);
    }
    // Raised after the message is stored, so a thread that sees the flag also finds the text.
    state.failed.store(true);
    state.condition.notify_all();
}

// The flag is not cleared here, so each further check stops the run again until the counters are
// reset.
bool check_ge_async_failure(Runtime& rt) {
    GeAsyncState& state = ge_async_state();
    if (!state.failed.load()) return true;
    std::string message;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        message = state.failure_message;
    }
    stop(rt, message.empty() ? "Asynchronous GE worker failed" : message);
    return false;
}

void drain_ge_async_completions() {
    GeAsyncState& state = ge_async_state();
    if (!ge_async_allowed() || state.completions_pending.load() == 0) return;
    std::deque<GeCompletion> taken;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        // The queue is emptied and its count zeroed under one lock, but the sink is called after
        // unlocking, so it can itself take the GE mutex.
        taken.swap(state.completions);
        state.completions_pending.store(0);
    }
    const GeEventSink sink = event_sink.load();
    if (!sink) return;
    for (GeCompletion& completion : taken) sink(std::move(completion.events));
}

bool wait_ge_async_idle(Runtime& rt) {
    GeAsyncState& state = ge_async_state();
    if (!ge_async_allowed() || !state.started.load()) return true;
    if (state.in_flight.load() != 0) {
        const u64 t0 = steady_ns();
        std::unique_lock<std::mutex> lock(state.mutex);
        ++state.wait_calls;
        state.condition.wait(lock, [&] { return state.in_flight.load() == 0; });
        // Measured from before the mutex was requested, so time spent getting the lock counts as
        // waiting too.
        const u64 elapsed = steady_ns() - t0;
        state.wait_ns += elapsed;
        state.last_wait_ns.store(elapsed);
        lock.unlock();
        memory_fence();
    } else {
        state.last_wait_ns.store(0);
    }
    // Events are drained before the failure check, so lists that ran still deliver theirs when a
    // later one failed.
    drain_ge_async_completions();
    return check_ge_async_failure(rt);
}

bool wait_ge_list(Runtime& rt, u32 id) {
    GeAsyncState& state = ge_async_state();
    if (!ge_async_allowed() || !state.started.load()) return true;
    const u64 t0 = steady_ns();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        ++state.wait_calls;
        const GeListTables& tables = ge_list_tables();
        // The lookup is repeated at each wake-up because the table can change while the wait
        // releases the mutex. A stalled list ends the wait; one that the write-back queues again
        // does not, since it passes through stalled and back to queued under a single lock.
        state.condition.wait(lock, [&] {
            const auto entry = tables.lists.find(id);
            return entry == tables.lists.end() || (entry->second.state != GeListState::queued &&
                                                   entry->second.state != GeListState::running);
        });
        state.wait_ns += steady_ns() - t0;
    }
    memory_fence();
    drain_ge_async_completions();
    return check_ge_async_failure(rt);
}

void set_ge_event_sink(GeEventSink sink) {
    event_sink.store(sink);
}

std::recursive_mutex& render_mutex() {
    // Never destroyed, like the worker's state: a late stop at process exit may still take it.
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

} // namespace marlix
