/*
 * Checks the path of a frame to the screen and the pixel decoding behind it. A frame is offered to
 * the swapchain, then to the selected presenter, and last to the window, which receives XRGB words
 * and a repaint request. Fake links choose which stage is up or fails and count the calls, so each
 * test can tell where the frame ended. The decoder tests use a real Runtime and compare the RGBA,
 * RGB and XRGB forms of the same pixels.
 */
#include "host/framebuffer_decode.h"
#include "host/presentation.h"
#include "runtime/error.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace marlix {
namespace {

// Any non-null handle will do: the fakes never look behind it.
platform::NativeWindow* const fake_window = reinterpret_cast<platform::NativeWindow*>(0x10);

// The flags are set by a test to steer the chain and the counters record what it did. Decodes are
// counted before they throw, so a failed attempt still shows.
struct FakeLinks final : PresentationLinks {
    bool swapchain = false, swapchain_ok = true;
    bool selected = false, ready = false, init_ok = true, present_ok = true;
    bool throw_decode = false;
    int swapchain_presents = 0, inits = 0, presents = 0, shutdowns = 0, repaints = 0;
    int rgba_decodes = 0, rgb_decodes = 0;
    std::vector<u8> last_rgba;

    bool swapchain_up() override { return swapchain; }
    bool swapchain_present(ByteSpan rgba, u32, u32, bool) override {
        ++swapchain_presents;
        // Copied because the span doesn't own its bytes, and the test compares them after the call
        // has returned.
        last_rgba.assign(rgba.data, rgba.data + rgba.size);
        return swapchain_ok;
    }
    bool presenter_selected() override { return selected; }
    bool presenter_ready() override { return ready; }
    bool presenter_initialize(platform::NativeWindow*, std::string& error) override {
        ++inits;
        if (!init_ok) error = "no adapter";
        // Readiness follows the result, so a failed start is tried again on the next frame and a
        // good one is not repeated.
        ready = init_ok;
        return init_ok;
    }
    bool presenter_present(ByteSpan rgba, u32, u32, const DisplayConfig&, bool,
                           std::string& error) override {
        ++presents;
        last_rgba.assign(rgba.data, rgba.data + rgba.size);
        if (!present_ok) error = "device lost";
        return present_ok;
    }
    void presenter_shutdown() override {
        ++shutdowns;
        ready = false;
    }
    std::vector<u8> decode_rgba32(Runtime&, const DisplayFrame& f) override {
        ++rgba_decodes;
        if (throw_decode) throw Error("PSP framebuffer stride is smaller than its width");
        return std::vector<u8>(static_cast<u64>(f.width) * f.height * 4, 0x7F);
    }
    void decode_xrgb32(Runtime&, const DisplayFrame& f, std::vector<u32>& words) override {
        ++rgb_decodes;
        if (throw_decode) throw std::runtime_error("bad frame");
        words.clear();
        // The low byte numbers the pixel, so a 2x1 frame gives 0x123400 and 0x123401 and a change
        // of order would show.
        for (u32 i = 0; i < f.width * f.height; ++i) words.push_back(0x123400 | (i & 0xFF));
    }
    void request_repaint(platform::NativeWindow* w) override {
        EXPECT_EQ(w, fake_window);
        ++repaints;
    }
};

// Global because the chain takes the start hook as a plain function.
int window_starts = 0;
void count_window_start() {
    ++window_starts;
}

class PresentationChain : public ::testing::Test {
  protected:
    void SetUp() override {
        window_starts = 0;
        // A handle is in place from the start, so the hand-off finds a window although the
        // counting hook opens none.
        ws.hwnd.store(fake_window);
    }
    void present() { present_framebuffer(chain, rt, frame); }
    std::string present_capturing_stderr() {
        testing::internal::CaptureStderr();
        present();
        return testing::internal::GetCapturedStderr();
    }

