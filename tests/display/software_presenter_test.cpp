/*
 * Takes one software presenter through its whole life: refused before initialisation, initialised,
 * given bad and good frames, moved to another window and shut down. The steps share the presenter
 * and build on each other, so their order matters. A good present converts the RGBA bytes to XRGB
 * words and stores them in the presenter's frame together with the scaling choices.
 */
#include "gpu/software_presenter.h"
#include "platform/linux/native_window.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(SoftwarePresenter, ContractChecksAndFramePlacement) {
    SoftwarePresenter p;
    platform::NativeWindow window; // closed: repaint requests go nowhere
    platform::NativeWindow other;
    const std::vector<u8> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    const DisplayConfig display;
    std::string error;

    EXPECT_FALSE(
        software_presenter_present(p, {rgba.data(), rgba.size()}, 2, 1, display, false, error));
    EXPECT_EQ(error, "DirectX 12 presenter is not initialized");
    EXPECT_FALSE(software_presenter_initialize(p, nullptr, error));
    EXPECT_FALSE(p.ready);

    ASSERT_TRUE(software_presenter_initialize(p, &window, error));
    EXPECT_EQ(p.adapter_name, "software blit");
    EXPECT_FALSE(p.tearing);
    // A marker value: a real second initialisation would be expected to reset it.
    p.frames_presented = 7; // a second initialisation for the same window changes nothing
    ASSERT_TRUE(software_presenter_initialize(p, &window, error));
    EXPECT_EQ(p.frames_presented, 7u);

    const struct {
        const char* name;
        u64 size;
        u32 width;
        const char* error;
    } refused[] = {
        {"zero_width", rgba.size(), 0, "DirectX 12 presenter is not initialized"},
        {"one_byte_short", rgba.size() - 1, 2, "DirectX 12 presenter received a short RGBA frame"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        error.clear();
        EXPECT_FALSE(software_presenter_present(p, {rgba.data(), r.size}, r.width, 1, display,
                                                false, error));
        EXPECT_EQ(error, r.error);
        // A refused frame must not be counted.
        EXPECT_EQ(p.frames_presented, 7u);
    }

    DisplayConfig stretched;
    stretched.aspect_ratio = AspectMode::Stretch;
    stretched.upscale_filter = UpscaleFilter::Bilinear;
    ASSERT_TRUE(
        software_presenter_present(p, {rgba.data(), rgba.size()}, 2, 1, stretched, false, error));
    // Bytes 1, 2, 3 become 0x010203, and the fourth, alpha, is dropped.
    EXPECT_EQ(p.frame.pixels, (std::vector<u32>{0x010203, 0x050607}));
    EXPECT_TRUE(p.frame.stretch);
    EXPECT_TRUE(p.frame.bilinear);
    ASSERT_TRUE(
        software_presenter_present(p, {rgba.data(), rgba.size()}, 2, 1, stretched, true, error));
    EXPECT_FALSE(p.frame.stretch); // movie frames keep their aspect

    // Another window starts over.
    ASSERT_TRUE(software_presenter_initialize(p, &other, error));
    EXPECT_EQ(p.window, &other);
    // The old frame must not appear in the new window.
    EXPECT_TRUE(p.frame.pixels.empty());
    {
        // The caller holds the mutex for the whole shutdown.
        std::lock_guard lock(p.mutex);
        software_presenter_shutdown(p);
    }
    EXPECT_FALSE(p.ready);
    EXPECT_TRUE(p.adapter_name.empty());
}

} // namespace
} // namespace marlix
