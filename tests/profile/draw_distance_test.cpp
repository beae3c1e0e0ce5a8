// The draw distance: its settings, the hooks it attaches and the model-information patcher on a
// synthetic table.
#include "profile/draw_distance.h"
#include "runtime/registry.h"
#include "tests/profile/glowfield_scene.h"
#include "tests/support/temp_directory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace marlix {
namespace {

using ombrel::draw_distance_settings;
using test::store_f32;

float f32_at(Runtime& rt, u32 address) {
    return std::bit_cast<float>(read32(rt, address));
}

void translated(Runtime&, AllegrexContext&) {}

// Returns what the installation writes to stderr. The directory and its ini file are gone once
// this returns, so the settings have to be read during the call.
std::string install(Runtime& rt, const std::string& ini) {
    test::TempDirectory dir;
    testing::internal::CaptureStderr();
    ombrel::install_draw_distance(rt, dir.write("OmbrelNative.ini", ini));
    return testing::internal::GetCapturedStderr();
}

// World is cut from 5 to its upper limit 3, and lod is raised from 0.5 to 1. The values for
// vehicles and peds are ignored and stay at 1. The section name is accepted here with a space and
// capitals, and below as one lowercase word.
TEST(DrawDistanceSettings, LimitsAndIgnoredMultipliers) {
    test::TempDirectory dir;
    const auto s = ombrel::parse_draw_distance_settings(dir.write(
        "a.ini", "[Draw Distance]\nenabled=yes\nworld=5\nvehicles=2\npeds=2\nlod=0.5 ; x\n"));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.world, 3.0f);
    EXPECT_EQ(s.vehicles, 1.0f);
    EXPECT_EQ(s.npcs, 1.0f);
    EXPECT_EQ(s.lod, 1.0f);
    const auto missing = ombrel::parse_draw_distance_settings("/nonexistent.ini");
    EXPECT_FALSE(missing.enabled);
}

TEST(DrawDistanceInstall, HookLinesAndCounts) {
    test::HookCall h;
    EXPECT_EQ(install(h.rt(), "[drawdistance]\nenabled=0\n"), "[draw-distance] disabled\n");
    // World 0.5 is raised to 1, which scales nothing, so no hook is attempted and both counts are
    // 0.
    EXPECT_EQ(install(h.rt(), "[drawdistance]\nenabled=1\nworld=0.5\n"),
              "[draw-distance] hooks vivos=0 mortos=0\n"
              "[draw-distance] enabled world=1 vehicles=1 npcs=1 lod=1\n");
    // With this address registered, one of the three hooks can attach. The other two addresses
    // have no function, so they are reported as dead.
    register_function(h.rt(), ombrel::world_ide_hook_pc, translated, "recomp_unit_0001");
    // World 2 asks for the far_clip and ide_init hooks and lod 1.5 for entity_lod, which makes
    // three attempts. The later installation leaves lod out and so makes two, one live and one
    // dead.
    const std::string log = install(h.rt(), "[drawdistance]\nenabled=1\nworld=2\nlod=1.5\n");
    EXPECT_EQ(log, "[draw-distance] hook far_clip em 0x08A1AD6C MORTO (nao e ponto de entrada AOT "
                   "nesta recompilacao)\n"
                   "[draw-distance] hook ide_init em 0x08AEC918 OK\n"
                   "[draw-distance] hook entity_lod em 0x08A24128 MORTO (nao e ponto de entrada "
                   "AOT nesta recompilacao)\n"
                   "[draw-distance] hooks vivos=1 mortos=2\n"
                   "[draw-distance] enabled world=2 vehicles=1 npcs=1 lod=1.5\n");
    EXPECT_EQ(lookup_function(h.rt(), ombrel::world_ide_hook_pc),
              &ombrel::ombrel_draw_distance_world_ide);
    EXPECT_EQ(lookup_function(h.rt(), ombrel::far_clip_hook_pc), nullptr);
    // A second installation finds the first one's hook at the address.
    EXPECT_NE(
        install(h.rt(), "[drawdistance]\nenabled=1\nworld=2\n").find("hooks vivos=1 mortos=1\n"),
        std::string::npos);
}

// A table of records at fixed places; record i has type types[i] and distances 100, 200, 300.
class ModelTable : public testing::Test, public test::HookCall {
  protected:
    static constexpr u32 gp = 0x08C00000;
    static constexpr u32 table = 0x08D00000;
    static constexpr u32 records = 0x08E00000;

