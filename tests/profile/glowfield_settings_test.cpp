// The Glowfield settings: value cleaning, the three value parsers and the sections of the main
// settings file with their limits.
#include "profile/glowfield/settings.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::GlowfieldSettings;

// Checks how settings text becomes values, from single strings up to a whole ini file. The
// cleaning and parsing functions are called directly, while the section tests go through this
// helper, which writes a real file and parses it. A value that fails to parse leaves the earlier
// one standing, so defaults survive bad input. Limits come last and depend on the main section:
// they apply once the feature is on or one of its main keys was met.
GlowfieldSettings parse(const std::string& text) {
    test::TempDirectory dir;
    return ombrel::parse_glowfield_settings(dir.write("OmbrelNative.ini", text));
}

TEST(GlowfieldSettings, CleaningCutsCommentsOutsideQuotesOnly) {
    EXPECT_EQ(ombrel::glowfield_clean_value("  true ; comment"), "true");
    EXPECT_EQ(ombrel::glowfield_clean_value("a # b"), "a");
    // The quotes stay in the result, which is why "true" in quotes is not accepted as a boolean
    // further down.
    EXPECT_EQ(ombrel::glowfield_clean_value("\"x;y\" ; z"), "\"x;y\"");
    EXPECT_EQ(ombrel::glowfield_clean_value("'it#s'"), "'it#s'");
    // A quote that is never closed protects the rest of the text, semicolon included.
    EXPECT_EQ(ombrel::glowfield_clean_value("\"open ; never closed"), "\"open ; never closed");
}

