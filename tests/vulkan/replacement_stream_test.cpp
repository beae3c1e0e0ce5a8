// Replacement streaming: which texture-pack results still fit their cache entry, the batches
// within the staging buffer and the budget, installs and retirements, on the CPU device with
// the validation layer watching. A fake result source stands in for the texture pack.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/replacement/replacement_pump.h"
#include "gpu/vulkan/staging_ring.h"
#include "gpu/vulkan/texture_cache.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <deque>

namespace marlix {
namespace {

// Follows replacement textures from a result source into the texture cache. A pump takes results
// from the source, judges them against their cache entries, charges the budget and submits one
// batch; once its fence has signalled, a later pump installs the images and retires the old ones.
// The fixture puts a local queue in place of the source, fills the cache with flat textures and
// offers results for them. Tests then step the pump by hand and look at the shared upload queue,
// the cache entries and the byte count between steps.
constexpr u64 mib = 1ull << 20;

// The scale is a power of two exponent: 256 with scale 2 gives 256 << 2 = 1024. Size, scale and
// texel count agree here, so a test that wants a bad result has to spoil it on purpose.
ReplacementResult result_for(u64 tag, u64 hash, u32 width, u32 height, u8 scale) {
    ReplacementResult r{tag, hash, width, height, width << scale, height << scale, scale, {}};
    r.rgba.assign(replacement_texel_bytes(r.width, r.height), 0xC0);
    return r;
}

TEST(ReplacementJudgement, AResultMustStillFitItsEntry) {
    TextureCacheEntry entry;
    entry.width = entry.height = 256;
    entry.content_hash = 0xABCD;
    const ReplacementResult good = result_for(1, 0xABCD, 256, 256, 2);
    EXPECT_EQ(judge_replacement(&entry, good, 16384), ReplacementVerdict::accept);

    // Each case spoils a pair that was accepted just above. A same-size replacement keeps scale
    // code 0, so only its reservation shows that the entry was already replaced. Scale 1 disagrees
    // because 256 << 1 is 512 and the result is 1024 wide.
    struct Case {
        const char* what;
        void (*spoil)(TextureCacheEntry&, ReplacementResult&);
    } cases[] = {
        {"entry already replaced",
         [](TextureCacheEntry& e, ReplacementResult&) { e.scale_code = 1; }},
        {"entry holds a same-size replacement",
         [](TextureCacheEntry& e, ReplacementResult&) { e.replacement_reservation = 1; }},
        {"source size differs", [](TextureCacheEntry& e, ReplacementResult&) { e.width = 128; }},
        {"content differs", [](TextureCacheEntry& e, ReplacementResult&) { e.content_hash = 7; }},
        {"texels short", [](TextureCacheEntry&, ReplacementResult& r) { r.rgba.pop_back(); }},
        {"scale code disagrees with the size",
         [](TextureCacheEntry&, ReplacementResult& r) { r.scale = 1; }},
        {"scale code out of range", [](TextureCacheEntry&, ReplacementResult& r) { r.scale = 9; }},
        {"no texels at all", [](TextureCacheEntry& e,
                                ReplacementResult& r) { e.width = r.source_width = r.width = 0; }},
    };
    for (const Case& c : cases) {
        // Fresh copies keep one case's damage out of the next.
        TextureCacheEntry e = entry;
        ReplacementResult r = good;
        c.spoil(e, r);
        EXPECT_EQ(judge_replacement(&e, r, 16384), ReplacementVerdict::drop) << c.what;
    }
    // A null entry stands for a texture that is no longer in the cache.
    EXPECT_EQ(judge_replacement(nullptr, good, 16384), ReplacementVerdict::drop);
    EXPECT_EQ(judge_replacement(&entry, good, 512), ReplacementVerdict::drop) << "device limit";
}

TEST(ReplacementJudgement, SizesAreCountedInSixtyFourBits) {
    // 65536 x 65536 x 4 wraps to 0 in 32 bits, which would pass the 12 MiB test.
    EXPECT_EQ(replacement_texel_bytes(65536, 65536), 1ull << 34);
    EXPECT_EQ(replacement_texel_bytes(2048, 2048), 16 * mib);
    // The extra third pays for a mip chain, since 1 + 1/4 + 1/16 and so on approaches 4/3.
    EXPECT_EQ(replacement_reservation_of(8 * mib), 8 * mib * 4 / 3);
    TextureCacheEntry entry;
    entry.width = entry.height = 8192;
    // 32768 x 32768 x 4 is exactly 2^32, which would wrap to 0 in 32 bits and then even match the
    // empty texel vector. The limit of ~0u below keeps the device check from being what rejects
    // it.
    ReplacementResult huge{1, 0, 8192, 8192, 32768, 32768, 2, {}};
    EXPECT_EQ(judge_replacement(&entry, huge, ~0u), ReplacementVerdict::drop);
    entry.width = 1024;
    entry.height = 768;
    // The limit is inclusive: exactly 12 MiB still passes, and one more source row, two more after
    // scaling, adds 16 KiB and fails.
    const ReplacementResult twelve = result_for(1, 0, 1024, 768, 1); // 2048 x 1536: 12 MiB
    EXPECT_EQ(judge_replacement(&entry, twelve, 16384), ReplacementVerdict::accept);
    entry.height = 769;
    const ReplacementResult over = result_for(1, 0, 1024, 769, 1);
    EXPECT_EQ(judge_replacement(&entry, over, 16384), ReplacementVerdict::drop);
}

// The result source is a plain function without a context argument, so the queue it reads has to
// be static. It outlives each test, which is why the fixture empties it both before and after.
std::deque<ReplacementResult>& fake_results() {
    static std::deque<ReplacementResult> results;
    return results;
}

// Hands results out in the order they were offered. An empty queue returns false and leaves the
// output as it was.
bool take_fake(ReplacementResult& out) {
    if (fake_results().empty()) return false;
    out = std::move(fake_results().front());
    fake_results().pop_front();
    return true;
}

class ReplacementStream : public test::VulkanTest {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        state.active = 1;
        fake_results().clear();
        set_replacement_result_source(take_fake);
    }
    void TearDown() override {
        // The source and the mipmap setting are global, so they are put back here; the mip chain
        // test ends with mipmaps off.
        set_replacement_result_source(nullptr);
        fake_results().clear();
        config().textures.mipmaps = true;
        test::VulkanTest::TearDown();
    }

