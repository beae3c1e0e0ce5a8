#include "ge/list_activity.h"
#include "ge/raster/raster_pool.h"
#include "ge/raster/row_bands.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace marlix {
namespace {

TEST(RasterPool, ThreadCountFromEnvironment) {
    struct Case {
        const char* value;
        u32 hardware;
        u32 expected;
    };
    const Case cases[] = {
        {nullptr, 12, 12}, {"1", 12, 1},    {"32", 4, 32}, {"8", 4, 8},  {"0", 12, 12},
        {"33", 12, 12},    {"4x", 6, 6},    {"", 6, 6},    {"-2", 6, 6}, {nullptr, 0, 1},
        {nullptr, 64, 32}, {"abc", 40, 32}, {" 4", 6, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raster_threads_from_env(c.value, c.hardware), c.expected)
            << (c.value ? c.value : "(unset)") << " hw=" << c.hardware;
    }
}

TEST(RasterPool, JobShapePartitionsTheRangeLargestChunksFirst) {
    struct Case {
        i32 count;
        u32 participants;
        u32 chunks;
        i32 per_chunk;
        i32 remainder;
    };
    const Case cases[] = {
        {5, 5, 5, 1, 0},    // 5 indices on 8 workers: p = 5, one index per chunk
        {10, 3, 10, 1, 0},  // c = min(12, 10)
        {100, 4, 16, 6, 4}, // four chunks of 7, twelve of 6
        {1, 2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const RasterJobShape shape = raster_job_shape(c.count, c.participants);
        EXPECT_EQ(shape.chunk_count, c.chunks) << c.count;
        EXPECT_EQ(shape.per_chunk, c.per_chunk) << c.count;
        EXPECT_EQ(shape.remainder, c.remainder) << c.count;
        i32 expected_first = 10;
        for (u32 k = 0; k < shape.chunk_count; ++k) {
            i32 first = 0;
            i32 last = 0;
            ASSERT_TRUE(raster_chunk_range(shape, 10, k, first, last));
            EXPECT_EQ(first, expected_first);
            EXPECT_EQ(last - first + 1, c.per_chunk + (static_cast<i32>(k) < c.remainder ? 1 : 0));
            expected_first = last + 1;
        }
        EXPECT_EQ(expected_first, 10 + c.count);
    }
}

TEST(RasterPool, SingleWorkerHasNoThreadsAndRunsSerially) {
    RasterPool pool(1);
    EXPECT_FALSE(pool.has_threads());
    std::vector<std::pair<i32, i32>> calls;
    auto body = [&](u32 worker, i32 first, i32 last) {
        EXPECT_EQ(worker, 0u);
        calls.emplace_back(first, last);
    };
    pool.run(3, 40, 8, body);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(3, 40));
}

TEST(RasterPool, FewIndicesLeaveTheHigherWorkersOut) {
    RasterPool pool(8);
    std::atomic<u32> highest{0};
    std::atomic<i32> chunks{0};
    auto body = [&](u32 worker, i32 first, i32 last) {
        u32 seen = highest.load();
        while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
        }
        EXPECT_EQ(first, last);
        chunks.fetch_add(1);
    };
    for (int round = 0; round < 200; ++round) pool.run(0, 4, 8, body);
    EXPECT_LT(highest.load(), 5u);
    EXPECT_EQ(chunks.load(), 5 * 200);
}

// A draw takes one participant per 16,384 pixels of work, at least two, at most one per row and
// one per worker.
TEST(RasterPool, RowBandParticipantsFollowTheWork) {
    struct Case {
        i64 work;
        i64 rows;
        u32 workers;
        u32 expected;
    };
    const Case cases[] = {
        {2048, 100, 15, 2},  {32767, 100, 15, 2}, {49920, 26, 15, 3},    {130560, 272, 15, 7},
        {130560, 272, 4, 4}, {130560, 3, 15, 3},  {163840, 272, 15, 10}, {491520, 272, 15, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_band_participants(c.work, c.rows, c.workers), c.expected)
            << c.work << " pixels, " << c.rows << " rows, " << c.workers << " workers";
    }
}

