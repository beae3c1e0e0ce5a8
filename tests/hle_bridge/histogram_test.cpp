/*
 * Checks the table that turns a module and nid into a function name, and the call histogram that
 * uses such names in its report. Both use the same text key, the module, a colon and the nid as
 * eight hex digits. Counts gather in the Runtime's hle_call_counts, are sorted by
 * collect_hle_histogram and are printed by report_hle_histogram.
 */
#include "runtime/imports/hle_bridge.h"
#include "runtime/imports/hle_names.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <sstream>

namespace marlix {
namespace {

std::string report(const Runtime& rt) {
    std::ostringstream out;
    report_hle_histogram(rt, out);
    return out.str();
}

TEST(HleNames, TableHasTheRowsUnderTheirKeys) {
    const HleNameTable table = build_hle_name_table();
    EXPECT_EQ(table.size(), 88u);
    const struct {
        const char* module;
        u32 nid;
        const char* name;
    } rows[] = {
        {"IoFileMgrForUser", 0x109F50BC, "sceIoOpen"},
        {"ThreadManForUser", 0xD979E9BF, "sceKernelAllocateFpl"},
        {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick"},
        {"sceCtrl", 0x02BAAD91, "sceCtrlGetSamplingCycle"},
        {"LoadExecForUser", 0x4AC57943, "sceKernelRegisterExitCallback"},
    };
    for (const auto& row : rows) EXPECT_EQ(hle_function_name(table, row.module, row.nid), row.name);
    EXPECT_EQ(table.at("sceCtrl:0x02BAAD91").module, "sceCtrl");
    // This nid exists under IoFileMgrForUser, so the module has to be part of the key.
    EXPECT_FALSE(hle_function_name(table, "sceCtrl", 0x109F50BC).has_value());
    EXPECT_EQ(hle_key("sceGe_user", 0xAB), "sceGe_user:0x000000AB");
}

TEST(HleHistogram, SwitchedOnByPresenceOnly) {
    {
        test::ScopedEnv env("MARLIX_HLE_HISTOGRAM", "0");
        // The value "0" still switches counting on, and a run without calls still prints the
        // header line.
        EXPECT_EQ(report(*std::make_unique<Runtime>()), "[hle-histogram] unique=0 calls=0\n");
    }
    test::ScopedEnv env("MARLIX_HLE_HISTOGRAM", nullptr);
    auto rt = std::make_unique<Runtime>();
    register_hle(*rt, "sceCtrl", 1, [](Runtime&, AllegrexContext&) {});
    call_hle(*rt, 0, "sceCtrl", 1, rt->context);
    EXPECT_TRUE(rt->hle_call_counts.empty());
    // With counting off not even the header is printed.
    EXPECT_EQ(report(*rt), "");
}

TEST(HleHistogram, ReportListsTheTopTwentyFiveByCountThenKey) {
    test::ScopedEnv env("MARLIX_HLE_HISTOGRAM", "");
    auto rt = std::make_unique<Runtime>();
    // 30 keys of one count each plus three leaders; ties sort upper-case modules first.
    for (u32 i = 0; i < 30; ++i) rt->hle_call_counts[hle_key("sceZ", i)] = 1;
    rt->hle_call_counts[hle_key("sceCtrl", 0x3A622550)] = 9;
    rt->hle_call_counts[hle_key("sceCtrl", 0x00000001)] = 9;
    rt->hle_call_counts[hle_key("ThreadManForUser", 0xCEADEB47)] = 1;

    const auto entries = collect_hle_histogram(*rt);
    ASSERT_EQ(entries.size(), 33u);
    EXPECT_EQ(entries[0].key, "sceCtrl:0x00000001");
    EXPECT_EQ(entries[1].key, "sceCtrl:0x3A622550");
    // With equal counts the key decides in byte order, and 'T' comes before 's'.
    EXPECT_EQ(entries[2].key, "ThreadManForUser:0xCEADEB47");
    EXPECT_EQ(entries[3].key, "sceZ:0x00000000");

    std::istringstream lines(report(*rt));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    // One header and 25 rows. The other 8 of the 33 keys are left out but still count in the
    // header's totals.
    ASSERT_EQ(out.size(), 26u);
    // 30 + 9 + 9 + 1 = 49 calls.
    EXPECT_EQ(out[0], "[hle-histogram] unique=33 calls=49");
    EXPECT_EQ(out[1], "[hle-histogram] sceCtrl:0x00000001 count=9 name=unknown");
    EXPECT_EQ(out[2], "[hle-histogram] sceCtrl:0x3A622550 count=9 name=sceCtrlPeekBufferPositive");
    EXPECT_EQ(out[3],
              "[hle-histogram] ThreadManForUser:0xCEADEB47 count=1 name=sceKernelDelayThread");
    // The sceZ keys start at out[4] with nid 0, so out[25] holds nid 21, which is 0x15.
    EXPECT_EQ(out[25], "[hle-histogram] sceZ:0x00000015 count=1 name=unknown");
}

} // namespace
} // namespace marlix
