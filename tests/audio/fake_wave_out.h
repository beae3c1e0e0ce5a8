// A wave-out device for tests: it plays a block only when the test says so, and fails opening,
// preparing or writing on demand. The test keeps a `FakeDeviceLog` that outlives the device.
#pragma once

#include "host/audio/audio_host.h"

#include <deque>
#include <memory>
#include <vector>

namespace marlix::test {

struct FakeDeviceLog {
    bool fail_open = false;
    u32 fail_prepares = 0; // the next this many prepares fail
    u32 fail_writes = 0;
    bool paused = false;
    u32 opens = 0;
    u32 pauses = 0;
    u32 restarts = 0;
    u32 resets = 0;
    bool closed = false;
    std::deque<platform::WaveBlockHeader*> queued;
    std::vector<std::vector<i16>> played; // the samples of every block written, in order
};

class FakeWaveOut final : public platform::WaveOut {
  public:
    explicit FakeWaveOut(FakeDeviceLog& log) : log_(log) {}
    u32 pause() override;
    u32 restart() override;
    u32 reset() override;
    u32 prepare(platform::WaveBlockHeader& block) override;
    u32 unprepare(platform::WaveBlockHeader& block) override;
    u32 write(platform::WaveBlockHeader& block) override;
    void poll() override {}
    void close() override;

  private:
    FakeDeviceLog& log_;
};

// Finishes the oldest `count` queued blocks (all when count exceeds them).
void play_blocks(FakeDeviceLog& log, std::size_t count);

// Shuts the mixer down and makes it open fake devices that report to `log`.
void use_fake_device(FakeDeviceLog& log);

} // namespace marlix::test
