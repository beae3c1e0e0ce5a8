/*
 * Checks the sceDisplay rows of the binding table: a NID listed here must have exactly one row,
 * and that row must hold the expected handler.
 */
#include "hle/display/display_state.h"
#include "hle/profile/binding_table.h"

#include <gtest/gtest.h>
#include <string_view>

namespace marlix {
namespace {

TEST(DisplayBindings, EachNidReachesItsHandler) {
    const struct {
        u32 nid;
        ombrel::BoundHandler handler;
    } expected[] = {
        {0x0E20F177, set_display_mode},        {0xDEA197D4, get_display_mode},
        {0x289D82FE, set_display_framebuffer}, {0xEEDA2E54, get_display_framebuffer},
        {0xDBA6C4C4, get_display_frame_rate},  {0x9C6EAAD7, get_vblank_count},
        {0x4D4E10EC, in_vblank_interval},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << std::hex << e.nid);
        int rows = 0;
        for (const ombrel::BindingRow& row : ombrel::binding_table()) {
            // The module is compared as well as the NID, so a row of another module is not
            // counted.
            if (std::string_view(row.module) != "sceDisplay" || row.nid != e.nid) continue;
            ++rows;
            EXPECT_EQ(row.handler, e.handler);
        }
        // Without this count a NID with no row would pass, since the handler check in the loop
        // would never run. It also catches a doubled row.
        EXPECT_EQ(rows, 1);
    }
}

} // namespace
} // namespace marlix
