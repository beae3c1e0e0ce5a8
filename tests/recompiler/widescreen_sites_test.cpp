// The game's widescreen rows at sites shaped like the game's own: the camera call and the
// aspect store, with the settings off, fixed at 21:9 and following a 2560 x 1080 output.
#include "runtime/config/config.h"
#include "runtime/memory.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <bit>
#include <gtest/gtest.h>

namespace marlix {
namespace widescreen {
// This declaration must match the generated unit's own definition in name and namespace, because
// the linker alone ties them together.
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

// These are the exact single-precision patterns of 16:9 and 4:3. The tests compare bits, so a
// value that is off by one rounding step fails.
constexpr u32 bits_16_9 = 0x3FE38E39, bits_4_3 = 0x3FAAAAAB;

struct Setting {
    const char* name;
    bool loaded, enabled;
    u32 x, y;
    float aspect; // what replaces 16:9; 0 when nothing does
};

class WidescreenSites : public ::testing::TestWithParam<Setting> {
  protected:
    // The display is 2560 x 1080 for every setting, but only the 0 x 0 ratio takes its aspect from
    // it: 2560 / 1080 is about 2.370, while 21 / 9 is about 2.333, so the two sources can't be
    // confused.
    WidescreenSites() : runner(GUEST_widescreen_ELF, widescreen::register_generated_code) {
        const Setting& s = GetParam();
        RuntimeConfig& c = config();
        c = RuntimeConfig{};
        c.loaded = s.loaded;
        c.widescreen = {s.enabled, s.x, s.y};
        c.display.resolution_mode = DisplayResolutionMode::Custom;
        c.display.width = 2560;
        c.display.height = 1080;
    }
    // The configuration outlives the fixture, so it is reset here to keep one setting from
    // reaching the next test.
    ~WidescreenSites() override { config() = RuntimeConfig{}; }
    u32 sym(const char* name) { return runner.symbol(name); }
    GuestRunner runner;
};

TEST_P(WidescreenSites, CameraCallGetsTheWidescreenAspectAndScale) {
    const Setting& s = GetParam();
    // The site turns f2 into the scale in f12. At 21:9 the expected scale is 0.75 * (2.3333 /
    // 1.7778), about 0.984.
    runner.context().fpr[2] = 0.75f;
    runner.call(sym("camera_site"));
    const float f13 = runner.context().fpr[13], f12 = runner.context().fpr[12];
    if (s.aspect == 0.0f) {
        EXPECT_EQ(std::bit_cast<u32>(f13), bits_16_9);
        EXPECT_EQ(f12, 0.75f);
    } else {
        EXPECT_EQ(std::bit_cast<u32>(f13), std::bit_cast<u32>(s.aspect));
        EXPECT_EQ(std::bit_cast<u32>(f12), std::bit_cast<u32>(0.75f * (s.aspect / 1.7777778f)));
    }
}

TEST_P(WidescreenSites, OnlyTheSixteenByNineStoreChanges) {
    const Setting& s = GetParam();
    const u32 slot = 0x08900000;
    runner.call(sym("aspect_site"), 1, slot);
    EXPECT_EQ(read32(runner.runtime(), slot),
              s.aspect == 0.0f ? bits_16_9 : std::bit_cast<u32>(s.aspect));
    // The same slot is used again, so the 4:3 value must overwrite what the first call stored,
    // whatever the setting.
    runner.call(sym("aspect_site"), 0, slot);
    EXPECT_EQ(read32(runner.runtime(), slot), bits_4_3);
}

// The first two rows carry a valid 21:9 ratio on purpose: either flag being false is enough to
// keep the game's own values.
INSTANTIATE_TEST_SUITE_P(Settings, WidescreenSites,
                         ::testing::Values(Setting{"not_loaded", false, true, 21, 9, 0.0f},
                                           Setting{"off", true, false, 21, 9, 0.0f},
                                           Setting{"fixed_21_9", true, true, 21, 9, 21.0f / 9.0f},
                                           Setting{"automatic", true, true, 0, 0,
                                                   2560.0f / 1080.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marlix::test
