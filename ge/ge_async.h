// The asynchronous GE worker: display lists run on a host thread of their own while guest code
// goes on on the main thread.
//
// The main thread queues work items (list id and the list's shared stall value), waits for the
// worker at the guest's synchronisation points and at every vblank, and drains the callback
// events of lists the worker has run. The worker takes the items in order, runs each list on a
// copy under `render_mutex` and writes the copy back into the list table. A failure on the
// worker is recorded and becomes the stop reason at the main thread's next check.
//
// MARLIX_GE_ASYNC exactly "0" switches the worker off: lists then run inside the handlers on
// the main thread and every wait returns at once.
//
// Lifecycle: not started; started by the first enqueue; `stop_ge_async_worker` runs what is
// queued, joins the thread and drops undelivered events, after which a later enqueue starts a
// new worker. Profile installation and every way out of `main` stop it, before the `Runtime` or
// anything else the worker uses goes away.
//
// Locks: the GE mutex (`GeAsyncState::mutex`) guards everything here except the atomics, and the
// list table while the worker is started. The worker never holds the GE mutex and
// `render_mutex` together.
#pragma once

#include "ge/ge_callback_event.h"
#include "runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlix {

using GeSharedStall = std::shared_ptr<std::atomic<u32>>;

struct GeAsyncWork {
    u32 id;
    GeSharedStall stall;
};

struct GeCompletion {
    std::vector<GeCallbackEvent> events;
};

struct GeAsyncState {
    std::mutex mutex;
    std::condition_variable condition;
    std::thread thread;
    Runtime* runtime = nullptr;
    bool stop = false;
    std::atomic<bool> started{false};
    std::deque<GeAsyncWork> work;
    std::map<u32, GeSharedStall> queued;
    std::deque<GeCompletion> completions;
    std::atomic<u32> in_flight{0};
    std::atomic<u32> completions_pending{0};
    std::atomic<u64> last_wait_ns{0};
    std::atomic<bool> failed{false};
    std::string failure_message;
    u64 submitted = 0;
    u64 completed = 0;
    u64 wait_calls = 0;
    u64 wait_ns = 0;
};

GeAsyncState& ge_async_state();
// False only when MARLIX_GE_ASYNC is exactly "0" (read once).
bool ge_async_allowed();
bool ge_async_worker_started();

void start_ge_async_worker(Runtime& rt);
void stop_ge_async_worker();
// After a stop at profile installation: no stop request, no failure, counters zero.
void reset_ge_async_counters();

// Queues a run of list `id` at the back (or front) with a new shared stall value; called with
// the GE mutex held. The caller wakes a waiter after unlocking.
void queue_ge_work_locked(GeAsyncState& state, u32 id, u32 stall, bool front);

// From the interpreter: on the worker the first failure is recorded; on any other thread the
// run stops at once with the message.
void report_ge_failure(Runtime& rt, const std::string& message);
// False (and the run stopped with the recorded failure) once the worker has failed.
bool check_ge_async_failure(Runtime& rt);
// Hands the callback events of lists the worker has run to the event sink, in order.
void drain_ge_async_completions();
// Waits until nothing is queued or running, drains, checks for a failure. The frame path calls
// this at every vblank before it touches GE state or guest video memory.
bool wait_ge_async_idle(Runtime& rt);
// Waits until list `id` is neither queued nor running (or gone), drains, checks.
bool wait_ge_list(Runtime& rt, u32 id);

// Where drained events go: the system services bind them to the next guest thread able to take
// them. Without a sink they are dropped.
using GeEventSink = void (*)(std::vector<GeCallbackEvent>&& events);
void set_ge_event_sink(GeEventSink sink);

// Stops the worker when it leaves scope. `main` keeps one right after its `Runtime`, so every
// way out (return, stop reason, exception) joins the worker before the runtime, the raster pool
// and the other statics it uses are destroyed.
struct GeAsyncWorkerScope {
    GeAsyncWorkerScope() = default;
    GeAsyncWorkerScope(const GeAsyncWorkerScope&) = delete;
    GeAsyncWorkerScope& operator=(const GeAsyncWorkerScope&) = delete;
    ~GeAsyncWorkerScope() { stop_ge_async_worker(); }
};

// Held by the worker around each list, and by presentation while it reads video memory.
std::recursive_mutex& render_mutex();

} // namespace marlix
