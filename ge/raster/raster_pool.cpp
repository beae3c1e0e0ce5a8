#include "ge/raster/raster_pool.h"

#include "ge/list_activity.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <immintrin.h>
#include <system_error>

namespace marlix {
namespace {

constexpr u32 participant_bits = 6;
constexpr u64 participant_mask = (u64{1} << participant_bits) - 1;
constexpr u64 one_job = u64{1} << participant_bits;
// `next_chunk`: job tag in the upper bits, the job's chunk count and the next chunk below.
constexpr u32 claim_count_shift = 12;
constexpr u32 claim_job_shift = 24;
constexpr u64 claim_index_mask = 0xFFF;
constexpr u64 claim_job_mask = (u64{1} << 40) - 1;

// The tag of the job a generation value announces: its job counter, cut to the claim's bits.
u64 job_tag(u64 generation) {
    return (generation >> participant_bits) & claim_job_mask;
}
// Past this many polls a waiter also yields, so that an oversubscribed host still lets the
// thread it waits for run.
constexpr u32 polls_before_yield = 0x400;

void pause_poll(u32 polls) {
    _mm_pause();
    if (polls >= polls_before_yield && (polls & 0xFF) == 0) std::this_thread::yield();
}

// While a display list runs, an idle worker polls for the next job this long before it sleeps,
// so that the short gaps between one list's draws cost no wake-up (a woken worker joins a job
// late, and waking costs the host more than this much polling). Without a list it sleeps at
// once.
constexpr u64 idle_poll_ns = 20'000;
// The clock is read once per this many polls.
constexpr u32 polls_per_clock = 32;

u64 steady_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Whether an idle worker that has polled `polls` times since its last job polls on; the first
// call of a wait (polls 0) starts its deadline.
bool keep_polling(u32 polls, u64& deadline) {
    if (display_lists_running() == 0) return false;
    if (polls % polls_per_clock != 0) return true;
    const u64 now = steady_ns();
    if (polls == 0) deadline = now + idle_poll_ns;
    return now < deadline;
}

} // namespace

RasterJobShape raster_job_shape(i32 count, u32 participants) {
    RasterJobShape shape;
    if (count <= 0 || participants == 0) return shape;
    const i64 chunks = std::min<i64>(i64{4} * participants, count);
    shape.chunk_count = static_cast<u32>(chunks);
    shape.per_chunk = static_cast<i32>(count / chunks);
    shape.remainder = static_cast<i32>(count % chunks);
    return shape;
}

bool raster_chunk_range(const RasterJobShape& shape, i32 base, u32 k, i32& first, i32& last) {
    const i32 chunk = static_cast<i32>(k);
    const i32 size = shape.per_chunk + (chunk < shape.remainder ? 1 : 0);
    if (size <= 0) return false;
    first = base + chunk * shape.per_chunk + std::min(chunk, shape.remainder);
    last = first + size - 1;
    return true;
}

u32 raster_threads_from_env(const char* value, u32 hardware_concurrency) {
    const u32 fallback = std::min(std::max(hardware_concurrency, 1u), raster_max_workers);
    if (value == nullptr || *value < '0' || *value > '9') return fallback;
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (*end != '\0' || parsed < 1 || parsed > static_cast<long>(raster_max_workers)) {
        return fallback;
    }
    return static_cast<u32>(parsed);
}

RasterPool::RasterPool(u32 worker_count)
    : worker_count_(std::clamp(worker_count, 1u, raster_max_workers)) {
    threads.reserve(worker_count_ - 1);
    try {
        for (u32 i = 1; i < worker_count_; ++i) {
            auto* start = new WorkerStart{this, i};
            try {
                threads.emplace_back(raster_worker_main, start);
            } catch (...) {
                delete start;
                throw;
            }
        }
    } catch (const std::system_error&) {
        shut_down();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "raster pool thread");
    }
}

RasterPool::~RasterPool() {
    shut_down();
}

void RasterPool::shut_down() {
    shutting_down.store(true, std::memory_order_seq_cst);
    generation.fetch_add(one_job, std::memory_order_seq_cst);
    for (u32 i = 1; i < worker_count_; ++i) wake_worker(i);
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    threads.shrink_to_fit();
}

// The sleeper's ticket is read before it says it sleeps, and the poster publishes its job
// before it looks who sleeps: either the poster sees `asleep` and moves the ticket on (the wait
// then returns at once or is woken), or the worker sees the new generation and does not wait.
void RasterPool::sleep_until_woken(u32 worker, u64 seen) {
    Sleeper& slot = sleepers[worker];
    const u32 ticket = slot.wake.load(std::memory_order_seq_cst);
    slot.asleep.store(1, std::memory_order_seq_cst);
    if (generation.load(std::memory_order_seq_cst) == seen) {
        slot.wake.wait(ticket, std::memory_order_seq_cst);
    }
    slot.asleep.store(0, std::memory_order_relaxed);
}