// Many back-to-back jobs of random sizes and participant counts: every index runs exactly once
// per job, only participants run chunks, and `run` returns only once every chunk is done. As
// while a display list runs, idle workers poll between the jobs, unless `sleep_between` asks
// them to sleep after each one. With `posting`, half the jobs are posted and then finished
// either by `finish_posted` or by the next `run`, whose body must find the posted job done.
void stress(RasterPool& pool, u32 jobs, u32 seed, bool sleep_between = false,
            bool posting = false) {
    std::optional<DisplayListActivity> list;
    if (!sleep_between) list.emplace();
    std::mt19937 random(seed);
    std::vector<std::atomic<u32>> hits(512);
    struct Job {
        std::vector<std::atomic<u32>>* hits;
        i32 first;
        u32 participants;
        std::atomic<u32> bad_worker{0};
    } job{&hits, 0, 0};
    auto body = [](void* context, u32 worker, i32 first, i32 last) {
        Job& j = *static_cast<Job*>(context);
        if (worker >= j.participants) j.bad_worker.fetch_add(1);
        for (i32 i = first; i <= last; ++i)
            (*j.hits)[i - j.first].fetch_add(1, std::memory_order_relaxed);
    };
    for (u32 n = 0; n < jobs; ++n) {
        const i32 count = 1 + static_cast<i32>(random() % (n % 64 == 0 ? 512 : 48));
        job.first = static_cast<i32>(random() % 1000) - 500;
        const u32 posted = 1 + random() % 9;
        job.participants = std::min<u32>({posted, pool.worker_count(), static_cast<u32>(count)});
        if (posting && random() % 2 == 0) {
            pool.post(job.first, job.first + count - 1, posted, body, &job);
            if (random() % 2 == 0) {
                pool.finish_posted();
            } else {
                struct Check {
                    std::vector<std::atomic<u32>>* hits;
                    i32 count;
                    bool done;
                } check{&hits, count, true};
                auto all_done = [](void* context, u32, i32, i32) {
                    Check& c = *static_cast<Check*>(context);
                    for (i32 i = 0; i < c.count; ++i)
                        if ((*c.hits)[i].load(std::memory_order_relaxed) != 1) c.done = false;
                };
                pool.run(0, 0, 2, all_done, &check);
                if (!check.done) FAIL() << "job " << n << " was not finished before the next";
            }
        } else {
            pool.run(job.first, job.first + count - 1, posted, body, &job);
        }
        for (i32 i = 0; i < count; ++i) {
            const u32 h = hits[i].exchange(0, std::memory_order_relaxed);
            if (h != 1) FAIL() << "job " << n << " index " << i << " ran " << h << " times";
        }
    }
    EXPECT_EQ(job.bad_worker.load(), 0u);
}

TEST(RasterPoolStress, EveryIndexOnceOverManyJobs) {
    for (u32 workers : {1u, 2u, 8u}) {
        RasterPool pool(workers);
        stress(pool, 100000 / (workers == 1 ? 10 : 1), workers);
    }
}

TEST(RasterPoolStress, EveryIndexOnceWithWorkersAsleepBetweenJobs) {
    RasterPool pool(8);
    stress(pool, 5000, 3, true);
}

TEST(RasterPoolStress, PostedJobsRunEveryIndexOnceAndFinishBeforeTheNext) {
    for (u32 workers : {1u, 2u, 8u}) {
        RasterPool pool(workers);
        stress(pool, 20000, 40 + workers, false, true);
    }
    RasterPool sleepy(8);
    stress(sleepy, 2000, 47, true, true);
}

u64 process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<u64>(t.tv_sec) * 1'000'000'000u + static_cast<u64>(t.tv_nsec);
}

// Small jobs at the pace of 100 frames a second: between frames the workers must not poll, when
// no display list runs (they sleep at once) nor while one does (they poll for a moment only),
// so that the process uses a small part of one core instead of one core per worker.
TEST(RasterPoolIdle, WorkersSleepBetweenFrames) {
    for (const bool list_running : {false, true}) {
        RasterPool pool(4);
        std::optional<DisplayListActivity> list;
        if (list_running) list.emplace();
        std::atomic<i32> sum{0};
        auto body = [&](u32, i32 first, i32 last) {
            for (i32 i = first; i <= last; ++i) sum.fetch_add(i);
        };
        const u64 cpu_before = process_cpu_ns();
        const auto wall_before = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 30; ++frame) {
            pool.run(1, 100, 4, body);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double wall =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall_before)
                .count();
        const double cores = static_cast<double>(process_cpu_ns() - cpu_before) / wall;
        EXPECT_EQ(sum.load(), 30 * 5050);
        EXPECT_LT(cores, 0.3) << (list_running ? "while a list runs" : "with no list");
    }
}

// After a pause the workers have gone to sleep on the generation: a job must wake them (the
// poster waits for every participant), and shutdown must wake and join sleepers.
TEST(RasterPoolStress, SleepingWorkersWakeForJobsAndShutdown) {
    auto pool = std::make_unique<RasterPool>(4);
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::atomic<i32> sum{0};
        auto body = [&](u32, i32 first, i32 last) {
            for (i32 i = first; i <= last; ++i) sum.fetch_add(i);
        };
        pool->run(1, 100, 4, body);
        EXPECT_EQ(sum.load(), 5050);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pool.reset();
}

TEST(RasterPoolStress, TwoPostersTakeTurns) {
    RasterPool pool(4);
    std::thread other([&] { stress(pool, 3000, 21); });
    stress(pool, 3000, 22);
    other.join();
}

// The process-wide pool as the environment sizes it; run in child processes below.
TEST(RasterPoolStress, ProcessPool) {
    const char* value = std::getenv("MARLIX_RASTER_THREADS");
    if (value == nullptr) GTEST_SKIP() << "run by ProcessPoolSizes";
    RasterPool& pool = ensure_raster_pool();
    EXPECT_EQ(pool.worker_count(), static_cast<u32>(std::atoi(value)));
    EXPECT_EQ(pool.has_threads(), pool.worker_count() > 1);
    stress(pool, 20000, 7);
}

TEST(RasterPoolStress, ProcessPoolSizes) {
    if (std::getenv("MARLIX_RASTER_THREADS") != nullptr) GTEST_SKIP();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* threads : {"1", "2", "8"}) {
        test::ChildRun run;
        run.arguments = {self, "--gtest_filter=RasterPoolStress.ProcessPool"};
        run.environment = {{"MARLIX_RASTER_THREADS", threads}};
        const test::ChildResult result = test::run_child(run);
        EXPECT_EQ(result.exit_code, 0) << threads << "\n" << result.out << result.err;
    }
}

} // namespace
} // namespace marlix