    // Lays out what the patcher walks: the entry count at gp + 0x1DE8, the table pointer at gp +
    // 0x18, one record pointer per slot, and in each record the key at 8, the type at 16 and three
    // distances from 44.
    void build(const std::vector<u8>& types) {
        ctx().gpr[reg_gp] = gp;
        // The count includes the empty slot at the end, so five types are reported as 6 entries.
        store32(rt(), gp + 0x1DE8, static_cast<u32>(types.size()) + 1);
        store32(rt(), gp + 0x18, table);
        for (u32 i = 0; i < types.size(); ++i) {
            store32(rt(), table + 4 * i, record(i));
            store32(rt(), record(i) + 8, 0x1000 + i);
            store8(rt(), record(i) + 16, types[i]);
            set_distances(i, 100, 200, 300);
        }
        store32(rt(), table + 4 * static_cast<u32>(types.size()), 0); // an empty slot
        // The remembered base distances and the report state outlive a test. If they stayed,
        // records at the same addresses could be taken for already patched ones.
        ombrel::model_info_base().clear();
        ombrel::reset_draw_distance_hook_state();
        // The world multiplier is 2 and the lod multiplier 1.5; the other two stay neutral.
        draw_distance_settings() = {true, 2.0f, 1.0f, 1.0f, 1.5f};
    }
    // Records lie 64 bytes apart, which leaves room after the third distance, whose last byte is
    // at 55.
    static u32 record(u32 i) { return records + 64 * i; }
    void set_distances(u32 i, float a, float b, float c) {
        store_f32(rt(), record(i) + 44, a);
        store_f32(rt(), record(i) + 48, b);
        store_f32(rt(), record(i) + 52, c);
    }
    float distance(u32 i, u32 which = 0) { return f32_at(rt(), record(i) + 44 + 4 * which); }
    bool patch() {
        // The log is replaced on each call, so a test sees the output of its latest patch alone.
        testing::internal::CaptureStderr();
        const bool patched = ombrel::patch_model_info_draw_distance(rt(), ctx());
        log = testing::internal::GetCapturedStderr();
        return patched;
    }
    std::string log;
};

TEST_F(ModelTable, PatchesTypesOneThreeFourOnly) {
    build({1, 2, 3, 4, 5});
    ASSERT_TRUE(patch());
    // The inner find locates the first line break and the outer one the second, so exactly the
    // first two lines are compared.
    EXPECT_EQ(log.substr(0, log.find('\n', log.find('\n') + 1) + 1),
              "[draw-distance] ide_init gp=0x08C00000 count@7656=6 table@24=0x08D00000  -> ok\n"
              "[draw-distance] world model-info entries patched=3 multiplier=2\n");
    EXPECT_NE(log.find("  [dd-amostra] info=0x08E00000 d1 100 -> 200 | d2 200 -> 400\n"),
              std::string::npos);
    EXPECT_NE(log.find("  [dd-verifica] passada=1 intactos=3 revertidos=0\n"), std::string::npos);
    // Index i holds type i + 1, so records 0, 2 and 3 are doubled while 1 and 4 keep their 100.
    for (const auto& [i, expected] :
         {std::pair{0u, 200.0f}, {1u, 100.0f}, {2u, 200.0f}, {3u, 200.0f}, {4u, 100.0f}})
        EXPECT_EQ(distance(i), expected) << i;
    EXPECT_EQ(distance(0, 2), 600.0f);
    // Patching again keeps the scaled value: it is recognised, not scaled twice.
    ASSERT_TRUE(patch());
    EXPECT_EQ(distance(0), 200.0f);
}

TEST_F(ModelTable, ResetAndRebase) {
    build({1, 1});
    ASSERT_TRUE(patch());
    // These equal the remembered base values, so the record is scaled from them again, and 100
    // becomes 200.
    set_distances(0, 100, 200, 300); // the game put the base values back
    // These are neither the base nor the scaled values, so they become the new base: 50, 60 and 70
    // turn into 100, 120 and 140.
    set_distances(1, 50, 60, 70);    // the game chose new distances
    ASSERT_TRUE(patch());
    EXPECT_EQ(distance(0), 200.0f);
    EXPECT_EQ(distance(1), 100.0f);
    EXPECT_EQ(distance(1, 2), 140.0f);
    EXPECT_EQ(ombrel::model_info_base().at(record(1)).distance[0], 50.0f);
    // A new key in the same place starts over from its current distances.
    store32(rt(), record(0) + 8, 0x9999);
    // With the key changed, the base of 100 no longer applies. The current 10 is the new base and
    // gives 20.
    set_distances(0, 10, 10, 10);
    ASSERT_TRUE(patch());
    EXPECT_EQ(distance(0), 20.0f);
}