    Runtime rt;
    WindowState ws;
    FakeLinks links;
    // Built from ws and links, which must therefore be declared before it.
    Presentation chain{ws, links, count_window_start};
    DisplayFrame frame{0x04000000, 2, 1, 512, 3};
};

TEST_F(PresentationChain, WithoutOtherLinksTheFrameIsHandedOffToTheWindow) {
    present();
    EXPECT_EQ(window_starts, 1);
    EXPECT_EQ(links.rgb_decodes, 1);
    EXPECT_EQ(links.repaints, 1);
    EXPECT_EQ(ws.frame_width, 2u);
    EXPECT_EQ(ws.frame_height, 1u);
    EXPECT_EQ(ws.pixels, (std::vector<u32>{0x123400, 0x123401}));
}

TEST_F(PresentationChain, InvalidFramesAndAMissingWindowPresentNothing) {
    // Each frame has just one of address, width, height and stride set to zero.
    for (DisplayFrame bad :
         {DisplayFrame{0, 2, 1, 512, 3}, DisplayFrame{0x04000000, 0, 1, 512, 3},
          DisplayFrame{0x04000000, 2, 0, 512, 3}, DisplayFrame{0x04000000, 2, 1, 0, 3}}) {
        present_framebuffer(chain, rt, bad);
    }
    ws.hwnd.store(nullptr);
    present();
    EXPECT_EQ(window_starts, 5); // the window is started (once, by the real flag) before the checks
    EXPECT_EQ(links.rgb_decodes + links.rgba_decodes, 0);
    EXPECT_EQ(links.repaints, 0);
}

TEST_F(PresentationChain, TheSwapchainTakesTheFrameOrPassesItOn) {
    links.swapchain = true;
    present();
    EXPECT_EQ(links.swapchain_presents, 1);
    EXPECT_EQ(links.repaints, 0);
    // A refused frame isn't lost: the same call goes on to the window.
    links.swapchain_ok = false;
    present();
    EXPECT_EQ(links.repaints, 1);
    // A decode failure on the swapchain path drops the frame silently.
    links.throw_decode = true;
    EXPECT_EQ(present_capturing_stderr(), "");
    EXPECT_EQ(links.repaints, 1);
}

TEST_F(PresentationChain, PresenterInitFailureFallsBackAndIsRetriedEveryFrame) {
    links.selected = true;
    links.init_ok = false;
    EXPECT_EQ(present_capturing_stderr(), "[dx12] initialize failed: no adapter\n");
    // The message appears again because the failure isn't remembered: every frame makes a new
    // attempt and then falls back to the window.
    EXPECT_EQ(present_capturing_stderr(), "[dx12] initialize failed: no adapter\n");
    EXPECT_EQ(links.inits, 2);
    EXPECT_EQ(links.presents, 0);
    EXPECT_EQ(links.repaints, 2);
    links.init_ok = true;
    present();
    EXPECT_EQ(links.inits, 3);
    EXPECT_EQ(links.presents, 1);
    // Still 2: a frame the presenter takes doesn't reach the window as well.
    EXPECT_EQ(links.repaints, 2);
    present(); // ready now: no further initialisation
    EXPECT_EQ(links.inits, 3);
}

TEST_F(PresentationChain, PresentFailureShutsDownHandsOffAndReinitialisesNextFrame) {
    links.selected = true;
    links.present_ok = false;
    EXPECT_EQ(present_capturing_stderr(), "[dx12] present failed: device lost\n");
    EXPECT_EQ(links.shutdowns, 1);
    EXPECT_EQ(links.repaints, 1); // this same frame went to the window
    links.present_ok = true;
    present();
    // The shutdown cleared the ready state, so the next frame initialises again before it
    // presents.
    EXPECT_EQ(links.inits, 2);
    EXPECT_EQ(links.presents, 2);
    EXPECT_EQ(links.repaints, 1);
}

TEST_F(PresentationChain, PresenterDecodeFailureIsReportedAndTheFrameDropped) {
    links.selected = true;
    links.throw_decode = true;
    EXPECT_EQ(
        present_capturing_stderr(),
        "[dx12] framebuffer decode failed: PSP framebuffer stride is smaller than its width\n");
    // Unlike a failed present, a failed decode doesn't fall back: the window path would have to
    // decode the same frame again.
    EXPECT_EQ(links.repaints, 0);
    EXPECT_EQ(links.rgb_decodes, 0);
}

TEST_F(PresentationChain, ImagesSwapRedAndBlueAndShortSpansDoNothing) {
    const std::vector<u8> rgba = {0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x00};
    // A 2x1 image needs 2 * 1 * 4 = 8 bytes, and this span has 7.
    present_image(chain, {rgba.data(), rgba.size() - 1}, 2, 1);
    present_image(chain, {rgba.data(), rgba.size()}, 0, 1);
    EXPECT_EQ(window_starts, 0); // tested before the window is started
    present_image(chain, {rgba.data(), rgba.size()}, 2, 1);
    EXPECT_EQ(window_starts, 1);
    // Red ends up in bits 16 to 23 and blue in the low byte. Alpha is dropped, so 0xFF and 0x00
    // leave no trace.
    EXPECT_EQ(ws.pixels, (std::vector<u32>{0x112233, 0xAABBCC}));

    links.selected = true;
    present_image(chain, {rgba.data(), rgba.size()}, 2, 1);
    EXPECT_EQ(links.presents, 1);
    // The presenter gets the bytes as they came, alpha included.
    EXPECT_EQ(links.last_rgba, rgba);
}

TEST(FramebufferDecode, FormatsWidenByBitReplication) {
    Runtime rt;
    const u32 at = 0x08800000;
    // The top bits of a channel are repeated below it, so that full scale reaches 255. Green 32 of
    // 6 bits becomes (32 << 2) | (32 >> 4) = 130, red 16 of 5 bits becomes (16 << 3) | (16 >> 2) =
    // 132, and a nibble 4 becomes 0x44. Format 0 has no alpha bits and decodes as opaque.
    const struct {
        const char* name;
        u32 format;
        u32 word; // one pixel, 16 or 32 bits
        u8 rgba[4];
    } cases[] = {
        {"5650_white", 0, 0xFFFF, {255, 255, 255, 255}},
        {"5650_red", 0, 0x001F, {255, 0, 0, 255}},
        {"5650_green_mid", 0, 0x0400, {0, 130, 0, 255}},
        {"5551_blue_alpha", 1, 0xFC00, {0, 0, 255, 255}},
        {"5551_no_alpha", 1, 0x0010, {132, 0, 0, 0}},
        {"4444", 2, 0x8F41, {0x11, 0x44, 0xFF, 0x88}},
        {"8888", 3, 0x80C04020, {0x20, 0x40, 0xC0, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the 16-bit formats only the low half is the pixel; the width and stride of 1 keep
        // the upper half out of the image.
        store32(rt, at, c.word);
        const DisplayFrame f{at, 1, 1, 1, c.format};
        const std::vector<u8> rgba = decode_framebuffer_rgba32(rt, f);
        ASSERT_EQ(rgba.size(), 4u);
        EXPECT_EQ(std::vector<u8>(rgba.begin(), rgba.end()), std::vector<u8>(c.rgba, c.rgba + 4));
        EXPECT_EQ(decode_framebuffer_rgb24(rt, f), std::vector<u8>(c.rgba, c.rgba + 3));
        std::vector<u32> words;
        decode_framebuffer_xrgb32(rt, f, words);
        EXPECT_EQ(words,
                  std::vector<u32>{(u32{c.rgba[0]} << 16) | (u32{c.rgba[1]} << 8) | c.rgba[2]});
    }
}

// A framebuffer across the end of one EDRAM repeat has no single host view and is read byte by
// byte; both ways give the same image in every format and pixel layout.
TEST(FramebufferDecode, AFrameAcrossAnEdramRepeatDecodesAsOneInsideIt) {
    Runtime rt;
    const u32 across = 0x041FFF00; // rows run on into the next repeat at 0x04200000
    const u32 inside = 0x04100000;
    for (u32 i = 0; i < 0x400; ++i) {
        // Because 37 is odd, the bytes run through all 256 values before repeating, so a byte read
        // from a nearby wrong place shows up.
        const u8 v = static_cast<u8>(i * 37 + 11);
        store8(rt, across + i, v);
        store8(rt, inside + i, v);
    }
    for (u32 format = 0; format < 4; ++format) {
        SCOPED_TRACE(format);
        // Both strides are 160 bytes, so six rows stay within the 0x400 bytes written. The repeat
        // ends 256 bytes in: inside row 1 for format 3 (bytes 160 to 279), and between rows 1 and
        // 2 for the 16-bit formats.
        const u32 stride = format == 3 ? 40 : 80;
        const DisplayFrame a{across, 30, 6, stride, format};
        const DisplayFrame b{inside, 30, 6, stride, format};
        EXPECT_EQ(decode_framebuffer_rgba32(rt, a), decode_framebuffer_rgba32(rt, b));
        EXPECT_EQ(decode_framebuffer_rgb24(rt, a), decode_framebuffer_rgb24(rt, b));
        std::vector<u32> words_a, words_b;
        decode_framebuffer_xrgb32(rt, a, words_a);
        decode_framebuffer_xrgb32(rt, b, words_b);
        EXPECT_EQ(words_a, words_b);
    }
}

TEST(FramebufferDecode, StrideRowsAndErrors) {
    Runtime rt;
    store32(rt, 0x04000000, 0x000000AA);
    store32(rt, 0x04000000 + 4 * 4, 0x000000BB); // row 1 of a stride-4 framebuffer
    // 0x44000000 reads the memory written at 0x04000000: the 0x40000000 bit doesn't change which
    // bytes are meant.
    const std::vector<u8> two_rows = decode_framebuffer_rgba32(rt, {0x44000000, 1, 2, 4, 3});
    ASSERT_EQ(two_rows.size(), 8u);
    EXPECT_EQ(two_rows[0], 0xAA);
    EXPECT_EQ(two_rows[4], 0xBB);

    // In the "outside" case the last row ends 523809 + 480 = 524289 pixels in, or 1048578 bytes at
    // two each. That is 2 bytes past 0x04800000.
    const struct {
        const char* name;
        DisplayFrame frame;
        const char* message;
    } errors[] = {
        {"zero width", {0x04000000, 0, 2, 4, 3}, "PSP framebuffer dimensions must be non-zero"},
        {"zero height", {0x04000000, 4, 0, 4, 3}, "PSP framebuffer dimensions must be non-zero"},
        {"stride",
         {0x04000000, 480, 272, 479, 3},
         "PSP framebuffer stride is smaller than its width"},
        {"format", {0x04000000, 480, 272, 512, 4}, "Unsupported PSP framebuffer pixel format 4"},
        // The last row's end passes the window end by one pixel.
        {"outside",
         {0x04700000, 480, 2, 523809, 2},
         "PSP framebuffer lies outside EDRAM/RAM at 0x04700000"},
        {"nowhere",
         {0x00010000, 1, 1, 1, 3},
         "PSP framebuffer lies outside EDRAM/RAM at 0x00010000"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.name);
        try {
            decode_framebuffer_rgba32(rt, e.frame);
            // Reached only if the decode didn't throw; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), e.message);
        }
    }
}

} // namespace
} // namespace marlix
