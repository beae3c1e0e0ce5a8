/*
 * Imitates an audio output whose clock the test turns by hand. `write` queues a block and copies
 * its samples into the log; the block stays queued until `play_blocks` or `reset` sets its done
 * flag. The state lives in the caller's `FakeDeviceLog`, so it can be read after the mixer has
 * destroyed the device. `use_fake_device` installs an opener that makes such devices.
 */
#include "tests/audio/fake_wave_out.h"

#include <algorithm>
#include <cstdlib>

namespace marlix::test {

using platform::wave_block_done;
using platform::wave_block_prepared;

u32 FakeWaveOut::pause() {
    log_.paused = true;
    ++log_.pauses;
    return 0;
}

u32 FakeWaveOut::restart() {
    log_.paused = false;
    ++log_.restarts;
    return 0;
}

u32 FakeWaveOut::reset() {
    // Blocks are marked done before the queue forgets them, so their owner can reuse them. The
    // queue holds borrowed pointers.
    for (auto* b : log_.queued) b->flags |= wave_block_done;
    log_.queued.clear();
    ++log_.resets;
    return 0;
}

u32 FakeWaveOut::prepare(platform::WaveBlockHeader& block) {
    if (log_.fail_prepares > 0) {
        --log_.fail_prepares;
        return 11;
    }
    block.flags |= wave_block_prepared;
    return 0;
}

u32 FakeWaveOut::unprepare(platform::WaveBlockHeader& block) {
    // A block still in the queue cannot be unprepared; it has to be played or reset first.
    if (std::find(log_.queued.begin(), log_.queued.end(), &block) != log_.queued.end())
        return platform::wave_out_still_playing;
    block.flags &= ~wave_block_prepared;
    return 0;
}

u32 FakeWaveOut::write(platform::WaveBlockHeader& block) {
    if (log_.fail_writes > 0) {
        --log_.fail_writes;
        return 5;
    }
    // A reused header still carries the done flag of its last round, which would make the queued
    // block look finished.
    block.flags &= ~wave_block_done;
    log_.queued.push_back(&block);
    // A copy of the samples, since the block's memory may be refilled later; `bytes / 2` is the
    // number of 16-bit values.
    log_.played.emplace_back(block.data, block.data + block.bytes / 2);
    return 0;
}

void FakeWaveOut::close() {
    log_.closed = true;
}

void play_blocks(FakeDeviceLog& log, std::size_t count) {
    while (count-- > 0 && !log.queued.empty()) {
        log.queued.front()->flags |= wave_block_done;
        log.queued.pop_front();
    }
}

void use_fake_device(FakeDeviceLog& log) {
    // A device left open would keep its old log, so the mixer is shut down first. `open_failed`
    // survives a shutdown and must be cleared by hand.
    audio_host_shutdown();
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    host.open_failed = false;
    host.underrun_rebuffers = host.resyncs = host.lag_resyncs = 0;
    // The opener keeps a reference to `log`, and reads `fail_open` at the time of opening.
    host.opener = [&log](u32& error) -> std::unique_ptr<platform::WaveOut> {
        ++log.opens;
        if (log.fail_open) {
            error = 2;
            return nullptr;
        }
        return std::make_unique<FakeWaveOut>(log);
    };
}

} // namespace marlix::test

namespace {

// The mixer reads its switches once: these tests want every diagnostic line and no audio log
// or periodic summary in the working folder.
const bool switches_set = [] {
    setenv("MARLIX_AUDIO_DIAG", "1", 1);
    setenv("MARLIX_AUDIO_SUMMARY", "0", 1);
    unsetenv("MARLIX_AUDIO");
    return true;
}();

} // namespace
