/*
 * Turns RGBA8 bytes into a larger RGBA8 image and scores such an image against its source. The
 * bytes become premultiplied floats, pass through a separable filter across and then down, gain an
 * optional sharpening offset, and become bytes again only at the end, so rounding happens once.
 * What the first pass learns about the source's alpha is carried in a small record to the last
 * pass, which decides there whether to steepen edges. The score takes a separate path over
 * finished bytes, so it also counts what clamping, sharpening and steepening changed.
 */
#include "profile/texture_pack/upscale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace ombrel {

namespace {

struct Texel {
    float r, g, b, a;
};

// Working buffers are written whole before they are read, so they are not zeroed first.
template <class T> using Buffer = std::unique_ptr<T[]>;

template <class T> Buffer<T> buffer(std::size_t count) {
    return std::make_unique_for_overwrite<T[]>(count);
}

Texel& operator+=(Texel& t, const Texel& o) {
    t.r += o.r;
    t.g += o.g;
    t.b += o.b;
    t.a += o.a;
    return t;
}

Texel operator*(float w, const Texel& t) {
    return {w * t.r, w * t.g, w * t.b, w * t.a};
}

// The four Catmull-Rom taps of one target row or column: source indices, wrapped, and weights.
struct Taps {
    u32 index[4];
    float weight[4];
};

// Builds the taps for a whole axis once, so that every row or column can reuse them. With
// source_size 4 and factor 2, target 0 lies at s = -0.25, so floor_s is -1 and t is 0.75. The taps
// -2, -1, 0, 1 wrap to 2, 3, 0, 1, with weights of about -0.023, 0.227, 0.867 and -0.070. The
// weights sum to 1, which keeps flat areas flat; the negative ones let results overshoot the
// source's range.
std::vector<Taps> catmull_rom_taps(u32 source_size, u32 factor) {
    std::vector<Taps> taps(static_cast<std::size_t>(source_size) * factor);
    const auto n = static_cast<long long>(source_size);
    for (std::size_t i = 0; i < taps.size(); ++i) {
        // Maps texel centres onto texel centres; without the two halves the enlarged image would
        // shift against the source.
        const float s = (static_cast<float>(i) + 0.5f) / static_cast<float>(factor) - 0.5f;
        const float floor_s = std::floor(s);
        const float t = s - floor_s;
        const float t2 = t * t, t3 = t2 * t;
        Taps& tap = taps[i];
        tap.weight[0] = -0.5f * t3 + t2 - 0.5f * t;
        tap.weight[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
        tap.weight[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
        tap.weight[3] = 0.5f * t3 - 0.5f * t2;
        const auto first = static_cast<long long>(floor_s) - 1;
        // The remainder of a negative number is negative or zero in C++, so n is added and the
        // remainder taken again. With n = 4, -2 becomes 2.
        for (int k = 0; k < 4; ++k) tap.index[k] = static_cast<u32>(((first + k) % n + n) % n);
    }
    return taps;
}

struct AlphaFacts {
    bool has_transparency = false; // some alpha byte is not 255
    bool two_level = true;         // every alpha byte is 0 or 255
};

// Facts are only accumulated here, so the caller must pass a freshly constructed record. They are
// taken from the source bytes because filtering blends 0 and 255 into levels between them.
Buffer<Texel> premultiply(const u8* source, std::size_t count, AlphaFacts& facts) {
    Buffer<Texel> out = buffer<Texel>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const u8* p = source + i * 4;
        const float a = static_cast<float>(p[3]) / 255.0f;
        out[i] = {static_cast<float>(p[0]) / 255.0f * a, static_cast<float>(p[1]) / 255.0f * a,
                  static_cast<float>(p[2]) / 255.0f * a, a};
        facts.has_transparency |= p[3] != 255;
        facts.two_level &= p[3] == 0 || p[3] == 255;
    }
    return out;
}

// The filter is separable: each source row is resampled across first, then the columns of that
// intermediate down, which costs 8 taps per target texel instead of 16.
Buffer<Texel> resample(const Texel* source, u32 width, u32 height, u32 factor) {
    const u32 w = width * factor, h = height * factor;
    const std::vector<Taps> across = catmull_rom_taps(width, factor);
    const std::vector<Taps> down = catmull_rom_taps(height, factor);
    // This intermediate has the target's width but still the source's height, so the second pass
    // selects whole rows by tap.index.
    Buffer<Texel> rows = buffer<Texel>(static_cast<std::size_t>(w) * height);
    for (u32 y = 0; y < height; ++y) {
        const Texel* in = &source[static_cast<std::size_t>(y) * width];
        Texel* out = &rows[static_cast<std::size_t>(y) * w];
        for (u32 x = 0; x < w; ++x) {
            const Taps& tap = across[x];
            Texel sum{};
            for (int k = 0; k < 4; ++k) sum += tap.weight[k] * in[tap.index[k]];
            out[x] = sum;
        }
    }
    Buffer<Texel> image = buffer<Texel>(static_cast<std::size_t>(w) * h);
    for (u32 y = 0; y < h; ++y) {
        const Taps& tap = down[y];
        const Texel* in[4];
        for (int k = 0; k < 4; ++k) in[k] = &rows[static_cast<std::size_t>(tap.index[k]) * w];
        Texel* out = &image[static_cast<std::size_t>(y) * w];
        for (u32 x = 0; x < w; ++x) {
            Texel sum{};
            for (int k = 0; k < 4; ++k) sum += tap.weight[k] * in[k][x];
            out[x] = sum;
        }
    }
    return image;
}

float luma(const Texel& t) {
    return 0.299f * t.r + 0.587f * t.g + 0.114f * t.b;
}

// The unsharp mask's colour offset of every texel: the difference between its luma and the luma
// of its 1-2-1 blur (edge texels repeated), scaled by sharpen and the texel's alpha. Luma is
// linear, so the luma of the blurred colour is the blur of the luma plane; the blur is done
// across and then down. It always reads the unsharpened image.
Buffer<float> sharpen_offsets(const Texel* image, u32 w, u32 h, float sharpen) {
    const std::size_t count = std::size_t(w) * h;
    Buffer<float> plane = buffer<float>(count), across = buffer<float>(count);
    for (std::size_t i = 0; i < count; ++i) plane[i] = luma(image[i]);
    for (u32 y = 0; y < h; ++y) {
        const float* in = &plane[std::size_t(y) * w];
        float* out = &across[std::size_t(y) * w];
        for (u32 x = 0; x < w; ++x)
            out[x] = in[x == 0 ? 0 : x - 1] + 2.0f * in[x] + in[std::min(x + 1, w - 1)];
    }
    Buffer<float> offsets = buffer<float>(count);
    for (u32 y = 0; y < h; ++y) {
        const float* up = &across[std::size_t(y == 0 ? 0 : y - 1) * w];
        const float* mid = &across[std::size_t(y) * w];
        const float* down = &across[std::size_t(std::min(y + 1, h - 1)) * w];
        const std::size_t row = std::size_t(y) * w;
        for (u32 x = 0; x < w; ++x) {
            // Each 1-2-1 pass sums to 4 and neither is normalised, so one factor of 1/16 covers
            // both. A flat area thus blurs to itself and gets a zero offset.
            const float blurred = (up[x] + 2.0f * mid[x] + down[x]) * 0.0625f;
            // Filter undershoot can leave alpha below zero, which would turn the offset's sign
            // round; clamping it makes the offset zero there.
            offsets[row + x] =
                (plane[row + x] - blurred) * sharpen * std::max(image[row + x].a, 0.0f);
        }
    }
    return offsets;
}

// Rounds to nearest: 0.5 gives 128 and 1.0 gives 255. The argument must already be within 0 to 1,
// as converting an out-of-range float to a byte is undefined.
u8 to_byte(float unit) {
    return static_cast<u8>(unit * 255.0f + 0.5f);
}

// Adds the sharpening offset (when there is one) to the colour and converts back from
// premultiplied floats to RGBA8.
void to_bytes(const Texel* image, const float* offsets, std::size_t count, const AlphaFacts& facts,
              u8* out) {
    // A fully opaque texture also counts as two-level, so transparency is required as well.
    const bool cut_out = facts.has_transparency && facts.two_level;
    const bool sharpened = offsets != nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        Texel t = image[i];
        if (sharpened) {
            t.r += offsets[i];
            t.g += offsets[i];
            t.b += offsets[i];
        }
        float a = std::clamp(t.a, 0.0f, 1.0f);
        if (cut_out) {
            // Smooth step between 0.35 and 0.65: alpha 0.5 stays 0.5, 0.4 falls to about 0.074
            // (byte 19), and values beyond either end become 0 or 1.
            const float s = std::clamp((a - 0.35f) / 0.3f, 0.0f, 1.0f);
            a = s * s * (3.0f - 2.0f * s);
        }
        // The colour was weighted by the resampled alpha, so it is divided by t.a and not by the
        // steepened a. Where the final alpha is practically zero the colour becomes black, which
        // avoids dividing by almost nothing.
        const float factor = a > 0.0001f ? 1.0f / std::max(t.a, 0.0001f) : 0.0f;
        u8* p = out + i * 4;
        p[0] = to_byte(std::clamp(factor * t.r, 0.0f, 1.0f));
        p[1] = to_byte(std::clamp(factor * t.g, 0.0f, 1.0f));
        p[2] = to_byte(std::clamp(factor * t.b, 0.0f, 1.0f));
        p[3] = to_byte(a);
    }
}

} // namespace

