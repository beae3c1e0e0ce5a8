// The worker's steps for one texture: dump, replacement, upscale.
#include "profile/texture_pack/png_files.h"
#include "profile/texture_pack/texture_keys.h"
#include "profile/texture_pack/texture_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ombrel {

namespace {

namespace fs = std::filesystem;

constexpr u32 min_side = 4;
// Applies to the enlarged side, not to the source texture's.
constexpr u32 max_upscaled_side = 4096;
constexpr double max_mean_difference = 45.0; // above this a texture is noise, not detail
constexpr double min_psnr_db = 32.0;

// One request's private copy of the pack's settings. `scale` is a power-of-two code: 1 doubles
// each side, 3 makes it eight times as long, 0 leaves the choice to automatic_factor.
struct Settings {
    std::string directory;
    bool replacement = false;
    bool dump_originals = false;
    bool upscale = false;
    u32 scale = 0;
    float sharpen = 0;
    TextureMeasure measure;
};

// Copied under the lock so that the slow steps run without it and see one consistent set, even if
// the pack is configured again meanwhile.
Settings copy_settings(TexturePack& pack) {
    std::lock_guard lock(pack.mutex);
    return {pack.directory, pack.replacement, pack.dump_originals, pack.upscale,
            pack.scale,     pack.sharpen,     pack.measure};
}

// The insertion succeeds once per key, so the test and the marking are a single step under the
// lock.
bool first_dump_of(TexturePack& pack, u64 key) {
    std::lock_guard lock(pack.mutex);
    return pack.dumped_keys.insert(key).second;
}

// Each file is written or silently skipped on its own; the key stays dumped either way.
void dump_original(const TextureRequest& request, const std::string& directory,
                   const std::string& name) {
    const std::string folder = directory + "/originals";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::vector<u8> png = encode_png(request.rgba.data(), request.width, request.height);
    // An empty result means encoding failed; no PNG is created then, but the usage file below is
    // still written.
    if (!png.empty()) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
    }
    if (std::FILE* usage = std::fopen((folder + "/" + name + ".usage").c_str(), "w")) {
        std::fprintf(usage, "%u\n", request.usage);
        std::fclose(usage);
    }
}

// A folder that cannot be searched (no access, a broken link) has no replacement.
bool replacement_from_file(const std::string& path, const TextureRequest& request,
                           UpscaledImage& image) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || error) return false;
    return load_replacement(path, request.width, request.height, image);
}

// Mean absolute difference of each texel's red, green and blue to its right and lower
// neighbours; noise-like textures only gain artefacts from enlarging.
bool has_upscalable_detail(const TextureRequest& request) {
    const u32 w = request.width, h = request.height;
    u64 sum = 0, count = 0;
    // p is the texel at (x - 1, y - 1), so its right and lower neighbours always exist. A 4 x 4
    // texture compares 9 texels, giving 9 * 3 * 2 = 54 differences.
    for (u32 y = 1; y < h; ++y) {
        for (u32 x = 1; x < w; ++x) {
            const u8* p = &request.rgba[((std::size_t(y) - 1) * w + x - 1) * 4];
            const u8* r = p + 4;
            const u8* d = p + std::size_t(w) * 4;
            for (int c = 0; c < 3; ++c) {
                sum += static_cast<u64>(std::abs(p[c] - r[c]) + std::abs(p[c] - d[c]));
                count += 2;
            }
        }
    }
    // The count is 0 when a side is below 2, and must be ruled out before the division. A
    // one-texel black and white checkerboard averages 255 and is refused; steps of 10 pass.
    return count == 0 ||
           static_cast<double>(sum) / static_cast<double>(count) <= max_mean_difference;
}

// 4x for small textures, 2x up to 256 texels a side, none above; 0 for none.
u32 automatic_factor(u32 width, u32 height) {
    // The longer side decides, so 64 x 128 gets code 1, which is 2x.
    const u32 m = std::max(width, height);
    if (m <= 64) return 2;
    if (m <= 256) return 1;
    return 0;
}

// Enlarges, then scores the result against the source texels. `image` is assigned after the score
// passes, so a refused attempt leaves it unchanged for the retry.
bool upscale_checked(const TextureRequest& request, u32 code, float sharpen,
                     const TextureMeasure& measure, UpscaledImage& image) {
    UpscaledImage up = upscale_texture(request.rgba, request.width, request.height, code, sharpen);
    if (up.rgba.empty()) return false;
    // A measure set on the pack takes the place of the built-in texture_psnr.
    const double db = measure
                          ? measure(up, request.rgba.data(), request.width, request.height)
                          : texture_psnr(up, request.rgba.data(), request.width, request.height);
    if (db < min_psnr_db) return false;
    image = std::move(up);
    return true;
}

bool upscaled_copy(const TextureRequest& request, const Settings& settings, UpscaledImage& image) {
    if (!has_upscalable_detail(request)) return false;
    const u32 code =
        settings.scale != 0 ? settings.scale : automatic_factor(request.width, request.height);
    if (code == 0) return false;
    // Widened before the shift so a large side cannot overflow. With code 2, a side of 1024
    // reaches 4096 and passes, while 1025 does not. Automatic factors stay at 512 or below, so
    // this limit matters for a configured scale.
    if ((u64(request.width) << code) > max_upscaled_side ||
        (u64(request.height) << code) > max_upscaled_side)
        return false;
    if (upscale_checked(request, code, settings.sharpen, settings.measure, image)) return true;
    // Sharpening can cost more fidelity than it gains; try once without it.
    return settings.sharpen != 0.0f &&
           upscale_checked(request, code, 0.0f, settings.measure, image);
}

} // namespace

// True means `image` holds something to show in place of the texture; on false the worker queues
// no result.
bool process_texture(TexturePack& pack, const TextureRequest& request, UpscaledImage& image) {
    const Settings settings = copy_settings(pack);
    if (request.width < min_side || request.height < min_side) return false;
    // Later steps index the texels by width and height, so a short buffer has to stop here. A 64 x
    // 64 texture needs 4096 texels, or 16384 bytes.
    if (request.rgba.size() / 4 < u64(request.width) * request.height) return false;
    const u64 key = texture_file_key(request.rgba, request.width, request.height);
    const std::string name = texture_file_name(key);
    // The setting is tested first: with dumping off the key is not marked, so the texture can
    // still be dumped once it is turned on.
    if (settings.dump_originals && first_dump_of(pack, key))
        dump_original(request, settings.directory, name);
    // A usable file wins over upscaling. A missing or refused one falls through to the step below.
    if (settings.replacement &&
        replacement_from_file(settings.directory + "/" + name, request, image))
        return true;
    // Either usage bit rules out upscaling, but not a replacement file, which was tried above.
    const u32 forbidden = texture_usage_through_mode | texture_usage_hud;
    if (settings.upscale && (request.usage & forbidden) == 0)
        return upscaled_copy(request, settings, image);
    return false;
}

} // namespace ombrel
