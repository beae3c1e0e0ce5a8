#include "ge/ge_async.h"
#include "hle/ge/ge_user.h"
#include "hle/kernel/callbacks.h"
#include "tests/ge_core/handler_fixture.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace marlix::test {
namespace {

constexpr u32 id0 = 0x35000000;
constexpr u32 list_base = 0x08100000;

// Keeps the worker from starting a list: another thread holds the render lock until released.
class RenderHold {
  public:
    RenderHold() {
        holder_ = std::thread([this] {
            const std::lock_guard<std::recursive_mutex> render(render_mutex());
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~RenderHold() { release(); }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable()) holder_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread holder_;
};

GeListState list_state(u32 id) {
    const std::lock_guard<std::mutex> lock(ge_async_state().mutex);
    return ge_list_tables().lists.at(id).state;
}

// Waits until the worker has taken list `id` off the queue and is about to run it.
void wait_until_running(u32 id) {
    while (list_state(id) != GeListState::running) std::this_thread::yield();
}

class GeWorker : public GeHandlerFixture {
  protected:
    void SetUp() override {
        if (!ge_async_allowed()) GTEST_SKIP() << "MARLIX_GE_ASYNC=0";
        GeHandlerFixture::SetUp();
        write(0x08300000, {0, 0, 0x08800100, 7});
        call(set_ge_callback, 0x08300000);
    }
    u32 enqueue_finishing(u32 index) {
        const u32 address = list_base + 0x100 * index;
        write(address, {cmd(0x0F, index), cmd(0x0C)});
        return call(enqueue_display_list_tail, address, 0, 0, 0);
    }
};

TEST_F(GeWorker, StopRunsEveryQueuedListAndDropsTheirEvents) {
    RenderHold hold;
    for (u32 i = 0; i < 3; ++i) ASSERT_EQ(enqueue_finishing(i), id0 + i);
    wait_until_running(id0);
    std::thread stopper(stop_ge_async_worker);
    for (;;) {
        const std::lock_guard<std::mutex> lock(ge_async_state().mutex);
        if (ge_async_state().stop) break;
    }
    hold.release();
    stopper.join();
    EXPECT_FALSE(ge_async_worker_started());
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(list_state(id0 + i), GeListState::finished);
    EXPECT_EQ(ge_async_state().completed, 3u);
    EXPECT_EQ(ge_async_state().in_flight.load(), 0u);
    drain_ge_async_completions();
    EXPECT_TRUE(pending_ge_interrupts().empty());
}

TEST_F(GeWorker, FirstOfTwoFailuresBecomesTheStopReasonAtTheNextCheck) {
    write(list_base, {cmd(0x0B)});
    write(list_base + 0x100, {cmd(0x0E, 0x040000), cmd(0x0C)});
    ASSERT_EQ(call(enqueue_display_list_tail, list_base), id0);
    ASSERT_EQ(call(enqueue_display_list_tail, list_base + 0x100), id0 + 1);
    EXPECT_FALSE(wait_ge_async_idle(rt));
    EXPECT_TRUE(rt.stopped);
    EXPECT_EQ(rt.stop_reason, "GE display-list RET with empty stack at 0x08100000");
    EXPECT_EQ(list_state(id0 + 1), GeListState::error);
    // Handlers that wait leave v0 alone while the run is stopping.
    EXPECT_EQ(call(read_ge_register, 0), 0xDEADBEEFu);
    EXPECT_EQ(call(sync_display_list, id0, 1), 0x80000100u);
}

TEST_F(GeWorker, DequeueOfAQueuedListRemovesItsWorkAndRefusesTheRunningOne) {
    {
        RenderHold hold;
        ASSERT_EQ(enqueue_finishing(0), id0);
        wait_until_running(id0);
        ASSERT_EQ(enqueue_finishing(1), id0 + 1);
        EXPECT_EQ(ge_async_state().in_flight.load(), 2u);
        EXPECT_EQ(call(dequeue_display_list, id0 + 1), 0u);
        EXPECT_EQ(ge_async_state().in_flight.load(), 1u);
        EXPECT_EQ(call(dequeue_display_list, id0), 0x800201A7u);
        EXPECT_EQ(call(sync_display_list, id0, 1), 2u);
    }
    EXPECT_TRUE(wait_ge_async_idle(rt));
    EXPECT_EQ(list_state(id0), GeListState::finished);
    EXPECT_EQ(list_state(id0 + 1), GeListState::free);
    EXPECT_EQ(ge_list_tables().lists.at(id0 + 1).commands, 0u);
    EXPECT_EQ(ge_async_state().completed, 1u);
}

// The last stall update lands after the worker stopped the list at the old stall but before it
// wrote the list back: the list must still run on to its end.
TEST_F(GeWorker, AStallUpdateBetweenStoppingAndWriteBackIsKept) {
    ge_async_state(); // the worker's own statics exist before the race below
    for (u32 n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        clear_prim_recorder();
        const u32 start = list_base + 0x100 * (n % 16);
        write(start, {cmd(0x04, 0x030003), cmd(0x0F), cmd(0x0C)});
        u32 id = 0;
        {
            RenderHold hold;
            id = call(enqueue_display_list_tail, start, start + 4);
            ASSERT_EQ(id >> 24, 0x35u);
            wait_until_running(id);
            std::unique_lock<std::mutex> ge(ge_async_state().mutex);
            hold.release();
            // The draw is the last word before the stall; once the worker has dropped the
            // render lock it has left the interpreter and waits for the GE mutex.
            while (prim_recorder().calls.load() == 0) std::this_thread::yield();
            while (!render_mutex().try_lock()) std::this_thread::yield();
            render_mutex().unlock();
            ge.unlock();
            ASSERT_EQ(call(update_list_stall, id, 0), 0u);
        }
        ASSERT_EQ(call(sync_display_list, id, 0), 0u);
    }
}

// A list built while it runs: every word is published by a stall update, and a list sync at the
// end must find it finished whatever moment each update hit the worker.
TEST_F(GeWorker, ListBuiltWordByWordBehindItsStallFinishes) {
    constexpr u32 lists = 40;
    constexpr u32 words = 150;
    for (u32 n = 0; n < lists; ++n) {
        SCOPED_TRACE(n);
        const u32 start = list_base + 0x1000 * (n % 8);
        const u32 id = call(enqueue_display_list_tail, start, start);
        ASSERT_EQ(id >> 24, 0x35u);
        for (u32 i = 0; i < words; ++i) {
            store32(rt, start + 4 * i, cmd(0x13, i));
            ASSERT_EQ(call(update_list_stall, id, start + 4 * (i + 1)), 0u);
        }
        write(start + 4 * words, {cmd(0x0F), cmd(0x0C)});
        ASSERT_EQ(call(update_list_stall, id, start + 4 * (words + 2)), 0u);
        ASSERT_EQ(call(update_list_stall, id, 0), 0u);
        ASSERT_EQ(call(sync_display_list, id, 0), 0u);
        ASSERT_EQ(call(wait_ge_draw, 0), 0u);
        EXPECT_EQ(ge_list_tables().lists.at(id).commands, words + 2);
    }
    EXPECT_EQ(delivered().size(), lists);
}

} // namespace
} // namespace marlix::test
