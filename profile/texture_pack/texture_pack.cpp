/*
 * Submitted textures wait in one queue for a single worker thread, and finished ones wait in
 * another until the caller takes them. The pack's mutex guards the queues, settings, flags and
 * counters, and the worker lets go of it while it processes a texture. `wake` signals new work or
 * a stop to the worker, `progress` signals finished work to waiters. The thread starts with the
 * first submission that finds a feature enabled, and shutdown empties both queues and joins it.
 */
#include "profile/texture_pack/texture_pack.h"

#include "profile/texture_pack/texture_keys.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ombrel {

namespace {

// Rounds down to a supported factor: 8 or more gives 3, 4 to 7 give 2, 1 to 3 give 1. Zero or less
// gives 0, which process_texture treats as automatic.
u32 factor_code(int scale) {
    if (scale >= 8) return 3;
    if (scale >= 4) return 2;
    if (scale >= 1) return 1;
    return 0;
}

// The caller must hold the pack's mutex, so that the numbers belong to one moment.
TexturePackCounts counts_locked(const TexturePack& pack) {
    return {pack.started, pack.requests.size(), pack.results.size(), pack.processed};
}

TextureResult finish_result(const TextureRequest& request, UpscaledImage&& image) {
    TextureResult result;
    result.tag = request.tag;
    // Hashed from the request's own copy, so the result identifies exactly the texels it was made
    // from.
    result.source_hash = content_hash(request.rgba);
    result.source_width = request.width;
    result.source_height = request.height;
    result.width = image.width;
    result.height = image.height;
    result.scale = image.scale;
    result.rgba = std::move(image.rgba);
    return result;
}

// A request that throws (memory running out for a large upscale) is a request without result:
// nothing may leave the thread's body.
bool process_safely(TexturePack& pack, const TextureRequest& request, UpscaledImage& image) {
    try {
        return process_texture(pack, request, image);
    } catch (const std::exception&) {
        return false;
    }
}

void texture_worker(TexturePack& pack) {
    std::unique_lock lock(pack.mutex);
    for (;;) {
        // The condition is tested before sleeping and after every wake-up, so requests queued
        // earlier and spurious wake-ups are both handled.
        pack.wake.wait(lock, [&] { return pack.stop || !pack.requests.empty(); });
        // A stop comes before any requests still waiting.
        if (pack.stop) break;
        TextureRequest request = std::move(pack.requests.front());
        pack.requests.pop_front();
        // process_texture locks the same mutex to copy the settings, so keeping it here would
        // deadlock, and submitters would wait for the whole upscale.
        lock.unlock();
        UpscaledImage image;
        const bool filled = process_safely(pack, request, image);
        std::optional<TextureResult> result;
        if (filled) result = finish_result(request, std::move(image));
        lock.lock();
        // A result finished after a shutdown began belongs to no run any more.
        if (result && !pack.stop) pack.results.push_back(std::move(*result));
        // Counts requests without a result too, so a waiter can tell when its submissions have
        // been dealt with.
        ++pack.processed;
        pack.progress.notify_all();
    }
    lock.unlock();
    pack.progress.notify_all();
}

} // namespace

TexturePack::~TexturePack() {
    {
        // Setting the flag under the lock keeps it from slipping in between the worker's test and
        // its sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

TexturePack& texture_pack() {
    static TexturePack pack;
    return pack;
}

// A request already being processed keeps its copied settings; the new ones apply from the next
// request on.
void configure_texture_pack(TexturePack& pack, const TexturePackConfig& config) {
    std::lock_guard lock(pack.mutex);
    pack.directory = config.directory;
    pack.replacement = config.replacement;
    pack.dump_originals = config.dump_originals;
    pack.upscale = config.upscale;
    pack.scale = factor_code(config.scale);
    // Clamped to 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons and also
    // becomes 0.
    pack.sharpen = config.sharpen > 1.0f ? 1.0f : config.sharpen > 0.0f ? config.sharpen : 0.0f;
    if (config.dump_originals || config.replacement) {
        std::error_code ignored;
        std::filesystem::create_directories(config.directory, ignored);
    }
}

void submit_texture(TexturePack& pack, u64 tag, std::span<const u8> texels, u32 width, u32 height,
                    u32 usage) {
    std::lock_guard lock(pack.mutex);
    if (!pack.replacement && !pack.dump_originals && !pack.upscale) return;
    if (!pack.started) {
        // An earlier shutdown leaves this set, and a new worker would exit at once if it were not
        // cleared first.
        pack.stop = false;
        // The pack counts as started only once the thread exists; a host that cannot start one
        // leaves every texture as decoded.
        try {
            pack.worker = std::thread(texture_worker, std::ref(pack));
        } catch (const std::system_error&) {
            return;
        }
        pack.started = true;
    }
    // The texels are copied, so the caller may reuse its buffer as soon as this returns.
    pack.requests.push_back(
        {tag, std::vector<u8>(texels.begin(), texels.end()), width, height, usage});
    pack.wake.notify_one();
}

void take_texture_results(TexturePack& pack, std::vector<TextureResult>& out) {
    std::lock_guard lock(pack.mutex);
    // Hands over at most one result per call, and none while `out` still holds something, so the
    // caller must empty it between calls.
    if (pack.results.empty() || !out.empty()) return;
    out.push_back(std::move(pack.results.front()));
    pack.results.pop_front();
}

void shutdown_texture_pack(TexturePack& pack) {
    std::thread worker;
    {
        std::lock_guard lock(pack.mutex);
        if (!pack.started) return;
        pack.stop = true;
        pack.started = false;
        // The thread is moved out so it can be joined after the lock is released; the worker needs
        // the mutex to finish, and joining while holding it would deadlock.
        worker = std::move(pack.worker);
        pack.requests.clear();
        pack.results.clear();
    }
    pack.wake.notify_all();
    pack.progress.notify_all();
    if (worker.joinable()) worker.join();
}

void configure_texture_pack(const TexturePackConfig& config) {
    configure_texture_pack(texture_pack(), config);
}

void submit_texture(u64 tag, std::span<const u8> texels, u32 width, u32 height, u32 usage) {
    submit_texture(texture_pack(), tag, texels, width, height, usage);
}

void take_texture_results(std::vector<TextureResult>& out) {
    take_texture_results(texture_pack(), out);
}

void shutdown_texture_pack() {
    shutdown_texture_pack(texture_pack());
}

// An empty function brings back the built-in texture_psnr.
void set_texture_measure(TexturePack& pack, TextureMeasure measure) {
    std::lock_guard lock(pack.mutex);
    pack.measure = std::move(measure);
}

TexturePackCounts texture_pack_counts(TexturePack& pack) {
    std::lock_guard lock(pack.mutex);
    return counts_locked(pack);
}

// `done` runs with the pack's mutex held, so it must not call functions that lock the pack. It is
// tested before the first wait, and on a timeout its final answer is returned.
bool wait_for_texture_pack(TexturePack& pack,
                           const std::function<bool(const TexturePackCounts&)>& done,
                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(pack.mutex);
    return pack.progress.wait_for(lock, timeout, [&] { return done(counts_locked(pack)); });
}

} // namespace ombrel
