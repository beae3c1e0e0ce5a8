// Loading both files from the program's directory, publishing, and the exported variables.
#include "runtime/config/config.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Checks how both settings files are found, read and published, and which environment variables
// result. build_config returns a record for a directory, load_config makes it available through
// config() and sets the variables, and config_environment_exports lists the names and values for a
// given record. This array serves two purposes: CleanEnvironment unsets these names before a test,
// and the export test expects a full list in exactly this order. Tests that load files use a
// temporary directory and a cleaned environment.
constexpr const char* exported_names[] = {
    "MARLIX_REALTIME_SPEED_DIAG",  "MARLIX_REALTIME_SPEED_INTERVAL",
    "MARLIX_INTERNAL_WIDTH",       "MARLIX_INTERNAL_HEIGHT",
    "MARLIX_GE_GPU_COLOR_PREVIEW", "MARLIX_GE_GPU_GEOMETRY_DEBUG_COLORS",
    "MARLIX_GE_GPU_DUMP_VBLANK",
};

// Clears MARLIX_CONFIG and every exported variable for one test, and restores them after.
struct CleanEnvironment {
    // Tests set further variables through this member, so those changes are undone together with
    // the ones made in the constructor.
    test::ScopedEnv env;
    CleanEnvironment() {
        env.set("MARLIX_CONFIG", nullptr);
        // Variables that are already set win over exported ones, so a value left in the shell
        // would change the results.
        for (const char* name : exported_names) env.set(name, nullptr);
    }
};

// std::string must not be built from the null pointer that getenv returns for an unset name. The
// marker also tells unset apart from set but empty.
std::string env_or_missing(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<missing>";
}

TEST(LoadConfig, WithoutMainFileDefaultsApplyAndOnlyEffectWarningsRemain) {
    CleanEnvironment clean;
    test::TempDirectory dir;
    dir.write("ZodaviRoreduz.ini", "[dither]\nstrength = 9\n");
    const RuntimeConfig record = build_config(dir.path());
    EXPECT_TRUE(record.loaded);
    EXPECT_FALSE(record.file_found);
    EXPECT_EQ(record.config_path, dir.path() / "OmbrelNative.ini");
    EXPECT_EQ(record.base_directory, dir.path());
    EXPECT_EQ(record.warnings,
              std::vector<std::string>{"line 2: ZodaviRoreduz.ini: invalid [dither] strength"});
}

TEST(LoadConfig, WarningsKeepFileOrderMainFileFirst) {
    CleanEnvironment clean;
    test::TempDirectory dir;
    dir.write("OmbrelNative.ini", "[Display]\n\nWidth = 1\n");
    dir.write("ZodaviRoreduz.ini", "[vhs]\nwobble = 1\n");
    const RuntimeConfig record = build_config(dir.path());
    EXPECT_TRUE(record.file_found);
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // an argument.
    EXPECT_EQ(record.warnings,
              (std::vector<std::string>{"line 3: Display.Width must be between 320 and 16384",
                                        "line 2: ZodaviRoreduz.ini: unknown [vhs] key 'wobble'"}));
}

TEST(LoadConfig, ConfigVariableRedirectsOnlyTheMainFile) {
    CleanEnvironment clean;
    test::TempDirectory dir;
    dir.write("OmbrelNative.ini", "[Display]\nWidth = 700\n");
    dir.write("ZodaviRoreduz.ini", "[cas]\nenabled = 1\n");
    const auto elsewhere = dir.write("other/mine.ini", "[Display]\nWidth = 900\n");

    clean.env.set("MARLIX_CONFIG", elsewhere.c_str());
    RuntimeConfig record = build_config(dir.path());
    EXPECT_EQ(record.config_path, elsewhere);
    EXPECT_EQ(record.display.width, 900u);
    EXPECT_TRUE(record.cas.enabled) << "the effect file stays beside the program";

    clean.env.set("MARLIX_CONFIG", "");
    EXPECT_EQ(build_config(dir.path()).display.width, 700u) << "empty counts as unset";

    const auto missing = (dir.path() / "nowhere.ini").string();
    clean.env.set("MARLIX_CONFIG", missing.c_str());
    record = build_config(dir.path());
    EXPECT_EQ(record.config_path, std::filesystem::path(missing));
    EXPECT_FALSE(record.file_found);
    // The result is the default 480 and not the 700 from the file in the directory. A path that
    // was named but does not exist is not replaced by the usual file.
    EXPECT_EQ(record.display.width, 480u);
}

TEST(LoadConfig, ExportsInOrderOnlyWhatIsOn) {
    RuntimeConfig quiet;
    const auto plain = config_environment_exports(quiet);
    // Interval, width and height are exported even from a default record; the other four appear
    // only when their setting is on. The count is asserted first because the lines below index the
    // list.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_STREQ(plain[0].name, "MARLIX_REALTIME_SPEED_INTERVAL");
    EXPECT_EQ(plain[0].value, "120");
    EXPECT_EQ(plain[1].value, "480");
    EXPECT_EQ(plain[2].value, "272");

    RuntimeConfig busy;
    busy.timing.realtime_speed_diagnostics = true;
    busy.rendering.experimental_gpu_color_preview = true;
    busy.rendering.geometry_debug_colors = true;
    busy.rendering.dump_gpu_frame_vblank = 300;
    // The exported size is the computed one: a scale of 3 turns 480x272 into 1440x816, whatever
    // the stored width and height say.
    busy.rendering.internal_resolution_mode = InternalResolutionMode::Scale;
    busy.rendering.internal_scale = 3;
    const auto all = config_environment_exports(busy);
    ASSERT_EQ(all.size(), 7u);
    // Compares position by position, so a new export has to be added to exported_names at the
    // matching place.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_STREQ(all[i].name, exported_names[i]);
    EXPECT_EQ(all[2].value, "1440");
    EXPECT_EQ(all[3].value, "816");
    EXPECT_EQ(all[6].value, "300");
}

TEST(LoadConfig, PublishesAndExportsWithoutReplacingTheUsersValues) {
    CleanEnvironment clean;
    test::TempDirectory dir;
    dir.write("OmbrelNative.ini",
              "[Timing]\nRealtimeSpeedIntervalVblanks = 300\nRealtimeSpeedDiagnostics = yes\n"
              "[Rendering]\nBackend = Software\nInternalMode = Custom\nInternalWidth = 1000\n");
    // Stands for a value the user set before the start. After loading, the record holds 300 from
    // the file while the variable still reads 7, so the two may differ.
    clean.env.set("MARLIX_REALTIME_SPEED_INTERVAL", "7");

    load_config(dir.path());
    EXPECT_TRUE(config().loaded);
    EXPECT_EQ(config().timing.realtime_speed_interval_vblanks, 300u);
    EXPECT_EQ(env_or_missing("MARLIX_REALTIME_SPEED_INTERVAL"), "7");
    EXPECT_EQ(env_or_missing("MARLIX_REALTIME_SPEED_DIAG"), "1");
    EXPECT_EQ(env_or_missing("MARLIX_INTERNAL_WIDTH"), "1000");
    // The file gives only a width, so the height comes from the default of 544.
    EXPECT_EQ(env_or_missing("MARLIX_INTERNAL_HEIGHT"), "544");
    EXPECT_EQ(env_or_missing("MARLIX_GE_GPU_DUMP_VBLANK"), "<missing>");
    // config() is shared by the whole process. Resetting it keeps the settings loaded here from
    // reaching tests that run later.
    config() = RuntimeConfig();
}

} // namespace
} // namespace marlix