    static DrawStateSnapshot draw(u64 key) {
        DrawStateSnapshot d;
        d.texture_enable = 1;
        d.texture_key = d.texture_alias_key = key;
        return d;
    }

    // A decoded texture in the cache under `key`, its upload finished.
    TextureCacheEntry& cache(u64 key, u32 width, u32 height, u8 fill) {
        // The fill value makes textures of equal size differ in content, which the eviction test
        // needs.
        const std::vector<u8> texels(u64{width} * height * 4, fill);
        EXPECT_TRUE(
            upload_texture(state, draw(key), width, height, {texels.data(), texels.size()}));
        flush_staging(state);
        settle_staging(state);
        return state.texture_cache.at(key);
    }

    // Copies size and content hash from the entry as it stands now, so the key must already be
    // cached. A later change to the entry makes the offered result stale.
    void offer(u64 key, u8 scale) {
        const TextureCacheEntry& e = state.texture_cache.at(key);
        fake_results().push_back(result_for(key, e.content_hash, e.width, e.height, scale));
    }

    // A pump after the batch in flight, if any, has finished on the GPU.
    void pump_after_gpu() {
        ReplacementUploadQueue& q = queue();
        // Waits only with a batch in flight, because a fence nobody submitted would run into the
        // timeout. Without the wait, what the pump finds would depend on the speed of the device.
        if (q.in_flight) vkWaitForFences(state.device, 1, &q.fence, VK_TRUE, fence_timeout_ns);
        pump_replacement_uploads(state, q);
    }

