// The GE texture cache: content hashes, sharing of identical texels, eviction and its refusals,
// on the CPU device with the validation layer watching.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/texture_cache.h"
#include "tests/vulkan/validation_fixture.h"

#include <numeric>

namespace marlix {
namespace {

// Golden values from a separate script written from the hash's definition.
TEST(TextureHashes, MatchTheirGoldenValues) {
    // Eleven bytes are no multiple of 4 or 8, so a hash that reads whole words would have a
    // remainder to handle here, while the 64 bytes below leave none.
    std::vector<u8> eleven(11);
    std::iota(eleven.begin(), eleven.end(), 0);
    const std::vector<u8> white(64, 0xFF);
    EXPECT_EQ(texture_content_hash({}), 0xCBF29CE484222325ull);
    EXPECT_EQ(texture_content_hash(eleven), 0xA5EF37C5679E0D09ull);
    EXPECT_EQ(texture_content_hash(white), 0xE2CF3F9E2FD738FDull);
    // The key takes in the hash, the size and the sampler handle. A made-up handle keeps the
    // expected key the same from run to run, which a real one would not.
    EXPECT_EQ(texture_content_key(0xA5EF37C5679E0D09ull, 4, 4, reinterpret_cast<VkSampler>(0x1234)),
              0x89B194D6DF667E7Eull);
}

TEST(TextureUsage, BitsFollowTheDraw) {
    DrawStateSnapshot d;
    EXPECT_EQ(texture_usage_bits(d), 0u);
    d.through_mode = d.hud_candidate = d.alpha_test_enable = d.blend_enable = 1;
    d.depth_write_enable = 1;
    d.texture_function = 3;
    EXPECT_EQ(texture_usage_bits(d), 0x3Fu);
    // Only the texture function changes between the two checks, and it swaps bit 0x20 for bit
    // 0x40: 0x3F becomes 0x5F.
    d.texture_function = 0x104;
    EXPECT_EQ(texture_usage_bits(d), 0x5Fu);
}

class GeTextureCache : public test::VulkanTest {
  protected:
    void SetUp() override {
        // Keeps the lines that creation prints out of the test output. A skip or failure inside
        // create() returns only from create(), so the capture is still ended below.
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        // Creation leaves `active` at 0, and in that state uploads are refused and no texture is
        // reported missing, so the tests must switch it on by hand.
        state.active = 1;
    }

    // The clamp flag changes the sampler but not the key, which lets a test vary the wrap mode
    // over identical texels.
    static DrawStateSnapshot draw(u64 key, bool clamp = false) {
        DrawStateSnapshot d;
        d.texture_enable = 1;
        d.texture_key = d.texture_alias_key = key;
        d.clamp_u = clamp;
        return d;
    }