UpscaledImage upscale_texture(std::span<const u8> source, u32 width, u32 height, u32 factor_code,
                              float sharpen) {
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // Dividing the size by 4 avoids multiplying count by 4, which could overflow.
    if (width == 0 || height == 0 || factor_code < 1 || factor_code > 3 ||
        source.size() / 4 < count)
        return {};
    const u32 factor = 1u << factor_code;
    AlphaFacts facts;
    // This must run before to_bytes, which reads the facts it fills in.
    const Buffer<Texel> working = premultiply(source.data(), count, facts);
    const Buffer<Texel> image = resample(working.get(), width, height, factor);
    const u32 w = width * factor, h = height * factor;
    // A null buffer tells to_bytes to add no offset, and saves the blur altogether.
    const Buffer<float> offsets =
        sharpen > 0.0f ? sharpen_offsets(image.get(), w, h, sharpen) : nullptr;
    UpscaledImage out;
    out.width = w;
    out.height = h;
    out.scale = static_cast<u8>(factor_code);
    const std::size_t texels = std::size_t(w) * h;
    out.rgba.resize(texels * 4);
    to_bytes(image.get(), offsets.get(), texels, facts, out.rgba.data());
    return out;
}

double texture_psnr(const UpscaledImage& image, const u8* source, u32 width, u32 height) {
    // Capping the code at 3 keeps the shift in range for any scale byte; the size test below then
    // refuses an image that does not fit.
    const u32 f = 1u << std::min<u32>(image.scale, 3);
    const std::size_t w = static_cast<std::size_t>(width) * f;
    const std::size_t h = static_cast<std::size_t>(height) * f;
    if (width == 0 || height == 0 || image.width != w || image.height != h ||
        image.rgba.size() < w * h * 4)
        return 0.0;
    const double block = static_cast<double>(f) * f;
    double sum = 0.0;
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double total = 0.0;
                for (u32 by = 0; by < f; ++by) {
                    // Points at channel c of the block's first texel in this row, so steps of 4
                    // bytes stay on one channel.
                    const u8* row = &image.rgba[((y * f + by) * w + x * f) * 4 + c];
                    for (u32 bx = 0; bx < f; ++bx) total += row[bx * 4];
                }
                const double diff =
                    total / block - source[(static_cast<std::size_t>(y) * width + x) * 4 + c];
                sum += diff * diff;
            }
        }
    }
    // 65025 is 255 squared, which brings the error to a 0 to 1 scale. If every averaged channel is
    // off by 1, mse is 1/65025 and the result about 48.1 dB.
    const double mse = sum / (static_cast<double>(width) * height * 4) / 65025.0;
    // The threshold keeps an exact match from dividing by zero.
    return mse < 1e-10 ? 99.0 : 10.0 * std::log10(1.0 / mse);
}

} // namespace ombrel