TEST_F(ModelTable, OutOfRangeDistancesKept) {
    build({1});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each distance is judged by itself: 0, 100000 and NaN stay as they are, and the patch still
    // reports success.
    set_distances(0, 0.0f, 100000.0f, nan);
    ASSERT_TRUE(patch());
    EXPECT_EQ(distance(0, 0), 0.0f);
    EXPECT_EQ(distance(0, 1), 100000.0f);
    EXPECT_TRUE(std::isnan(distance(0, 2)));
}

TEST_F(ModelTable, GuardRejectsBadTables) {
    build({1});
    // A count of 40000 is refused before any record is changed, so the distance below is still
    // 100.
    store32(rt(), gp + 0x1DE8, 40000);
    EXPECT_FALSE(patch());
    EXPECT_NE(log.find("  -> GUARD REJEITOU\n"), std::string::npos);
    EXPECT_EQ(distance(0), 100.0f);
    store32(rt(), gp + 0x1DE8, 2);
    // Two slots take 8 bytes, which would end at 0x0C000004; the first slot still fits and the
    // second does not.
    store32(rt(), gp + 0x18, 0x0BFFFFFC); // the slots run past RAM
    EXPECT_FALSE(patch());
    EXPECT_TRUE(log.empty()); // the table report is written once per run
    store32(rt(), gp + 0x18, table);
    store32(rt(), table, 0x0BFFFFF0); // a record past the end of RAM is skipped
    // The other slot is empty, so no record is left to patch and the result is false.
    EXPECT_FALSE(patch());
    // The table is valid again for this last call, so the neutral multiplier of 1 is what makes it
    // return false.
    draw_distance_settings().world = 1.0f;
    store32(rt(), table, record(0));
    EXPECT_FALSE(patch());
}

TEST_F(ModelTable, Hooks) {
    build({1});
    // The far clip distance arrives in f12 and is stored scaled by the world multiplier, 150 x 2 =
    // 300. The same hook also patches the model table, which is why the record's distance is 200
    // afterwards.
    ctx().fpr[12] = 150.0f;
    ctx().gpr[reg_ra] = 0x08804000;
    ombrel::ombrel_draw_distance_far_clip(rt(), ctx());
    EXPECT_EQ(f32_at(rt(), gp + 0x1E74), 300.0f);
    EXPECT_EQ(ctx().pc, 0x08804000u);
    EXPECT_EQ(distance(0), 200.0f);

    // The hook finishes the guest function it replaces: it reloads s0 to s2 and ra from the four
    // stack words, releases 16 bytes of stack and continues at the restored ra.
    const u32 sp = ctx().gpr[reg_sp];
    for (u32 i = 0; i < 4; ++i) store32(rt(), sp + 4 * i, 0x11110000 + i);
    ombrel::ombrel_draw_distance_world_ide(rt(), ctx());
    EXPECT_EQ(ctx().gpr[16], 0x11110000u);
    EXPECT_EQ(ctx().gpr[18], 0x11110002u);
    EXPECT_EQ(ctx().gpr[reg_ra], 0x11110003u);
    EXPECT_EQ(ctx().gpr[reg_sp], sp + 16);
    EXPECT_EQ(ctx().pc, 0x11110003u);

    const u32 entity = scratch(0x800);
    // The distance at 0x7A8 is multiplied by lod and stored at 0x7A0, 40 x 1.5 = 60, and the
    // multiplier itself is left in f0.
    store_f32(rt(), entity + 0x7A8, 40.0f);
    ctx().gpr[16] = entity;
    ombrel::ombrel_draw_distance_entity_lod(rt(), ctx());
    EXPECT_EQ(f32_at(rt(), entity + 0x7A0), 60.0f);
    EXPECT_EQ(ctx().fpr[0], 1.5f);
    EXPECT_EQ(ctx().pc, ombrel::entity_lod_resume_pc);
    EXPECT_EQ(ctx().gpr[reg_ra], ombrel::entity_lod_resume_pc);
    // Both entity fields would lie past the end of RAM from here, so the hook must skip them and
    // still go on to the resume address.
    ctx().gpr[16] = 0x0BFFFFFC; // outside memory: only the registers change
    ombrel::ombrel_draw_distance_entity_lod(rt(), ctx());
    EXPECT_EQ(ctx().pc, ombrel::entity_lod_resume_pc);
}

} // namespace
} // namespace marlix
