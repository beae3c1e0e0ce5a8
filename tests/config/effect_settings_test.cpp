// The post-effect file's own rules for sections, unknown keys and messages.
#include "runtime/config/config.h"
#include "tests/support/temp_directory.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlix {
namespace {

// Runs post-effect settings through parse_proper_shaders_text on a default record and compares
// messages and fields. The sections differ in how strict they are: smaa passes over unknown keys,
// the small sections report them, and the clouds section also reports lines without '='. Refused
// values leave the field as it was, as in the main file. Further tests cover a file that does not
// exist and the helper that words a refusal.
RuntimeConfig effects(std::string_view text) {
    RuntimeConfig c;
    parse_proper_shaders_text(c, text);
    return c;
}

TEST(EffectSettings, Rules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;
        std::function<bool(const RuntimeConfig&)> holds;
    };
    // In the first row the three leading bytes keep the first line from being read as a header.
    // Its enabled = 1 then stands before any section and is dropped without a message, while [cas]
    // further down works as usual.
    const Case cases[] = {
        {"byte order mark hides a first-line header",
         "\xEF\xBB\xBF[SMAA]\nenabled = 1\n[cas]\nenabled = 1\n",
         {},
         [](const RuntimeConfig& c) { return !c.smaa.enabled && c.cas.enabled; }},
        {"smaa ignores other keys and lines without '='",
         "[SMAA]\nquality = high\nno equals\nenabled = maybe\nenabled = on\n",
         {"line 4: ZodaviRoreduz.ini: [SMAA] Enabled expects true/false"},
         [](const RuntimeConfig& c) { return c.smaa.enabled; }},
        {"small section bounds",
         "[dither]\nstrength = 5\nstrength = 4\nenabled = perhaps\n",
         {"line 2: ZodaviRoreduz.ini: invalid [dither] strength",
          "line 4: ZodaviRoreduz.ini: invalid [dither] enabled"},
         [](const RuntimeConfig& c) { return c.dither.strength == 4.0f && !c.dither.enabled; }},
        {"small section unknown key, silent missing '='",
         "[VHS]\nwobble = 1\nwiggle\nsmear = 2\nwigglespeed = 100\n",
         {"line 2: ZodaviRoreduz.ini: unknown [vhs] key 'wobble'"},
         [](const RuntimeConfig& c) {
             // Only the unknown key wobble is reported; the bare word wiggle is passed over. The
             // two valid lines after them still apply, so a bad line does not end the section.
             return c.vhs.smear == 2.0f && c.vhs.wiggle_speed == 100.0f;
         }},
        {"the other small sections",
         "[SkyPalette]\nstrength = 0.5\n[TimeOfDayGrade]\nstrength = 1.5\nenabled = "
         "yes\n[cas]\nsharpness = 1\n",
         {"line 4: ZodaviRoreduz.ini: invalid [timeofdaygrade] strength"},
         [](const RuntimeConfig& c) {
             // The refused 1.5 leaves the grade strength at 0.35, and the enabled line after it
             // still counts. The split literals join into one text, so "enabled = yes" is a single
             // line.
             return c.sky_palette.strength == 0.5f && c.time_of_day_grade.strength == 0.35f &&
                    c.time_of_day_grade.enabled && c.cas.sharpness == 1.0f;
         }},
        {"clouds messages",
         "[VolumetricClouds]\nlayers = 4\ntemporalblend = 0.96\nfogstart = 0\nno equals\nfluff = "
         "1\n"
         "enabled = sure\n",
         {"line 2: ZodaviRoreduz.ini: Layers must be between 1 and 3",
          "line 3: ZodaviRoreduz.ini: invalid TemporalBlend",
          "line 4: ZodaviRoreduz.ini: invalid FogStart",
          "line 5: ZodaviRoreduz.ini: expected key=value",
          "line 6: ZodaviRoreduz.ini: unknown [VolumetricClouds] key 'fluff'",
          "line 7: ZodaviRoreduz.ini: Enabled expects true/false"},
         [](const RuntimeConfig& c) {
             // Both fields keep their earlier values, since 4 layers exceed the limit of 3 and a
             // fog start of 0 is refused. Each of the six lines under the header is wrong in its
             // own way and gives its own message.
             return c.volumetric_clouds.layers == 2 && c.volumetric_clouds.fog_start == 4500.0f;
         }},
        {"clouds values at their bounds",
         "[ VolumetricClouds ]\nrandomseed = 6.2831855\nsundirectiony = -1\ndownscalediv = 8\n"
         "[Volumetric Clouds]\nshadowsteps = 2\ntemporalblend = 0.95\n",
         {},
         [](const RuntimeConfig& c) {
             // Blanks just inside the brackets and the spelling in two words both lead to this
             // section. The second header goes on filling the same record, so values from both
             // parts are present together.
             const auto& v = c.volumetric_clouds;
             // The limits themselves are accepted: a blend of 0.95 passes here, while 0.96 is
             // refused in the row above.
             return v.random_seed == 6.2831855f && v.sun_direction_y == -1.0f &&
                    v.downscale_div == 8 && v.shadow_steps == 2 && v.temporal_blend == 0.95f;
         }},
        {"unknown sections and settings before any header are silent",
         "enabled = 1\nnothing\n[Bloom]\nstrength = 99\nno equals\n",
         {},
         [](const RuntimeConfig& c) { return !c.smaa.enabled; }},
    };
    for (const Case& c : cases) {
        const RuntimeConfig record = effects(c.text);
        EXPECT_EQ(record.warnings, c.warnings) << c.name;
        EXPECT_TRUE(c.holds(record)) << c.name;
    }
}

TEST(EffectSettings, MissingFileLeavesDefaultsAndNoWarning) {
    test::TempDirectory dir;
    RuntimeConfig record;
    // Nothing has been written to the new directory, so this path names no file. An absent effect
    // file is a normal case and must not produce a warning.
    parse_proper_shaders(record, dir.path() / "ZodaviRoreduz.ini");
    const RuntimeConfig defaults;
    EXPECT_TRUE(record.warnings.empty());
    // Joined with "or", so a single effect that is on by default fails the check.
    EXPECT_FALSE(record.volumetric_clouds.enabled || record.smaa.enabled || record.dither.enabled ||
                 record.cas.enabled || record.vhs.enabled || record.sky_palette.enabled ||
                 record.time_of_day_grade.enabled);
    // Compared with a second default record and not with a number, so this line holds even if the
    // default changes. The strength below is pinned to its value.
    EXPECT_EQ(record.volumetric_clouds.coverage_low, defaults.volumetric_clouds.coverage_low);
    EXPECT_EQ(record.sky_palette.strength, 0.85f);
}

TEST(EffectSettings, InvalidHelperNamesTheSetting) {
    RuntimeConfig record;
    proper_shaders_invalid(record, 12, "Mist");
    // ASSERT stops the test here if the list is empty, because reading element 0 would then be
    // undefined.
    ASSERT_EQ(record.warnings.size(), 1u);
    EXPECT_EQ(record.warnings[0], "line 12: ZodaviRoreduz.ini: invalid Mist");
}

} // namespace
} // namespace marlix
