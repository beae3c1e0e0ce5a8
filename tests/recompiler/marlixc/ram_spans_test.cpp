// Which accesses of a loop go through a span of RAM taken where the loop is entered: those
// through a base the loop never writes, reached at least twice.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/ram_spans.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using namespace test;

std::vector<ir::Operation> operations(std::initializer_list<u32> list) {
    return test::operations(words(list));
}

TEST(RamSpans, AccessesThroughABaseTheLoopNeverWritesShareOneSpan) {
    std::vector<ir::Operation> ops = operations({
        i_type(0x2B, 29, 12, 0xFFF8), // sw t4, -8(sp)
        i_type(0x21, 29, 12, 6),      // lh t4, 6(sp)
        i_type(0x28, 29, 12, 0),      // sb t4, 0(sp)
        i_type(0x23, 5, 5, 0),        // lw a1, 0(a1)
    });
    const SpannedLoop loop = use_ram_spans(ops, Locals());
    EXPECT_EQ(loop.declarations,
              "    u8* const span29 = guest_ram_span(&fast_view, (gpr29 + 0xFFFFFFF8u), 16u);\n");
    ASSERT_EQ(loop.spans.size(), 1u);
    EXPECT_EQ(loop.spans[0].start, "(gpr29 + 0xFFFFFFF8u)");
    EXPECT_EQ(ir::print(ops, Locals()),
              "    guest_store32_in(span29, 0u, &fast_view, (gpr29 + 0xFFFFFFF8u), gpr12);\n"
              "    gpr12 = u32(i32(i16(guest_load16_in(span29, 14u, &fast_view, (gpr29 + "
              "0x00000006u)))));\n"
              "    guest_store8_in(span29, 8u, &fast_view, gpr29, u8(gpr12));\n"
              "    gpr5 = guest_load32(&fast_view, gpr5);\n");
}

TEST(RamSpans, AccessesKeepTheirChecksWhenTheBaseMayChange) {
    const u32 load = i_type(0x23, 4, 8, 0), store = i_type(0x2B, 4, 8, 4),
              step = i_type(0x09, 4, 4, 8);
    const std::vector<ir::Operation> bodies[] = {
        operations({load, store, step}),                                  // the base written
        operations({step, load, store}),                                  // before the accesses too
        operations({load}),                                               // one access only
        operations({i_type(0x23, 0, 8, 0x10), i_type(0x23, 0, 9, 0x14)}), // r0 as the base
        operations({i_type(0x22, 4, 8, 0), i_type(0x23, 4, 9, 0)}), // a merge through the runtime
        operations({i_type(0x32, 4, 0, 0),
                    i_type(0x36, 4, 0, 0x10)}), // a quad vector load counts for none
    };
    for (const std::vector<ir::Operation>& body : bodies) {
        std::vector<ir::Operation> ops = body;
        const SpannedLoop loop = use_ram_spans(ops, Locals());
        EXPECT_EQ(loop.declarations, "") << ir::print(body);
        EXPECT_EQ(ir::print(ops), ir::print(body));
    }
}

} // namespace
} // namespace marlixc
