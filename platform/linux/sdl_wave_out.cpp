// The wave-out device on SDL's audio queue: no callback, blocks are queued with SDL_QueueAudio
// and a block is done once the bytes still queued no longer reach it.
#include "platform/wave_out.h"

#include <SDL.h>
#include <deque>

namespace marlix::platform {

namespace {

class SdlWaveOut final : public WaveOut {
  public:
    explicit SdlWaveOut(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlWaveOut() override { close(); }

    u32 pause() override { return set_paused(1); }
    u32 restart() override { return set_paused(0); }

    u32 reset() override {
        if (device_ == 0) return wave_out_error;
        SDL_ClearQueuedAudio(device_);
        for (WaveBlockHeader* b : queued_) b->flags |= wave_block_done;
        queued_.clear();
        return 0;
    }

    u32 prepare(WaveBlockHeader& block) override {
        if (block.data == nullptr || block.bytes == 0) return wave_out_error;
        block.flags |= wave_block_prepared;
        return 0;
    }

    u32 unprepare(WaveBlockHeader& block) override {
        if ((block.flags & (wave_block_prepared | wave_block_done)) == wave_block_prepared &&
            holds(block))
            return wave_out_still_playing;
        block.flags &= ~wave_block_prepared;
        return 0;
    }

    u32 write(WaveBlockHeader& block) override {
        if (device_ == 0) return wave_out_error;
        if ((block.flags & wave_block_prepared) == 0) return wave_out_unprepared;
        if (SDL_QueueAudio(device_, block.data, block.bytes) != 0) return wave_out_error;
        block.flags &= ~wave_block_done;
        queued_.push_back(&block);
        queued_bytes_ += block.bytes;
        return 0;
    }

    // The queue plays oldest first: the blocks that the remaining bytes no longer cover are
    // finished.
    void poll() override {
        if (device_ == 0) return;
        const std::uint64_t remaining = SDL_GetQueuedAudioSize(device_);
        while (!queued_.empty() && queued_bytes_ - queued_.front()->bytes >= remaining) {
            queued_bytes_ -= queued_.front()->bytes;
            queued_.front()->flags |= wave_block_done;
            queued_.pop_front();
        }
    }

    void close() override {
        if (device_ == 0) return;
        reset();
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_AudioQuit();
    }

  private:
    u32 set_paused(int paused) {
        if (device_ == 0) return wave_out_error;
        SDL_PauseAudioDevice(device_, paused);
        return 0;
    }

    bool holds(const WaveBlockHeader& block) const {
        for (const WaveBlockHeader* b : queued_)
            if (b == &block) return true;
        return false;
    }

    SDL_AudioDeviceID device_;
    std::deque<WaveBlockHeader*> queued_;
    std::uint64_t queued_bytes_ = 0;
};

} // namespace

// SDL_AudioInit starts the audio driver alone: unlike SDL_InitSubSystem it leaves the shared
// subsystem counts to the window thread, which starts video and events on its own thread.
std::unique_ptr<WaveOut> open_wave_out(u32& error) {
    error = 0;
    if (SDL_AudioInit(nullptr) != 0) {
        error = wave_out_no_device;
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_AudioQuit();
        error = wave_out_no_device;
        return nullptr;
    }
    return std::make_unique<SdlWaveOut>(device);
}

} // namespace marlix::platform