    static ReplacementUploadQueue& queue() { return replacement_queue(); }
};

TEST_F(ReplacementStream, AFourTimesUpscaleGetsItsMipChainAndTakesTheEntrysPlace) {
    if (IsSkipped()) return;
    for (const bool mipmaps : {true, false}) {
        config().textures.mipmaps = mipmaps;
        const u64 key = mipmaps ? 1 : 2;
        const VkImage decoded = cache(key, 256, 256, static_cast<u8>(key)).image;
        offer(key, 2);
        pump_replacement_uploads(state, queue());
        ASSERT_EQ(queue().pending.size(), 1u);
        // A 1024 texel side halves ten times down to 1, which makes 11 levels with the base.
        EXPECT_EQ(queue().pending[0].levels, mipmaps ? 11u : 1u);
        EXPECT_TRUE(queue().in_flight);
        EXPECT_EQ(state.texture_cache.at(key).image, decoded) << "nothing changes before the GPU";

        pump_after_gpu();
        const TextureCacheEntry& e = state.texture_cache.at(key);
        EXPECT_NE(e.image, decoded);
        EXPECT_EQ(e.width, 1024u);
        EXPECT_EQ(e.height, 1024u);
        EXPECT_EQ(e.scale_code, 2);
        EXPECT_NE(e.set, VK_NULL_HANDLE);
        ASSERT_EQ(queue().retired.size(), 1u);
        // The old image is parked rather than destroyed in the pump that replaces it.
        EXPECT_EQ(queue().retired[0].image, decoded);
        pump_replacement_uploads(state, queue());
        EXPECT_TRUE(queue().retired.empty()) << "the decoded image goes at the next pump";
    }
    EXPECT_EQ(state.replacements_applied, 2u);
    // Both runs reserve the same amount: the third for mips is charged even when only one level is
    // made.
    EXPECT_EQ(state.replacement_bytes, 2 * replacement_reservation_of(4 * mib));
}

TEST_F(ReplacementStream, AFullStagingBufferHoldsTheNextResultForTheNextPump) {
    if (IsSkipped()) return;
    for (u64 key = 1; key <= 4; ++key) {
        cache(key, 256, 256, static_cast<u8>(key));
        offer(key, 2);
    }
    pump_replacement_uploads(state, queue());
    // Each result is 1024 x 1024 x 4 = 4 MiB, and three of them fill the batch. The fourth has
    // already left the source by then, so the queue must hold it or it would be lost.
    EXPECT_EQ(queue().pending.size(), 3u);
    EXPECT_TRUE(queue().holding);
    EXPECT_EQ(queue().held.tag, 4u);

    pump_after_gpu();
    EXPECT_EQ(state.replacements_applied, 3u);
    // One pump did both jobs: it installed the finished three, then used the freed staging space
    // for the held result.
    ASSERT_EQ(queue().pending.size(), 1u);
    EXPECT_EQ(queue().pending[0].key, 4u);
    EXPECT_FALSE(queue().holding);

    pump_after_gpu();
    EXPECT_EQ(state.replacements_applied, 4u);
    for (u64 key = 1; key <= 4; ++key) EXPECT_EQ(state.texture_cache.at(key).scale_code, 2);
}

TEST_F(ReplacementStream, MismatchesAndTheBudgetDropResultsSilently) {
    if (IsSkipped()) return;
    const TextureCacheEntry& small = cache(1, 128, 128, 0x11);
    fake_results().push_back(result_for(1, small.content_hash, 256, 256, 1)); // wrong source size
    fake_results().push_back(result_for(9, 0, 128, 128, 1));                  // key not cached
    const TextureCacheEntry& wide = cache(2, 512, 256, 0x22);
    // Leaves 7 MiB of budget. The result has 8 MiB of texels and reserves 8 * 4 / 3, about 10.7
    // MiB.
    state.replacement_bytes = 3065 * mib;
    state.replacement_budget = 3072 * mib;
    offer(2, 2); // 2048 x 1024: reservation about 10.7 MiB, over the budget
    pump_replacement_uploads(state, queue());
    EXPECT_TRUE(queue().pending.empty());
    EXPECT_FALSE(queue().in_flight);
    // Refused results are still taken from the source, so they do not come back at the next pump
    // and block those behind them.
    EXPECT_TRUE(fake_results().empty());
    // A refused result must not leave a charge behind.
    EXPECT_EQ(state.replacement_bytes, 3065 * mib);
    EXPECT_EQ(wide.scale_code, 0);
    EXPECT_EQ(wide.width, 512u);
}

TEST_F(ReplacementStream, AnEntryRecreatedWithOtherTexelsRefusesTheInstall) {
    if (IsSkipped()) return;
    // With room for so little, caching one key pushes the other out.
    state.texture_cache_limit = 1;
    cache(1, 64, 64, 0x10);
    offer(1, 1);
    pump_replacement_uploads(state, queue());
    ASSERT_EQ(queue().pending.size(), 1u);
    // The charge is made when the upload starts, not when it is installed, so each path that drops
    // an upload has to undo it.
    EXPECT_GT(state.replacement_bytes, 0u);
    state.current_vblank = 1;
    cache(2, 64, 64, 0x20); // evicts key 1
    state.current_vblank = 2;
    // Key and size match the pending upload again and only the content hash differs, so finding
    // the key at install time is not enough.
    cache(1, 64, 64, 0x30); // evicts key 2; key 1 returns with other texels

    pump_after_gpu();
    EXPECT_EQ(state.replacements_applied, 0u);
    EXPECT_EQ(state.texture_cache.at(1).width, 64u);
    EXPECT_EQ(state.texture_cache.at(1).scale_code, 0);
    EXPECT_EQ(state.replacement_bytes, 0u) << "the dropped upload gives its reservation back";
}

TEST_F(ReplacementStream, ASameSizeReplacementIsInstalledOnceAndGivesItsBudgetBack) {
    if (IsSkipped()) return;
    state.texture_cache_limit = 1;
    cache(1, 64, 64, 0x10);
    offer(1, 0);
    pump_replacement_uploads(state, queue());
    pump_after_gpu();
    ASSERT_EQ(state.replacements_applied, 1u);
    // 64 x 64 x 4 is 16384 bytes, and with the third for mips 21845.
    const u64 reserved = replacement_reservation_of(64 * 64 * 4);
    EXPECT_EQ(state.replacement_bytes, reserved);
    EXPECT_EQ(state.texture_cache.at(1).scale_code, 0);

    // Hash and size still match, so the reservation on the entry is what has to stop a second
    // install.
    offer(1, 0); // the same source again: the entry is already replaced
    pump_after_gpu();
    EXPECT_TRUE(queue().pending.empty());
    EXPECT_EQ(state.replacements_applied, 1u);

    state.current_vblank = 1;
    cache(2, 64, 64, 0x20); // evicts the replaced entry
    // Eviction returns the charge of an installed replacement, just as a dropped upload does.
    EXPECT_EQ(state.replacement_bytes, 0u);
}

} // namespace
} // namespace marlix
