// The device side of the mixer: opening, sending blocks and keeping the output abreast of
// guest time.
#include "host/audio/mixer_steps.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace marlix {

namespace {

// Output is normally kept this far behind the guest's target frame: 1024 / 44100 s, about 23 ms.
constexpr u64 lead_frames = 1024;
// A backlog above this, 6144 / 44100 s or about 139 ms, is dropped instead of being sent late.
constexpr u64 lag_limit_frames = 6144;

using platform::wave_block_done;
using platform::wave_block_prepared;

void report(const char* what, u32 code) {
    if (audio_diag()) std::fprintf(stderr, "[audio-host] %s failed code=%u\n", what, code);
}

std::filesystem::path audio_log_path() {
    const std::filesystem::path& dir = config().base_directory;
    return dir.empty() ? std::filesystem::path("OmbrelAudio.log") : dir / "OmbrelAudio.log";
}

void open_audio_log(AudioHost& host) {
    if (!audio_summary()) return;
    host.log.open(audio_log_path(), std::ios::trunc);
    if (!host.log) {
        host.log = std::ofstream();
        return;
    }
    host.log << "[audio-log] block_frames=" << audio_block_frames
             << " startup_blocks=" << host.startup_blocks
             << " recovery_blocks=" << host.recovery_blocks << '\n';
}

// With no sound device a requested capture still runs, on a device paced by the guest clock
// alone: headless runs record what a player would hear.
std::unique_ptr<platform::WaveOut> open_device(AudioHost& host) {
    u32 code = 0;
    auto device = host.opener ? host.opener(code) : platform::open_wave_out(code);
    if (device) return device;
    report("waveOutOpen", code);
    if (!wav_capture_path()) return nullptr;
    if (audio_diag())
        std::fprintf(stderr, "[audio-host] no output device: WAV capture on the guest clock\n");
    return make_clock_wave_out();
}

void set_up_blocks(AudioHost& host) {
    host.blocks.assign(audio_block_count, WaveBlock{});
    for (WaveBlock& b : host.blocks) b.samples.assign(audio_block_frames * 2, 0);
    host.ring.assign(audio_ring_frames * 2, 0);
    host.next_block = 0;
    host.output_frame = 0;
    host.blocks_written = 0;
}

// The ring frames of the stretch [from, to) back to silence.
void clear_ring(AudioHost& host, u64 from, u64 to) {
    if (to - from >= audio_ring_frames) {
        std::fill(host.ring.begin(), host.ring.end(), 0);
        return;
    }
    for_ring_pieces(from, to - from, [&](u64 at, u64 frames) {
        std::fill_n(host.ring.begin() + static_cast<std::ptrdiff_t>(at), 2 * frames, 0);
    });
}

// The device stays paused while blocks pile up in its queue, and is restarted once enough of them
// are waiting. When the restart fails, playing stays false and the next accepted block tries
// again.
void start_when_prebuffered(AudioHost& host) {
    if (host.playing) return;
    const u64 needed = host.recovering ? host.recovery_blocks : host.startup_blocks;
    if (queued_blocks(host) < needed) return;
    if (host.device->restart() != 0) return;
    host.playing = true;
    host.recovering = false;
    if (audio_diag())
        std::fprintf(stderr, "[audio-host] waveOut started with %llu prebuffered blocks\n",
                     static_cast<unsigned long long>(host.blocks_written));
}

} // namespace

u32 queued_blocks(AudioHost& host) {
    if (!host.device) return 0;
    host.device->poll();
    u32 n = 0;
    // A block is in the queue while prepared is set and done is not: a block never sent has
    // neither flag, and a finished one has both until it is reused.
    for (const WaveBlock& b : host.blocks)
        if ((b.header.flags & (wave_block_done | wave_block_prepared)) == wave_block_prepared) ++n;
    return n;
}

