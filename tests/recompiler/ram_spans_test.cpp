// Which accesses of a loop in the locals form go through a span of RAM taken where the loop is
// entered: those through a base the loop never writes, reached at least twice.
#include "tools/marlixc/passes/ram_spans.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

TEST(RamSpans, AccessesThroughABaseTheLoopNeverWritesShareOneSpan) {
    const SpannedLoop loop = use_ram_spans(
        "    // 0x08804010: sw t4, -8(sp)\n"
        "    guest_store32(&fast_view, (gpr29 + 0xFFFFFFF8u), gpr12, sync);\n"
        "    gpr12 = u32(i32(i16(guest_load16(&fast_view, (gpr29 + 0x00000006u), sync))));\n"
        "    guest_store8(&fast_view, gpr29, u8(gpr12), sync);\n"
        "    gpr5 = guest_load32(&fast_view, gpr5, sync);\n");
    EXPECT_EQ(loop.declarations,
              "    u8* const span29 = guest_ram_span(&fast_view, (gpr29 + 0xFFFFFFF8u), 16u);\n");
    EXPECT_EQ(loop.text,
              "    // 0x08804010: sw t4, -8(sp)\n"
              "    guest_store32_in(span29, 0u, &fast_view, (gpr29 + 0xFFFFFFF8u), gpr12, sync);\n"
              "    gpr12 = u32(i32(i16(guest_load16_in(span29, 14u, &fast_view, (gpr29 + "
              "0x00000006u), sync))));\n"
              "    guest_store8_in(span29, 8u, &fast_view, gpr29, u8(gpr12), sync);\n"
              "    gpr5 = guest_load32(&fast_view, gpr5, sync);\n");
}

TEST(RamSpans, AccessesKeepTheirChecksWhenTheBaseMayChange) {
    const std::string twice = "    gpr8 = guest_load32(&fast_view, gpr4, sync);\n"
                              "    guest_store32(&fast_view, (gpr4 + 0x00000004u), gpr8, sync);\n";
    const std::string texts[] = {
        twice + "    gpr4 = gpr4 + 0x00000008u;\n",           // the base written
        "    gpr4 += 8u;\n" + twice,                          // before the accesses too
        "    gpr8 = guest_load32(&fast_view, gpr4, sync);\n", // one access only
        "    gpr8 = guest_load32(&fast_view, (0u + 0x00000010u), sync);\n"
        "    gpr9 = guest_load32(&fast_view, (0u + 0x00000014u), sync);\n", // no local base
        "    gpr8 = load_word_left(runtime, gpr4, gpr8);\n"
        "    gpr9 = guest_load32(&fast_view, gpr4);\n", // no sync: not the loop form
    };
    for (const std::string& text : texts) {
        const SpannedLoop loop = use_ram_spans(text);
        EXPECT_EQ(loop.declarations, "") << text;
        EXPECT_EQ(loop.text, text) << text;
    }
}

} // namespace
} // namespace marlixc