    // Fills a 4 x 4 image of 4 bytes per texel, 64 bytes in all, with one value. Two calls with
    // the same fill therefore carry identical content whatever their keys are.
    bool upload(const DrawStateSnapshot& d, u8 fill) {
        const std::vector<u8> texels(4 * 4 * 4, fill);
        return upload_texture(state, d, 4, 4, {texels.data(), texels.size()});
    }
};

TEST_F(GeTextureCache, IdenticalTexelsShareAnImageUnlessTheSamplerDiffers) {
    if (IsSkipped()) return;
    ASSERT_TRUE(upload(draw(1), 0x40));
    ASSERT_TRUE(upload(draw(2), 0x40));
    EXPECT_EQ(state.texture_cache.size(), 1u);
    // Key 2 has no cache entry of its own: it leads to key 1, whose image has the same texels and
    // sampler.
    EXPECT_EQ(state.texture_aliases.at(2), 1u);
    EXPECT_FALSE(texture_missing(state, draw(2)));
    EXPECT_TRUE(texture_missing(state, draw(3)));
    ASSERT_TRUE(upload(draw(3, true), 0x40));
    EXPECT_EQ(state.texture_cache.size(), 2u) << "another wrap mode needs its own image";
    EXPECT_EQ(state.texture_image_creations, 2u);
    EXPECT_EQ(state.textures, 2u);
    // Each of the two images counts 4 * 4 * 4 = 64 bytes; the aliased upload adds nothing.
    EXPECT_EQ(state.decoded_texture_bytes, 2u * 64u);
}

TEST_F(GeTextureCache, ARepeatUploadOnlyStampsTheEntry) {
    if (IsSkipped()) return;
    ASSERT_TRUE(upload(draw(1), 0x10));
    state.current_vblank = 5;
    const u64 hits = state.texture_cache_hits;
    // The fill differs from the first upload's, yet no image is made: a key that is already cached
    // counts as a hit, and its entry is stamped with the current vblank.
    EXPECT_TRUE(upload(draw(1), 0x99));
    EXPECT_EQ(state.texture_image_creations, 1u);
    EXPECT_EQ(state.texture_cache_hits, hits + 1);
    EXPECT_EQ(state.texture_cache.at(1).last_used_vblank, 5u);
}

TEST_F(GeTextureCache, AFullCacheEvictsTheOldestFirstOnTiesAndRefusesWhenAllAreCurrent) {
    if (IsSkipped()) return;
    state.texture_cache_limit = 3;
    for (u64 key = 1; key <= 3; ++key) ASSERT_TRUE(upload(draw(key), static_cast<u8>(key)));
    state.texture_cache.at(2).last_used_vblank = 4;
    state.current_vblank = 4;
    // Keys 1 and 3 tie at vblank 0: the first of them in the map's order goes.
    u64 first_tied = 0;
    // The expected victim is read from the map itself, so the test does not depend on whether key
    // 1 or 3 comes first. This must happen before the next upload, which changes the map.
    for (const auto& [key, entry] : state.texture_cache)
        if (key != 2) {
            first_tied = key;
            break;
        }
    ASSERT_TRUE(upload(draw(4), 4));
    EXPECT_EQ(state.texture_cache.count(first_tied), 0u);
    EXPECT_EQ(state.texture_cache.count(2), 1u);
    EXPECT_EQ(state.evicted_textures, 1u);

    // With each entry stamped with the current vblank there is nothing old enough to evict, so the
    // upload is refused and counted, and the three entries stay.
    for (auto& [key, entry] : state.texture_cache) entry.last_used_vblank = 4;
    EXPECT_FALSE(upload(draw(5), 5));
    EXPECT_EQ(state.rejected_texture_decodes, 1u);
    EXPECT_EQ(state.texture_cache.size(), 3u);
}

// An alias of an evicted texture must not reach the texture later made under the same key.
TEST_F(GeTextureCache, EvictionDropsTheAliasesOfItsVictim) {
    if (IsSkipped()) return;
    state.texture_cache_limit = 1;
    ASSERT_TRUE(upload(draw(1), 0x20));
    ASSERT_TRUE(upload(draw(2), 0x20));
    ASSERT_EQ(state.texture_aliases.count(2), 1u);
    // The vblank has to move on before each new upload. The single entry would otherwise count as
    // in use, and the upload would be refused instead of evicting it.
    state.current_vblank = 1;
    ASSERT_TRUE(upload(draw(3), 0x30)); // evicts key 1
    state.current_vblank = 2;
    ASSERT_TRUE(upload(draw(1), 0x50)); // key 1 again, other texels; evicts key 3
    // Had the alias from 2 to 1 survived, key 2 would now find the 0x50 texels although it was
    // uploaded with 0x20.
    EXPECT_TRUE(texture_missing(state, draw(2)));
    EXPECT_EQ(state.texture_aliases.count(2), 0u);
}

TEST_F(GeTextureCache, UntexturedDrawsNeedNoTextureAndInactiveAnswersLikeSoftware) {
    if (IsSkipped()) return;
    DrawStateSnapshot plain = draw(7);
    plain.texture_enable = 0;
    EXPECT_TRUE(touch_texture(state, plain));
    EXPECT_FALSE(texture_missing(state, plain));
    EXPECT_FALSE(touch_texture(state, draw(7)));
    // An inactive back end reports nothing missing, so no upload is asked for, but it also fails
    // the touch, even for the untextured draw that passed above.
    state.active = 0;
    EXPECT_FALSE(texture_missing(state, draw(7)));
    EXPECT_FALSE(touch_texture(state, plain));
    EXPECT_FALSE(upload(draw(7), 1));
}

struct OfferedTexture {
    u64 key;
    std::size_t bytes;
    u32 width, height, usage;
};
// Lives at namespace scope because the sink is a plain function and can capture nothing. It
// outlasts a test, so its user clears it first.
std::vector<OfferedTexture> offered;

// Records the byte count and not the span, since the texels may belong to a vector that is gone
// once upload() returns.
void offer(u64 key, std::span<const u8> texels, u32 width, u32 height, u32 usage) {
    offered.push_back({key, texels.size(), width, height, usage});
}

// Only images really made reach the texture pack: not a repeat, an alias or a refusal.
TEST_F(GeTextureCache, OnlyCreatedTexturesAreOfferedToTheTexturePack) {
    if (IsSkipped()) return;
    offered.clear();
    set_texture_request_sink(offer);
    state.texture_cache_limit = 1;
    DrawStateSnapshot hud = draw(1);
    hud.through_mode = hud.hud_candidate = 1;
    EXPECT_TRUE(upload(hud, 0x10));
    // This is a repeat of key 1, and the next line makes key 2 an alias of it. Both succeed with a
    // limit of 1 because neither needs a new image.
    EXPECT_TRUE(upload(draw(1), 0x10));
    EXPECT_TRUE(upload(draw(2), 0x10));
    EXPECT_FALSE(upload(draw(3), 0x20)) << "the only entry was used this vblank";
    // Removed before the ASSERT below, which could leave the test early and keep the sink set for
    // later tests.
    set_texture_request_sink(nullptr);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].key, 1u);
    EXPECT_EQ(offered[0].bytes, 64u);
    EXPECT_EQ(offered[0].width, 4u);
    // The value comes from the two flags set on `hud`, through mode and HUD candidate.
    EXPECT_EQ(offered[0].usage, 3u);
}

} // namespace
} // namespace marlix
