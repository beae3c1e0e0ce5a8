#include "host/window_logic.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Keys and buttons held when the focus leaves would otherwise stay held: no release arrives.
TEST(WindowFocus, LosingTheFocusLetsGoOfKeysAndButtons) {
    WindowState ws;
    WindowHandlers handlers(ws, {}, 0);
    handlers.key(0x57, true);
    handlers.key(0xA4, true);
    handlers.mouse_button(platform::mouse_left, true);
    handlers.focus_changed(false);
    EXPECT_FALSE(ws.keys[0x57].load());
    EXPECT_FALSE(ws.keys[0xA4].load());
    EXPECT_EQ(ws.mouse_buttons.load(), 0u);
    handlers.focus_changed(true);
    handlers.key(0x57, true);
    EXPECT_TRUE(ws.keys[0x57].load());
}

} // namespace
} // namespace marlix