TEST(GlowfieldSettings, ValueParsers) {
    struct Case {
        const char* text;
        bool parses;
        bool value;
    };
    for (const Case& c : {Case{"ON", true, true}, Case{" yes ", true, true}, Case{"0", true, false},
                          Case{"Off", true, false}, Case{"\"true\"", false, false},
                          Case{"2", false, false}, Case{"", false, false}}) {
        // Starts as the opposite of the expected value, so a parser that reports success without
        // writing is caught.
        bool out = !c.value;
        EXPECT_EQ(ombrel::parse_ini_bool(c.text, out), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    float f = 7.0f;
    EXPECT_TRUE(ombrel::glowfield_parse_float(" 1.5 ", f));
    EXPECT_EQ(f, 1.5f);
    // 1e40 is beyond the largest float, about 3.4e38. Each rejected text must leave the 7
    // untouched.
    for (const char* bad : {"1.5x", "", "inf", "nan", "1e40", "x"}) {
        f = 7.0f;
        EXPECT_FALSE(ombrel::glowfield_parse_float(bad, f)) << bad;
        EXPECT_EQ(f, 7.0f);
    }
    u32 u = 5;
    EXPECT_TRUE(ombrel::glowfield_parse_uint("0x10", u));
    EXPECT_EQ(u, 16u);
    // The prefix picks the base: 0x10 is hexadecimal 16, and a leading zero makes 010 octal 8.
    EXPECT_TRUE(ombrel::glowfield_parse_uint("010", u));
    EXPECT_EQ(u, 8u);
    // Too large for 32 bits, so it stops at the maximum; wrapping would give 1215752191.
    EXPECT_TRUE(ombrel::glowfield_parse_uint("99999999999", u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    u = 5;
    EXPECT_FALSE(ombrel::glowfield_parse_uint("12 frames", u));
    EXPECT_FALSE(ombrel::glowfield_parse_uint("", u));
    EXPECT_EQ(u, 5u);
}

TEST(GlowfieldSettings, MainSectionKeySwitchesTheFeatureOn) {
    // No "enabled" key is present: a recognised key in the main section is enough to turn the
    // feature on, even one that turns a part off.
    const GlowfieldSettings s = parse("[Glowfield]\nRenderLodLights = no\n");
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.lod_lights);
}

TEST(GlowfieldSettings, QuotedCommentedAndCapitalValues) {
    const GlowfieldSettings s =
        parse("[glow field]\nenabled = true ; on\n"
              "[Traffic Lights]\nenabled = \"false\"\n"
              "[blinkinglights]\nenabled=ON\n[HeliHeight]\nenabled = off\n");
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.traffic_lights); // the quoted value did not parse
    EXPECT_TRUE(s.blinking_lights);
    EXPECT_FALSE(s.heli_height);
}

TEST(GlowfieldSettings, SeedAndSegmentLimitsOnlyWhenEnabled) {
    // Segments are held between 6 and 24, so 3 becomes 6 and 99 becomes 24.
    GlowfieldSettings s = parse("[glowfield]\nenabled=1\n[lodlights]\nsegments=3\n"
                                "[skytone]\nseed=0x10\n");
    EXPECT_EQ(s.seed, 16u);
    EXPECT_EQ(s.segments, 6u);
    EXPECT_EQ(parse("[glowfield]\nenabled=1\n[lodlights]\nsegments=99\n").segments, 24u);
    // Off and none of the main keys met: values stay as written.
    s = parse("[lodlights]\nsegments=99\nfarclip=1\n");
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.segments, 99u);
    EXPECT_EQ(s.far_clip, 1.0f);
    // "enabled = 0" in the main section is a main key met: the limits apply although off.
    EXPECT_EQ(parse("[glowfield]\nenabled=0\n[lodlights]\nsegments=99\n").segments, 24u);
}

TEST(GlowfieldSettings, StarSizeLimitsChain) {
    GlowfieldSettings s = parse("[glowfield]\nenabled=1\n[skytone]\nmiddlestarssize=0.05\n");
    EXPECT_FLOAT_EQ(s.middle_star_size, 0.15f);
    s = parse("[glowfield]\nenabled=1\n[skytone]\nbiggeststarssize=0.1\n");
    EXPECT_FLOAT_EQ(s.biggest_star_size, 0.6f);
    // Each size is bounded below by the next smaller one, after that one has been limited. 0.001
    // rises to 0.01, then 0.005 and 0.002 are both lifted to that 0.01.
    s = parse("[glowfield]\nenabled=1\n[skytone]\nsmalleststarssize=0.001\nmiddlestarssize=0.005\n"
              "biggeststarssize=0.002\nstarsperside=5000\n");
    EXPECT_FLOAT_EQ(s.smallest_star_size, 0.01f);
    EXPECT_FLOAT_EQ(s.middle_star_size, 0.01f);
    EXPECT_FLOAT_EQ(s.biggest_star_size, 0.01f);
    EXPECT_EQ(s.stars_per_side, 1000u);
}

TEST(GlowfieldSettings, IntervalAndOtherLimits) {
    // 10 frames rise to 30, an intensity of -1 to 0 and a height of 5 to 80, while a multiplier of
    // 100 drops to 16.
    const GlowfieldSettings s =
        parse("[glowfield]\nenabled=1\nlogintervalframes=10\n[lodlights]\nintensity=-1\n"
              "radiusmultiplier=100\n[heliheight]\nmaxheight=5\n");
    EXPECT_EQ(s.log_interval_frames, 30u);
    EXPECT_EQ(s.intensity, 0.0f);
    EXPECT_EQ(s.radius_multiplier, 16.0f);
    EXPECT_EQ(s.heli_max_height, 80.0f);
}

TEST(GlowfieldSettings, SkytoneInMainSectionAndInItsOwn) {
    // Both spellings turn the stars off, but only the one in the main section also switches the
    // feature on.
    GlowfieldSettings s = parse("[glowfield]\nskytone=off\n");
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.stars);
    s = parse("[skytone]\nenabled=off\n");
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.stars);
}

TEST(GlowfieldSettings, MissingFileAndStrayLinesGiveDefaults) {
    const GlowfieldSettings d = ombrel::parse_glowfield_settings("/nonexistent/OmbrelNative.ini");
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.seed, 770744672u);
    // None of these lines counts as a main key: "enabled" stands before any section or in a
    // foreign one, and the lines under [glowfield] lack an equals sign or a key name.
    const GlowfieldSettings s =
        parse("enabled=1\n[other]\nenabled=1\n[glowfield]\nno equals\n=1\n[lodlights\n");
    EXPECT_FALSE(s.enabled);
}

} // namespace
} // namespace marlix
