// The LOD-light tables: the binary form, the C-initializer text and the search between them.
#include "profile/glowfield/light_table.h"
#include "tests/support/temp_directory.h"

#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::lod_light_table;
using ombrel::LodLight;

// Count and records are separate arguments so that a header can promise more than the file holds:
// count 3 with 2 records is a file cut short.
std::string binary_table(u32 count, u32 records, float range = 20.0f) {
    std::string bytes(ombrel::light_table_magic, 8);
    // The count is written low byte first on any host: 100001, or 0x186A1, becomes A1 86 01 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(count >> (8 * i)));
    for (u32 i = 0; i < records; ++i) {
        LodLight light;
        light.x = static_cast<float>(i);
        light.range = range;
        light.red = 255;
        bytes.append(reinterpret_cast<const char*>(&light), sizeof light);
    }
    return bytes;
}

// The entries start with different numbers (9, 1.5, 1, 4, 7, 8), so one taken by mistake raises
// the count and its x tells where it came from.
const char* text_table =
    "static LodLight aLodLights[] = { {9,9,9,1,5,0,1,1,1,1,0,0},\n"
    "  { 1.5f, 2.0F, -3, 0.45f, 10, 3.1, 255, 0, 0, 200, 0, 1 },\n"
    "  { 1, 2, 3, 1, 0, 0, 1, 1, 1, 1, 0, 0 },\n"
    "  junk\n"
    "  { 4, 5, 6, 1, 7, 0, 1, 1, 1, 1, 0, 0 }, }; { 7,7,7,1,1,0,1,1,1,1,0,0 }\n"
    "  { 8, 8, 8, 1, 1, 0, 1, 1, 1, 1, 0, 0 },\n";

// The ini itself is never created by these tests; its path tells the loader which folder to
// search. The captured log names the file that was used.
std::string capture_load(const std::filesystem::path& config) {
    testing::internal::CaptureStderr();
    ombrel::load_light_table(config);
    return testing::internal::GetCapturedStderr();
}

TEST(LightTable, BinaryCountOneLoadsAndReportsPath) {
    test::TempDirectory dir;
    const auto bin = dir.write("OmbrelGlowfield_Lights.bin", binary_table(1, 1) + "tail");
    const std::string log = capture_load(dir.path() / "OmbrelNative.ini");
    ASSERT_EQ(lod_light_table().size(), 1u);
    EXPECT_EQ(lod_light_table()[0].red, 255);
    EXPECT_EQ(log, "[Glowfield] loaded 1 LOD lights from " + bin.string() + "\n");
}

TEST(LightTable, BrokenBinaryFallsBackToText) {
    // In turn: a count of 100001 with one record behind it, a count of 0, fewer records than
    // counted, another signature, and a file shorter than the signature. The new folder for each
    // keeps an earlier round's files out of the search.
    for (const std::string& broken :
         {binary_table(100001, 1), binary_table(0, 1), binary_table(3, 2),
          std::string("OMBGFDX2") + binary_table(1, 1).substr(8), std::string("OMBG")}) {
        test::TempDirectory dir;
        dir.write("OmbrelGlowfield_Lights.bin", broken);
        EXPECT_FALSE(ombrel::load_light_table_bin(dir.path() / "OmbrelGlowfield_Lights.bin"));
        const auto source = dir.write("Glowfield/lodl.c", text_table);
        const std::string log = capture_load(dir.path() / "OmbrelNative.ini");
        EXPECT_EQ(lod_light_table().size(), 1u);
        // The path is the proof of the fallback: from the second round on the table already holds
        // one light, so its size alone would not show a new load.
        EXPECT_EQ(log, "[Glowfield] loaded 1 LOD lights from " + source.string() + "\n");
    }
}

