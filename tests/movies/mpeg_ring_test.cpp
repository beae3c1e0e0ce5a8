// The sceMpeg ring buffer: construction and the fill protocol through the guest callback.
#include "hle/kernel/callbacks.h"
#include "hle/mpeg/ring_record.h"
#include "tests/movies/mpeg_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::MpegFixture;
namespace nid = test::mpeg_nid;

// Compares the record word by word, then tries the limits of the construct, query, free and
// destruct calls. Word 8 is the end of the packet data, 8 * 2048 bytes past its start, and the
// last word is the gp that the fixture set before constructing.
TEST(MpegRing, ConstructWritesTheRecord) {
    MpegFixture m;
    const u32 expected[12] = {8,
                              0,
                              0,
                              0,
                              2048,
                              m.data,
                              MpegFixture::callback_entry,
                              MpegFixture::callback_arg,
                              m.data + 8 * 2048,
                              0,
                              0,
                              0x08ABCDEF};
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(m.ring_word(i * 4), expected[i]) << i;
    EXPECT_EQ(m.call(nid::ring_query, {5}), 5u * 2152);
    // A packet takes 2152 bytes of ring memory, so this count would overflow a 32-bit size; the
    // query reports an error instead of a wrapped number.
    EXPECT_EQ(m.call(nid::ring_query, {0xFFFFFFFF}), mpeg_error_invalid_value);
    EXPECT_EQ(m.call(nid::ring_construct, {m.ring, 0xFFFFFFFF, m.data, 0, 1, 2}),
              mpeg_error_bad_address);
    EXPECT_EQ(m.call(nid::ring_construct, {0x100, 1, m.data, 2152, 1, 2}), mpeg_error_bad_address);
    // Eight packets need 8 * 2152 = 17216 bytes, and one byte less is refused.
    EXPECT_EQ(m.call(nid::ring_construct, {m.ring, 8, m.data, 8 * 2152 - 1, 1, 2}),
              mpeg_error_invalid_value);
    EXPECT_EQ(m.call(nid::ring_construct, {m.ring, 8, 0x0BFFF000, 8 * 2152, 1, 2}),
              mpeg_error_invalid_value);
    EXPECT_EQ(m.call(nid::ring_free, {m.ring}), 8u);
    // More packets held than the ring has room for: the free count stops at 0, where a plain 8 -
    // 10 would wrap to a huge unsigned number.
    m.set_ring(ring::packets_held, 10);
    EXPECT_EQ(m.call(nid::ring_free, {m.ring}), 0u);
    EXPECT_EQ(m.call(nid::ring_free, {0x10}), mpeg_error_bad_address);
    m.set_ring(ring::mpeg, 77);
    EXPECT_EQ(m.call(nid::ring_destruct, {m.ring}), 0u);
    EXPECT_EQ(m.ring_word(ring::packets_held), 0u);
    EXPECT_EQ(m.ring_word(ring::mpeg), 0u);
    EXPECT_EQ(m.call(nid::ring_destruct, {0}), 0u);
}

// Nothing wanted, nothing available and a full ring each end the put at once with 0, and the guest
// thread still runs to completion.
TEST(MpegRing, PutsThatFitNothingReturnZeroWithoutACallback) {
    MpegFixture m;
    EXPECT_EQ(m.run_put(0, 8), 0u);
    EXPECT_EQ(m.run_put(8, 0), 0u);
    m.set_ring(ring::packets_held, 8);
    EXPECT_EQ(m.run_put(4, 4), 0u);
    EXPECT_TRUE(m.calls.empty());
    EXPECT_NE(m.fx.rt().stop_reason.find("completed"), std::string::npos);
}

TEST(MpegRing, BadRingsAreRefused) {
    MpegFixture m;
    EXPECT_EQ(m.call(nid::ring_put, {0x20, 1, 1}), mpeg_error_invalid_value);
    m.set_ring(ring::callback, 0);
    EXPECT_EQ(m.call(nid::ring_put, {m.ring, 1, 1}), mpeg_error_invalid);
    // The callback is put back so that the zero packet count alone causes the next refusal.
    m.set_ring(ring::callback, MpegFixture::callback_entry);
    m.set_ring(ring::packets, 0);
    EXPECT_EQ(m.call(nid::ring_put, {m.ring, 1, 1}), mpeg_error_invalid);
}

