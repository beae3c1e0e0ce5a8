// The texture pack: dumps, replacements and upscaled copies of the game's textures.
//
// Every texture the GPU back end decodes and uploads is offered here as a `TextureRequest`
// (`submit_texture`). One worker thread, started by the first request that finds a feature on,
// takes the requests in order. For each it computes the texture's file key from its size and
// texels; writes the texture once per run to "originals/<key>.png" in the texture folder with
// its usage bits in "<key>.png.usage" (dumping); loads "<key>.png" from the folder when its size
// is 1, 2, 4 or 8 times the texture's (replacement); or else enlarges the texture itself when
// it has enough detail and the result is faithful enough (upscaling). Finished images wait as
// `TextureResult`s until the back end's replacement streaming takes them, one per call
// (`take_texture_results`), and puts them in place of the decoded texture.
//
// Lifecycle: `configure_texture_pack` once at the back end's start-up; requests from the thread
// that uploads textures; results taken by the main thread; `shutdown_texture_pack` at the end of
// the run drops queued work and joins the worker (a later request would start a new one, which
// the pack's destruction at exit joins). The submitter only copies texels and queues them; all
// file work and pixel work runs on the worker, never under the pack's mutex. Nothing here
// reports errors: a missing folder, a bad file or a failed write just means no result.
#pragma once

#include "profile/texture_pack/upscale.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace ombrel {

// How the draw that uploaded a texture used it. Only the first two change the processing: such
// textures are dumped and may be replaced, but are never upscaled.
enum TextureUsage : u32 {
    texture_usage_through_mode = 1,
    texture_usage_hud = 2,
    texture_usage_alpha_test = 4,
    texture_usage_blend = 8,
    texture_usage_depth_write = 16,
    texture_usage_function_replace = 32,
    texture_usage_function_add = 64,
};

struct TextureRequest {
    u64 tag = 0;          // the back end's cache key, returned in the result
    std::vector<u8> rgba; // width * height * 4 bytes, rows top to bottom
    u32 width = 0;
    u32 height = 0;
    u32 usage = 0; // TextureUsage bits
};

struct TextureResult {
    u64 tag = 0;
    u64 source_hash = 0; // content_hash of the submitted texels
    u32 source_width = 0;
    u32 source_height = 0;
    u32 width = 0; // of rgba
    u32 height = 0;
    u8 scale = 0; // rgba's size against the source: 0 same, 1 = 2x, 2 = 4x, 3 = 8x
    std::vector<u8> rgba;
};

// The Textures settings as the back end hands them over. scale is the factor (2 to 8, 0 for one
// chosen per texture); sharpen the unsharp-mask amount, 0 to 1.
struct TexturePackConfig {
    std::string directory = "Textures";
    bool replacement = true;
    bool dump_originals = false;
    bool upscale = false;
    int scale = 0;
    float sharpen = 0.25f;
};

// The quality measure of an upscaled image against its source; texture_psnr unless a test
// puts another in.
using TextureMeasure = std::function<double(const UpscaledImage&, const u8*, u32, u32)>;

// What a watcher (the tests) can see of the pack's progress.
struct TexturePackCounts {
    bool started = false;
    std::size_t queued_requests = 0;
    std::size_t queued_results = 0;
    u64 processed = 0; // requests the worker has finished with, with or without a result
};

struct TexturePack {
    TexturePack() = default;
    TexturePack(const TexturePack&) = delete;
    TexturePack& operator=(const TexturePack&) = delete;
    ~TexturePack(); // stops and joins a worker still running

    // Guarded by mutex.
    std::string directory = "Textures";
    bool replacement = true;
    bool dump_originals = false;
    bool upscale = false;
    u32 scale = 0; // factor code: 0 chosen per texture, 1 = 2x, 2 = 4x, 3 = 8x
    float sharpen = 0.25f;
    std::unordered_set<u64> dumped_keys;
    std::deque<TextureRequest> requests;
    std::deque<TextureResult> results;
    std::thread worker;
    bool stop = false;
    bool started = false;
    TextureMeasure measure;
    u64 processed = 0;

    std::mutex mutex;
    std::condition_variable wake;     // a new request, or stop
    std::condition_variable progress; // a request finished, or the worker stopped
};

// The process-wide pack, created on first use and destroyed at exit.
TexturePack& texture_pack();

void configure_texture_pack(TexturePack& pack, const TexturePackConfig& config);
void submit_texture(TexturePack& pack, u64 tag, std::span<const u8> texels, u32 width, u32 height,
                    u32 usage);
// Moves at most one result into out, and only when out is empty.
void take_texture_results(TexturePack& pack, std::vector<TextureResult>& out);
// Drops queued requests and results and joins the worker; must not run on the worker.
void shutdown_texture_pack(TexturePack& pack);

void configure_texture_pack(const TexturePackConfig& config);
void submit_texture(u64 tag, std::span<const u8> texels, u32 width, u32 height, u32 usage);
void take_texture_results(std::vector<TextureResult>& out);
void shutdown_texture_pack();

// Replaces the quality measure (an empty one restores texture_psnr).
void set_texture_measure(TexturePack& pack, TextureMeasure measure);
TexturePackCounts texture_pack_counts(TexturePack& pack);
// Waits, at most timeout, until done holds for the pack's counts; returns whether it did.
bool wait_for_texture_pack(TexturePack& pack,
                           const std::function<bool(const TexturePackCounts&)>& done,
                           std::chrono::milliseconds timeout);

// The worker's handling of one request: fills image with a replacement or an upscaled copy and
// returns true, or returns false for no result.
bool process_texture(TexturePack& pack, const TextureRequest& request, UpscaledImage& image);

} // namespace ombrel