void RasterPool::wake_worker(u32 worker) {
    Sleeper& slot = sleepers[worker];
    slot.wake.fetch_add(1, std::memory_order_seq_cst);
    slot.wake.notify_one();
}

void RasterPool::claim_chunks(u32 worker, u64 job) {
    for (u64 claim = next_chunk.load(std::memory_order_acquire);;) {
        // A claim names its job: a late worker holding an older job's tag claims nothing of a
        // newer one, and a job whose chunks are all claimed hands out no more.
        if ((claim >> claim_job_shift) != job) return;
        const u32 k = static_cast<u32>(claim & claim_index_mask);
        if (k >= static_cast<u32>((claim >> claim_count_shift) & claim_index_mask)) return;
        if (!next_chunk.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            continue;
        }
        // The claimed chunk keeps the job open, so its fields stay as posted until it is done.
        const RasterJobShape shape{chunk_count, per_chunk, remainder};
        i32 first = 0;
        i32 last = 0;
        if (raster_chunk_range(shape, base, k, first, last)) {
            job_function(job_context, worker, first, last);
        }
        chunks_done.fetch_add(1, std::memory_order_release);
        claim = next_chunk.load(std::memory_order_acquire);
    }
}

u64 RasterPool::start_job(i32 first, u32 p, const RasterJobShape& shape, RasterJobFunction body,
                          void* context) {
    job_context = context;
    job_function = body;
    base = first;
    per_chunk = shape.per_chunk;
    remainder = shape.remainder;
    chunk_count = shape.chunk_count;
    active = p;
    const u64 next_generation =
        (generation.load(std::memory_order_relaxed) & ~participant_mask) + one_job + p;
    const u64 job = job_tag(next_generation);
    chunks_done.store(0, std::memory_order_relaxed);
    next_chunk.store(job << claim_job_shift | u64{shape.chunk_count} << claim_count_shift,
                     std::memory_order_release);
    generation.store(next_generation, std::memory_order_seq_cst);
    // Only the participants are woken; the others sleep on (or sit the job out if awake).
    for (u32 i = 1; i < p; ++i) {
        if (sleepers[i].asleep.load(std::memory_order_seq_cst) != 0) wake_worker(i);
    }
    return job;
}

void RasterPool::join_job(u64 job) {
    claim_chunks(0, job);
    // Done when every chunk has run, whoever ran it: a worker that has not looked yet (a busy
    // host may not have scheduled it) is not waited for; it finds the job's chunks all claimed.
    for (u32 polls = 0; chunks_done.load(std::memory_order_acquire) != chunk_count; ++polls) {
        pause_poll(polls);
    }
    job_context = nullptr;
    job_function = nullptr;
}

void RasterPool::finish_posted() {
    if (posted_by.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    join_job(posted_job);
    posted_by.store(std::thread::id{}, std::memory_order_relaxed);
    posting_mutex.unlock();
}

u32 RasterPool::participants_of(i32 first, i32 last, u32 asked) const {
    const i64 count = i64{last} - first + 1;
    const u32 p = static_cast<u32>(
        std::min<i64>({i64{asked}, i64{worker_count_}, count, i64{raster_max_workers}}));
    return threads.empty() ? 1 : p;
}

// A job run at once is a posted one the caller finishes straight away.
void RasterPool::run(i32 first, i32 last, u32 participants, RasterJobFunction body, void* context) {
    post(first, last, participants, body, context);
    finish_posted();
}

void RasterPool::post(i32 first, i32 last, u32 participants, RasterJobFunction body,
                      void* context) {
    finish_posted();
    if (last < first) return;
    const u32 p = participants_of(first, last, participants);
    if (p < 2) {
        body(context, 0, first, last);
        return;
    }
    posting_mutex.lock();
    posted_job = start_job(first, p, raster_job_shape(static_cast<i32>(i64{last} - first + 1), p),
                           body, context);
    posted_by.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void RasterPool::raster_worker_main(WorkerStart* start) {
    RasterPool& pool = *start->pool;
    const u32 index = start->index;
    delete start;
    u64 seen = 0;
    for (;;) {
        u64 now = pool.generation.load(std::memory_order_acquire);
        u64 deadline = 0;
        for (u32 polls = 0; now == seen; now = pool.generation.load(std::memory_order_acquire)) {
            if (pool.shutting_down.load(std::memory_order_acquire)) return;
            if (keep_polling(polls, deadline)) {
                pause_poll(++polls);
                continue;
            }
            pool.sleep_until_woken(index, seen);
            polls = 0;
        }
        if (pool.shutting_down.load(std::memory_order_acquire)) return;
        seen = now;
        if (index >= (now & participant_mask)) continue;
        pool.claim_chunks(index, job_tag(now));
    }
}

RasterPool& ensure_raster_pool() {
    static RasterPool pool(raster_threads_from_env(std::getenv("MARLIX_RASTER_THREADS"),
                                                   std::thread::hardware_concurrency()));
    return pool;
}

} // namespace marlix