// Three packets are wanted, five available and eight slots free, so the smallest number, 3, goes
// to the callback in a single call from the start of the data.
TEST(MpegRing, APutFillsTheRingThroughTheCallback) {
    MpegFixture m;
    EXPECT_EQ(m.run_put(3, 5), 3u);
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].data, m.data);
    EXPECT_EQ(m.calls[0].packets, 3u);
    EXPECT_EQ(m.calls[0].arg, MpegFixture::callback_arg);
    EXPECT_EQ(m.ring_word(ring::packets_put), 3u);
    EXPECT_EQ(m.ring_word(ring::write_index), 3u);
    EXPECT_EQ(m.ring_word(ring::packets_held), 3u);
    EXPECT_EQ(open_frame_count(0), 0u);
    // The caller resumes with its own registers.
    EXPECT_EQ(m.fx.ctx().gpr[reg_gp], 0x08ABCDEFu);
}

// From slot 6 of 8, two packets reach the end of the data and the other three go to its start,
// which takes a second call. The write index keeps counting to 11 and is not reduced to 3, so a
// slot is found as the index modulo 8.
TEST(MpegRing, AWrapAroundPutCallsTheCallbackTwice) {
    MpegFixture m;
    m.set_ring(ring::write_index, 6);
    EXPECT_EQ(m.run_put(5, 5), 5u);
    ASSERT_EQ(m.calls.size(), 2u);
    EXPECT_EQ(m.calls[0].data, m.data + 6 * 2048);
    EXPECT_EQ(m.calls[0].packets, 2u);
    EXPECT_EQ(m.calls[1].data, m.data);
    EXPECT_EQ(m.calls[1].packets, 3u);
    EXPECT_EQ(m.ring_word(ring::write_index), 11u);
    EXPECT_EQ(m.ring_word(ring::packets_held), 5u);
}

// Starts at slot 6 like the wrap-around test, so full results would be 2 and then 3. A count above
// the request is cut to it: {9, 9} gives 2 + 3 = 5, not 18. An error after some packets is dropped
// in favour of their count.
TEST(MpegRing, CallbackResultsDecideThePutsResult) {
    const struct {
        const char* name;
        std::vector<i32> results;
        u32 expected;
        std::size_t calls;
    } cases[] = {
        {"error with nothing put", {-5}, static_cast<u32>(-5), 1},
        {"error after a partial put", {2, -5}, 2, 2},
        {"fewer packets than asked: the rest is asked again", {1}, 4, 3},
        {"more packets than asked", {9, 9}, 5, 2},
        {"zero ends the put", {0}, 0, 1},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, because the ring counters and the recorded calls carry over
        // between puts.
        MpegFixture m;
        m.set_ring(ring::write_index, 6);
        m.results = c.results;
        EXPECT_EQ(m.run_put(5, 5), c.expected) << c.name;
        EXPECT_EQ(m.calls.size(), c.calls) << c.name;
        // The callback's frame has to be closed on the error and early-end paths too, not just
        // after a full put.
        EXPECT_EQ(open_frame_count(0), 0u) << c.name;
    }
}

// The hook starts a second put instead of returning, so the first is still waiting for its
// callback. The run stops, the put never returns to main, and run_put therefore has no value.
TEST(MpegRing, APutInsideTheCallbackStopsTheRun) {
    MpegFixture m;
    const u32 put = m.fx.stub(test::sce_mpeg, nid::ring_put);
    m.inside_callback = [&](Runtime&, AllegrexContext& c) {
        test::import_call(c, put, {m.ring, 1, 1});
    };
    EXPECT_FALSE(m.run_put(2, 2).has_value());
    EXPECT_EQ(m.fx.rt().stop_reason, "Nested MPEG ringbuffer callback on one PSP thread");
}

TEST(MpegRing, ACallbackReturningToABrokenRingStopsTheRun) {
    const std::pair<u32, const char*> cases[] = {
        {0, "MPEG ringbuffer callback returned to a ring with no packets"},
    };
    for (const auto& [packets, reason] : cases) {
        MpegFixture m;
        m.inside_callback = [&](Runtime& rt, AllegrexContext& c) {
            // Clears the packet count while the put is waiting, so the put has to look at the ring
            // again after the callback instead of relying on what it checked at the start.
            store32(rt, m.ring + ring::packets, packets);
            test::return_to_caller(c);
        };
        EXPECT_FALSE(m.run_put(2, 2).has_value());
        EXPECT_EQ(m.fx.rt().stop_reason, reason);
    }
}

} // namespace
} // namespace marlix