TEST(LightTable, BinaryKeepsRecordsAsTheyAre) {
    test::TempDirectory dir;
    // The text reader's range rule does not apply here: -1 is kept, while text entries with range
    // 0 or -5 are refused.
    EXPECT_TRUE(ombrel::load_light_table_bin(dir.write("t.bin", binary_table(2, 2, -1.0f))));
    ASSERT_EQ(lod_light_table().size(), 2u);
    EXPECT_EQ(lod_light_table()[1].range, -1.0f);
}

TEST(LightTable, TextEntriesBetweenMarkerAndEnd) {
    test::TempDirectory dir;
    ASSERT_TRUE(ombrel::load_light_table_source(dir.write("lodl.c", text_table)));
    // Marker line, range 0 and the line of "};" are not read; the line after the end neither.
    ASSERT_EQ(lod_light_table().size(), 1u);
    const LodLight& l = lod_light_table()[0];
    EXPECT_EQ(l.x, 1.5f);
    EXPECT_EQ(l.y, 2.0f);
    EXPECT_FLOAT_EQ(l.angle, 3.1f);
    EXPECT_EQ(l.alpha, 200);
    EXPECT_EQ(l.always_draw, 1);
    // A failed reader leaves the table as it was.
    EXPECT_FALSE(
        ombrel::load_light_table_source(dir.write("none.c", "{1,2,3,1,5,0,1,1,1,1,0,0}\n")));
    EXPECT_EQ(lod_light_table().size(), 1u);
}

TEST(LightTable, EntryParsing) {
    struct Case {
        const char* line;
        bool entry;
    };
    // An entry needs both braces and at least twelve numbers; a thirteenth is ignored. An f suffix
    // must touch its number, the fifth number must be above 0, and an unclosed comment swallows
    // the closing brace. 1e999 is refused because it overflows, while 1e30 as a colour is finite
    // and passes.
    for (const Case& c : {
             Case{"{1.5f,2,3,1,5,0,1,1,1,1,0,0}", true},
             Case{"{1.5 f,2,3,1,5,0,1,1,1,1,0,0}", false},
             Case{"{1,2,3,1,5,0,1,1,1,1,0,0,99}", true},
             Case{"{1,2,3,1,5,0,1,1,1,1,0}", false},
             Case{"{1,2,3,1,-5,0,1,1,1,1,0,0}", false},
             Case{"{1, /* x */ 2,3,1,5,0,1,1,1,1,0,0} /* tail */", true},
             Case{"{1,2,3,1,5,0,1,1,1,1,0,0 /* never closed }", false},
             Case{"{1e999,2,3,1,5,0,1,1,1,1,0,0}", false},
             Case{"{1,2,3,1,5,0,1e30,1,1,1,0,0}", true},
             Case{"1,2,3,1,5,0,1,1,1,1,0,0}", false},
             Case{"{1,2,3,1,5,0,1,1,1,1,0,0", false},
         }) {
        LodLight light;
        EXPECT_EQ(ombrel::parse_light_entries(c.line, light), c.entry) << c.line;
    }
    LodLight light;
    // Colours are cut towards zero, not rounded: 7.9 gives 7 and -7.9 gives -7.
    ASSERT_TRUE(ombrel::parse_light_entries("{1,2,3,1,5,0,7.9,-7.9,1,1,0,0}", light));
    EXPECT_EQ(light.red, 7);
    EXPECT_EQ(light.green, -7);
}

TEST(LightTable, NothingFoundWarnsAndEmpties) {
    test::TempDirectory dir;
    dir.write("lodl.c", "{1,2,3,1,5,0,1,1,1,1,0,0}\n"); // no marker line
    // Three stale lights make the emptying visible. A single reader that fails keeps the old
    // table, but a search that finds nothing clears it.
    lod_light_table().resize(3);
    const std::string log = capture_load(dir.path() / "OmbrelNative.ini");
    EXPECT_TRUE(lod_light_table().empty());
    EXPECT_EQ(log, "[Glowfield] WARNING: Ombrel LOD-light table not found; LOD Lights disabled "
                   "until OmbrelGlowfield_Lights.bin is installed\n");
}

} // namespace
} // namespace marlix
