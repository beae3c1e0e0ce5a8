// The wave-out device of captures without a sound device. It plays as fast as it is fed: while
// not paused it keeps the newest few blocks queued and finishes the older ones, so the mixer
// runs its usual prebuffer and playback states, and what reaches the capture depends on the
// guest clock alone.
#include "host/audio/mixer_steps.h"

#include <deque>

namespace marlix {

namespace {

using platform::wave_block_done;
using platform::wave_block_prepared;
using platform::WaveBlockHeader;

class ClockWaveOut final : public platform::WaveOut {
  public:
    explicit ClockWaveOut(u32 depth) : depth_(depth) {}

    u32 pause() override {
        paused_ = true;
        return 0;
    }
    u32 restart() override {
        paused_ = false;
        return 0;
    }
    u32 reset() override {
        for (WaveBlockHeader* b : queued_) b->flags |= wave_block_done;
        queued_.clear();
        return 0;
    }
    u32 prepare(WaveBlockHeader& block) override {
        if (block.data == nullptr) return platform::wave_out_error;
        block.flags |= wave_block_prepared;
        return 0;
    }
    u32 unprepare(WaveBlockHeader& block) override {
        if ((block.flags & (wave_block_prepared | wave_block_done)) == wave_block_prepared &&
            !queued_.empty())
            for (const WaveBlockHeader* b : queued_)
                if (b == &block) return platform::wave_out_still_playing;
        block.flags &= ~wave_block_prepared;
        return 0;
    }
    u32 write(WaveBlockHeader& block) override {
        if ((block.flags & wave_block_prepared) == 0) return platform::wave_out_unprepared;
        block.flags &= ~wave_block_done;
        queued_.push_back(&block);
        return 0;
    }
    void poll() override {
        if (paused_) return;
        while (queued_.size() > depth_) {
            queued_.front()->flags |= wave_block_done;
            queued_.pop_front();
        }
    }
    void close() override { reset(); }

  private:
    u32 depth_;
    bool paused_ = false;
    std::deque<WaveBlockHeader*> queued_;
};

} // namespace

std::unique_ptr<platform::WaveOut> make_clock_wave_out(u32 depth) {
    return std::make_unique<ClockWaveOut>(depth);
}

} // namespace marlix