// Repeated calls are cheap: an open host returns true at once, and a first failure is remembered
// so that the device is not tried again.
bool audio_host_open(AudioHost& host) {
    if (host.opened) return true;
    if (host.open_failed) return false;
    host.device = open_device(host);
    if (!host.device) {
        host.open_failed = true;
        return false;
    }
    host.device->pause();
    set_up_blocks(host);
    // The startup count comes first, because the recovery count is derived from it and the log
    // prints both.
    host.startup_blocks = startup_prebuffer_blocks(std::getenv("MARLIX_AUDIO_PREBUFFER_BLOCKS"),
                                                   config().audio.prebuffer_blocks);
    host.recovery_blocks =
        recovery_prebuffer_blocks(config().audio.recovery_prebuffer_blocks, host.startup_blocks);
    host.playing = false;
    host.recovering = false;
    open_audio_log(host);
    open_wav_capture(host);
    if (audio_diag())
        std::fprintf(stderr,
                     "[audio-host] waveOut 44100Hz stereo block_frames=%u blocks=%u "
                     "prebuffer_blocks=%llu prebuffer_ms=%llu\n",
                     audio_block_frames, audio_block_count,
                     static_cast<unsigned long long>(host.startup_blocks),
                     static_cast<unsigned long long>(host.startup_blocks * 512000 / 44100));
    host.opened = true;
    return true;
}

// A block whose prepare or write fails keeps its mixed samples and stays out of the capture:
// the retry at the next advance sends the same frames, and the capture records each block once,
// when the device took it.
bool audio_host_submit_block(AudioHost& host) {
    WaveBlock& block = host.blocks[host.next_block];
    host.device->poll();
    // The blocks are used in rotation, so this is the one sent longest ago. If the device still
    // holds it, no later one is expected to be free either, and the caller has to try again at
    // another advance.
    if (block.header.flags & wave_block_prepared) {
        if ((block.header.flags & wave_block_done) == 0) return false;
        host.device->unprepare(block.header);
    }
    block.samples.resize(audio_block_frames * 2);
    i16* out = block.samples.data();
    for_ring_pieces(host.output_frame, audio_block_frames, [&](u64 at, u64 frames) {
        const i32* in = host.ring.data() + at;
        for (u64 i = 0; i < 2 * frames; ++i) {
            // The ring holds 32-bit values, which are clamped and not wrapped: 40000 becomes 32767
            // and -40000 becomes -32768.
            const i32 v = in[i] < -32768 ? -32768 : in[i];
            out[i] = static_cast<i16>(v > 32767 ? 32767 : v);
        }
        out += 2 * frames;
    });
    block.header = {block.samples.data(), audio_block_frames * 4, 0};
    if (const u32 code = host.device->prepare(block.header); code != 0) {
        report("waveOutPrepareHeader", code);
        return false;
    }
    if (const u32 code = host.device->write(block.header); code != 0) {
        report("waveOutWrite", code);
        // Left prepared but never done, the block would look queued for good and each retry would
        // stop at the flag test above.
        host.device->unprepare(block.header);
        return false;
    }
    // Silencing waits until the device has taken the block, because a retry converts the same ring
    // frames again.
    clear_ring(host, host.output_frame, host.output_frame + audio_block_frames);
    append_wav_block(host, block);
    host.output_frame += audio_block_frames;
    ++host.blocks_written;
    host.next_block = (host.next_block + 1) % audio_block_count;
    start_when_prebuffered(host);
    return true;
}

void audio_host_advance(AudioHost& host, u64 guest_time) {
    if (!host.started || !host.opened) return;
    u32 queued = queued_blocks(host);
    // The queue ran dry during playback: pause and gather the recovery count of blocks before
    // playing on.
    if (host.playing && queued == 0) {
        host.device->pause();
        ++host.underrun_rebuffers;
        host.playing = false;
        host.recovering = true;
    }
    const u64 target = audio_target_frame(host, guest_time);
    // With two blocks or fewer left in play the lead is given up, so up to 1024 more frames fall
    // due in this call.
    const u64 lead = host.playing && queued <= 2 ? 0 : lead_frames;
    const u64 wanted = target > lead ? target - lead : 0;
    // Too far behind to catch up block by block. With output_frame 10000, target 20000 and the
    // full lead, wanted is 18976, above 10000 + 6144, so output jumps to 18976.
    if (wanted > host.output_frame + lag_limit_frames) {
        host.device->reset();
        // The skipped frames never pass through a submit, which would have silenced them; left in
        // place, they would still be there when the ring comes round.
        clear_ring(host, host.output_frame, wanted);
        host.output_frame = wanted;
        host.device->pause();
        ++host.lag_resyncs;
        host.playing = false;
        // With recovering off, the startup count applies to the next start.
        host.recovering = false;
    }
    while (wanted >= host.output_frame + audio_block_frames)
        if (!audio_host_submit_block(host)) break;
}

} // namespace marlix
