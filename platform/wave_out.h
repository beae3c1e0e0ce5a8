// The host's wave-out device: one stream of 44,100 Hz 16-bit stereo PCM fed in blocks.
//
// The caller owns the blocks. A block is handed over with `prepare` and `write` and belongs to
// the device until its done bit is set; the device never calls back, the caller polls the bits
// (after `poll`, which brings them up to date). `reset` hands every queued block back as done.
// A device opens paused only when told: `pause` holds playback while blocks are queued, and
// `restart` resumes it. Every operation returns 0 on success, else a non-zero error code.
//
// One owner, one thread: the audio mixer calls every operation with its own mutex held.
#pragma once

#include <cstdint>
#include <memory>

namespace marlix::platform {

// The platform layer sits below the runtime core, so it spells its own fixed-width types.
using u32 = std::uint32_t;
using i16 = std::int16_t;

inline constexpr u32 wave_block_done = 1;
inline constexpr u32 wave_block_prepared = 2;

// Error codes the devices share.
inline constexpr u32 wave_out_error = 1;          // the host refused the operation
inline constexpr u32 wave_out_no_device = 2;      // no output device could be opened
inline constexpr u32 wave_out_still_playing = 33; // the block still belongs to the device
inline constexpr u32 wave_out_unprepared = 34;    // written without being prepared

struct WaveBlockHeader {
    const i16* data = nullptr;
    u32 bytes = 0;
    u32 flags = 0; // wave_block_done | wave_block_prepared
};

class WaveOut {
  public:
    virtual ~WaveOut() = default;
    virtual u32 pause() = 0;
    virtual u32 restart() = 0;
    virtual u32 reset() = 0;
    virtual u32 prepare(WaveBlockHeader& block) = 0;
    virtual u32 unprepare(WaveBlockHeader& block) = 0;
    virtual u32 write(WaveBlockHeader& block) = 0;
    // Sets the done bit of every written block the device has finished playing.
    virtual void poll() = 0;
    virtual void close() = 0;
};

// The default output device of the host, for 44,100 Hz 16-bit stereo; null with `error` set
// when there is none.
std::unique_ptr<WaveOut> open_wave_out(u32& error);

} // namespace marlix::platform
