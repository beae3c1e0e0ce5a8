// The raster worker pool: one process-wide set of host threads for the data-parallel steps of
// the GE (row bands of triangles, sprites and clears, rows of texture levels, ranges of vertices).
//
// A job is an index range [first, last] split into chunks; the posting thread takes part as
// worker 0 and returns only when every chunk has run, or, for a posted job, returns at once and
// takes part in what is left when it next uses the pool or finishes the job. Chunks are claimed
// under the job's tag, so the poster waits for chunks, not for workers: one that a busy host has
// not scheduled yet holds nobody up, and when it runs it finds the job's chunks gone. Participants
// are workers 0 .. p
// - 1; the others sit the job out. Only one thread posts jobs (the one that executes display
// lists), so the job fields are written while no worker reads them. Between jobs the workers
// sleep, each on a word of its own, and a job wakes only the sleepers that take part in it;
// while a display list runs they first poll for a short while, since its draws come in quick
// succession (see ge/list_activity.h).
//
// `generation` carries the job counter in its upper bits and the job's participant count in its
// low six bits, so a worker reads which job it sees and whether it takes part in one load: a
// worker that sat one job out can never mistake the next job's participant count for the one it
// observed, and so never joins a job twice.
//
// Bodies must not throw (the process ends) and must not post another job.
#pragma once

#include "runtime/types.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace marlix {

// body(context, worker index, first index, last index) for one chunk.
using RasterJobFunction = void (*)(void* context, u32 worker, i32 first, i32 last);

inline constexpr u32 raster_max_workers = 32;

// How a job of n indices over p participants is cut: c = min(4 p, n) chunks of `per_chunk`
// indices, the first `remainder` of them one larger.
struct RasterJobShape {
    u32 chunk_count = 0;
    i32 per_chunk = 0;
    i32 remainder = 0;
};

RasterJobShape raster_job_shape(i32 count, u32 participants);

// Index range of chunk k of a job starting at `base`; false when the chunk is empty.
bool raster_chunk_range(const RasterJobShape& shape, i32 base, u32 k, i32& first, i32& last);

// The worker count a `MARLIX_RASTER_THREADS` value gives: a decimal 1 .. 32 with nothing after
// it, else the hardware concurrency (0 counts as 1) capped at 32. A null value is "unset".
u32 raster_threads_from_env(const char* value, u32 hardware_concurrency);

class RasterPool {
  public:
    // construct_raster_pool: starts worker_count - 1 threads with indices 1, 2, ...; a thread
    // that cannot be created raises std::system_error after the started ones are joined.
    explicit RasterPool(u32 worker_count);
    // destroy_raster_pool: wakes every sleeper and joins every thread.
    ~RasterPool();
    RasterPool(const RasterPool&) = delete;
    RasterPool& operator=(const RasterPool&) = delete;

    u32 worker_count() const { return worker_count_; }
    bool has_threads() const { return !threads.empty(); }

    // Runs the body over [first, last] with min(participants, worker_count, n, 32) participants;
    // serially on the calling thread when that is fewer than 2.
    void run(i32 first, i32 last, u32 participants, RasterJobFunction body, void* context);

    // Posts the same job and returns at once, the caller taking no part: the workers run it
    // while the caller goes on. The caller's next run, post or finish_posted first runs what is
    // left of it beside them and waits for it; until then the context must stay as it is. The
    // job runs at once on the calling thread when it would have fewer than two participants.
    void post(i32 first, i32 last, u32 participants, RasterJobFunction body, void* context);
    // Takes part in the calling thread's posted job and returns when all its chunks have run;
    // nothing when this thread has no job posted.
    void finish_posted();

    // The same with any callable f(u32 worker, i32 first, i32 last).
    template <class F> void run(i32 first, i32 last, u32 participants, F& f) {
        run(
            first, last, participants,
            [](void* c, u32 w, i32 a, i32 b) { (*static_cast<F*>(c))(w, a, b); }, &f);
    }

  private:
    struct WorkerStart {
        RasterPool* pool;
        u32 index;
    };
    static void raster_worker_main(WorkerStart* start);
    void claim_chunks(u32 worker, u64 job);
    void sleep_until_woken(u32 worker, u64 seen);
    void wake_worker(u32 worker);
    void shut_down();
    // How many take part in a job over [first, last] asked for `asked`: 1 runs it on the caller.
    u32 participants_of(i32 first, i32 last, u32 asked) const;
    // Publishes a job of `shape` over [first, ...] with p participants; returns its tag.
    u64 start_job(i32 first, u32 p, const RasterJobShape& shape, RasterJobFunction body,
                  void* context);
    // Takes part in the job and waits until every chunk has run.
    void join_job(u64 job);

    // Held by the poster for a whole job: a second thread that posts waits instead of
    // overwriting the running job's fields.
    std::mutex posting_mutex;
    // The thread whose posted job is still open (it holds `posting_mutex` until it finishes it),
    // and that job's tag.
    std::atomic<std::thread::id> posted_by{};
    u64 posted_job = 0;
    std::vector<std::thread> threads;
    void* job_context = nullptr;
    RasterJobFunction job_function = nullptr;
    // The job's tag, its chunk count and the next chunk to claim, in one word (see the .cpp).
    std::atomic<u64> next_chunk{0};
    // Chunks of the current job that have run.
    std::atomic<u32> chunks_done{0};
    // One per worker, each on a cache line of its own: a worker that found no job for a while
    // sets `asleep` and waits on `wake`; a poster wakes just the sleepers its job needs.
    struct alignas(64) Sleeper {
        std::atomic<u32> asleep{0};
        std::atomic<u32> wake{0};
    };
    std::array<Sleeper, raster_max_workers> sleepers;
    u32 chunk_count = 0;
    u32 active = 0;
    i32 base = 0;
    i32 per_chunk = 0;
    i32 remainder = 0;
    std::atomic<u64> generation{0};
    std::atomic<bool> shutting_down{false};
    u32 worker_count_ = 1;
};

// The process-wide pool, built on first use from `MARLIX_RASTER_THREADS` and destroyed at exit.
RasterPool& ensure_raster_pool();

} // namespace marlix
