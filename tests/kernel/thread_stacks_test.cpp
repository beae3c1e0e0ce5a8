// The thread-stack area: carving below the stack top, best fit among returned ranges, merging,
// and the heap cursor as the floor.
#include "hle/kernel/partition_memory.h"
#include "hle/kernel/thread_manager.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::KernelFixture;

// Each test starts with a fresh fixture, and top records where the first carved stack will end.
// Tests compare against it instead of against fixed addresses.
class ThreadStacks : public ::testing::Test {
  protected:
    void SetUp() override { top = thread_manager().stack_top; }
    static void release(StackRange r) {
        // Only the two stack bounds are filled in, so a range can be returned here without a real
        // thread behind it.
        KernelThread t;
        t.stack_base = r.lo;
        t.stack_end = r.hi;
        release_thread_stack(t);
    }
    static std::vector<std::pair<u32, u32>> free_list() {
        std::vector<std::pair<u32, u32>> out;
        for (const StackRange& r : thread_manager().free_stacks) out.emplace_back(r.lo, r.hi);
        return out;
    }
    KernelFixture fx;
    u32 top = 0;
};

TEST_F(ThreadStacks, NewStacksAreCarvedDownFromTheTop) {
    EXPECT_EQ(top, ram_end - 0x10000) << "below the first thread's stack";
    const auto a = allocate_thread_stack(0x1000);
    const auto b = allocate_thread_stack(0x200);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hi, top);
    EXPECT_EQ(a->lo, top - 0x1000);
    // Stacks touch without a gap: the second ends where the first begins, and stack_top follows
    // the lowest one.
    EXPECT_EQ(b->hi, a->lo);
    EXPECT_EQ(thread_manager().stack_top, b->lo);
}

TEST_F(ThreadStacks, BestFitTakesTheSmallestRangeThatHoldsAndCarvesItsTop) {
    const auto a = allocate_thread_stack(0x1000);
    const auto gap1 = allocate_thread_stack(0x100);
    const auto b = allocate_thread_stack(0x400);
    const auto gap2 = allocate_thread_stack(0x100);
    const auto c = allocate_thread_stack(0x800);
    const auto floor = allocate_thread_stack(0x100);
    ASSERT_TRUE(a && gap1 && b && gap2 && c && floor);
    // The two 0x100 gaps stay allocated so that a, b and c cannot merge, and floor keeps c from
    // being the lowest stack, whose return would raise stack_top instead of leaving a free range.
    release(*a);
    release(*b);
    release(*c);
    // 0x600 fits c (0x800) and a (0x1000): the smaller one, carved from its top.
    const auto got = allocate_thread_stack(0x600);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->hi, c->hi);
    EXPECT_EQ(got->lo, c->hi - 0x600);
    const auto rest = free_list();
    ASSERT_EQ(rest.size(), 3u);
    // The list runs upwards by address, so c, carved last, comes first. Its 0x800 bytes less 0x600
    // leave the bottom 0x200.
    EXPECT_EQ(rest[0], std::make_pair(c->lo, c->lo + 0x200));
    // An exact fit removes the range.
    const auto exact = allocate_thread_stack(0x400);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->lo, b->lo);
    EXPECT_EQ(free_list().size(), 2u);
}

TEST_F(ThreadStacks, ReturnedNeighboursMergeAndTheLowestShrinksTheArea) {
    const auto a = allocate_thread_stack(0x1000);
    const auto b = allocate_thread_stack(0x1000);
    const auto c = allocate_thread_stack(0x1000);
    ASSERT_TRUE(a && b && c);
    release(*a);
    release(*b);
    // a and b touch, so they become one 0x2000 range. It stays listed because c still lies below
    // it.
    EXPECT_EQ(free_list(), (std::vector<std::pair<u32, u32>>{{b->lo, a->hi}}));
    // c is the lowest stack: returning it lets the top climb over every touching range.
    release(*c);
    EXPECT_TRUE(free_list().empty());
    EXPECT_EQ(thread_manager().stack_top, top);
}

TEST_F(ThreadStacks, TheHeapCursorIsTheFloor) {
    const u32 cursor = partition_heap_cursor();
    ASSERT_GE(cursor, KernelFixture::heap_start);
    // The largest size that fits between the cursor and the top rounded down to 256 bytes. One
    // 256-byte step more would end below the cursor.
    const u32 room = (top & ~u32{255}) - cursor;
    EXPECT_FALSE(allocate_thread_stack(room + 256));
    EXPECT_EQ(thread_manager().stack_top, top) << "a failed allocation changes nothing";
    const auto all = allocate_thread_stack(room);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->lo, cursor);
    EXPECT_FALSE(allocate_thread_stack(256));
}

TEST_F(ThreadStacks, ATopBelowTheSizeFailsInsteadOfWrapping) {
    // In 32 bits 0x100 - 0x200 wraps to 0xFFFFFF00, which a check against the floor alone would
    // accept as high enough.
    thread_manager().stack_top = 0x100;
    EXPECT_FALSE(allocate_thread_stack(0x200));
    EXPECT_EQ(thread_manager().stack_top, 0x100u);
}

} // namespace
} // namespace marlix
