// The host mixer against a device that plays only when told.
#include "host/audio/mixer_steps.h"
#include "tests/audio/fake_wave_out.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace marlix::test {
namespace {

std::vector<i16> constant(u32 frames, i16 value, bool stereo = true) {
    return std::vector<i16>(frames * (stereo ? 2 : 1), value);
}

// The first guest time whose nearest frame is `frame` or later (with the base at 0).
u64 time_of(u64 frame) {
    // Rounds up to a whole microsecond, so that the time does not fall before the frame: frame 1
    // is at 22.68 us and gives 23.
    return (frame * 1'000'000 + 44'099) / 44'100;
}

// A test names just the fields it cares about. The defaults are source 0 at time 0, stereo, and
// 0x8000, which is unity gain; with rate 0 the frames are mixed one to one.
struct Buffer {
    u32 source = 0;
    u64 time = 0;
    u32 rate = 0;
    bool stereo = true;
    u32 volume = 0x8000;
};

void submit(const std::vector<i16>& samples, const Buffer& b) {
    // The frame count follows from the samples, so a buffer sent this way is consistent; the test
    // for ignored buffers has to call the mixer directly.
    const u32 frames = static_cast<u32>(samples.size() / (b.stereo ? 2 : 1));
    audio_host_submit_channel(
        {samples, frames, b.stereo, b.volume, b.volume, b.rate, b.source, b.time});
}

class Mixer : public ::testing::Test {
  protected:
    void SetUp() override { use_fake_device(log); }
    void TearDown() override {
        // The mixer's opener and its open device both refer to `log`, a member of this fixture.
        // The device is shut down and the host's own opener put back before `log` is destroyed.
        audio_host_shutdown();
        use_host_wave_out(audio_host());
    }
    AudioHost& host() { return audio_host(); }
    // The ring holds interleaved 32-bit pairs, and a frame number maps to its place modulo the
    // ring's length. The left value is at the even index.
    i32 ring_left(u64 frame) { return host().ring[2 * (frame % audio_ring_frames)]; }

    FakeDeviceLog log;
};

TEST(MixerTiming, TargetFrameIsTheNearestFrameAfterTheBase) {
    AudioHost host;
    host.started = true;
    host.base_time = 5'000'000;
    const struct {
        u64 time;
        u64 frame;
    } cases[] = {
        {4'000'000, 0}, {5'000'000, 0}, {5'000'011, 0}, {5'000'012, 1}, {6'000'000, 44'100}};
    for (const auto& c : cases) EXPECT_EQ(audio_target_frame(host, c.time), c.frame) << c.time;
    host.started = false;
    EXPECT_EQ(audio_target_frame(host, 6'000'000), 0u);
}

TEST(MixerSwitches, PrebufferAndEnableValues) {
    // Results stay within 2 to 22 blocks, whether the number comes from the text or from the
    // configuration. Prefixes choose the base, so "0x10" is 16 and "010" is 8. Text with trailing
    // letters and the empty string fall back to the configured value, while numbers too large, and
    // "-1", end at 22.
    const struct {
        const char* value;
        u32 configured;
        u64 blocks;
    } prebuffer[] = {{"0x10", 6, 16}, {"1", 6, 2},       {"40", 6, 22}, {"8x", 6, 6},
                     {"", 9, 9},      {nullptr, 30, 22}, {"010", 6, 8}, {"99999999999", 6, 22},
                     {"-1", 6, 22}};
    for (const auto& c : prebuffer)
        EXPECT_EQ(startup_prebuffer_blocks(c.value, c.configured), c.blocks)
            << (c.value ? c.value : "(unset)");
    // These results fit the larger of the two arguments, capped at 22.
    EXPECT_EQ(recovery_prebuffer_blocks(4, 8), 8u);
    EXPECT_EQ(recovery_prebuffer_blocks(30, 8), 22u);
    EXPECT_EQ(recovery_prebuffer_blocks(12, 6), 12u);

    // A value that is set decides over the configuration: "0" and the empty string switch audio
    // off, but "00" leaves it on. Without a value the configuration decides, and with no
    // configuration file audio is on.
    EXPECT_TRUE(audio_enabled_value("00", true, false));
    EXPECT_FALSE(audio_enabled_value("", true, true));
    EXPECT_FALSE(audio_enabled_value("0", false, true));
    EXPECT_TRUE(audio_enabled_value(nullptr, false, false)) << "no configuration file";
    EXPECT_FALSE(audio_enabled_value(nullptr, true, false));
}

TEST_F(Mixer, IgnoredBuffersDoNotEvenOpenTheDevice) {
    const auto samples = constant(64, 100);
    // The three refused buffers: source 9, a count of zero frames, and 127 samples where 64 stereo
    // frames need 128. They must be dropped before the device is opened.
    audio_host_submit_channel({samples, 64, true, 0x8000, 0x8000, 0, 9, 0});
    audio_host_submit_channel({samples, 0, true, 0x8000, 0x8000, 0, 0, 0});
    audio_host_submit_channel({std::span(samples).first(127), 64, true, 0x8000, 0x8000, 0, 0, 0});
    EXPECT_EQ(log.opens, 0u);
    EXPECT_FALSE(host().opened);
}

TEST_F(Mixer, ShutdownBeforeAnyBufferChangesNothing) {
    // With no device open there is nothing to close and nothing to report, so the output must stay
    // empty.
    testing::internal::CaptureStderr();
    audio_host_shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.opens, 0u);
    EXPECT_FALSE(log.closed);
}

TEST_F(Mixer, DeviceThatCannotOpenLeavesTheRunSilentForGood) {
    log.fail_open = true;
    testing::internal::CaptureStderr();
    submit(constant(64, 100), {});
    // The second buffer must neither call the opener again nor print a second line.
    submit(constant(64, 100), {.time = 1000});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio-host] waveOutOpen failed code=2\n");
    EXPECT_EQ(log.opens, 1u) << "never retried";
    EXPECT_TRUE(host().open_failed);
    audio_host_shutdown();
    EXPECT_TRUE(host().open_failed) << "survives a shutdown";
}

TEST_F(Mixer, StartsPlayingWhenTheSixthBlockIsQueued) {
    testing::internal::CaptureStderr();
    submit(constant(1024, 1000), {});
    const std::string opened = testing::internal::GetCapturedStderr();
    // The 69 ms are 6 x 512 / 44,100 s = 69.66 ms, cut to whole milliseconds.
    EXPECT_NE(opened.find("[audio-host] waveOut 44100Hz stereo block_frames=512 blocks=24 "
                          "prebuffer_blocks=6 prebuffer_ms=69\n"),
              std::string::npos)
        << opened;
    EXPECT_TRUE(log.paused);

    // The output stays 1,024 frames behind guest time: five blocks need frame 1024 + 2560.
    audio_host_pump(time_of(1024 + 5 * 512));
    EXPECT_EQ(log.played.size(), 5u);
    EXPECT_EQ(log.restarts, 0u);
    testing::internal::CaptureStderr();
    audio_host_pump(time_of(1024 + 6 * 512));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio-host] waveOut started with 6 prebuffered blocks\n");
    EXPECT_EQ(log.restarts, 1u);
    EXPECT_TRUE(host().playing);
    EXPECT_EQ(host().output_frame, 6u * 512);
    EXPECT_EQ(log.played[0][0], 1000);
    // The buffer's 1,024 frames fill blocks 0 and 1 exactly, so block 2 holds what the ring has
    // behind them.
    EXPECT_EQ(log.played[2][0], 0) << "past the buffer the ring is silent";
}

TEST_F(Mixer, UnderrunPausesUntilTheRecoveryPrebufferIsQueued) {
    submit(constant(64, 1), {});
    audio_host_pump(time_of(1024 + 6 * 512));
    ASSERT_TRUE(host().playing);
    // With its six blocks played the device has run dry. The next pump is at the same time and has
    // nothing new to send, so it must find the underrun.
    play_blocks(log, 6);
    audio_host_pump(time_of(1024 + 6 * 512));
    EXPECT_EQ(host().underrun_rebuffers, 1u);
    EXPECT_FALSE(host().playing);
    EXPECT_TRUE(host().recovering);
    EXPECT_TRUE(log.paused);

    // Output went on from frame 6 x 512, so up to block 17 there are 17 - 6 = 11 blocks queued.
    // Block 18 makes twelve, the recovery prebuffer, twice that of the start.
    audio_host_pump(time_of(1024 + 17 * 512));
    EXPECT_EQ(log.queued.size(), 11u);
    EXPECT_EQ(log.restarts, 1u) << "eleven blocks are not enough to recover";
    audio_host_pump(time_of(1024 + 18 * 512));
    EXPECT_EQ(log.queued.size(), 12u);
    EXPECT_EQ(log.restarts, 2u);
    EXPECT_TRUE(host().playing);
    EXPECT_FALSE(host().recovering);
}

TEST_F(Mixer, BlockStillHeldByTheDeviceStopsTheOutputWithoutLosingIt) {
    submit(constant(64, 1), {});
    // The two pumps put the 24 blocks of the pool into the device, and none is played.
    audio_host_pump(time_of(1024 + 12 * 512));
    audio_host_pump(time_of(1024 + 24 * 512));
    ASSERT_EQ(log.queued.size(), 24u);
    // Guest time now asks for 30 blocks, but no block is free. The output position must stay where
    // it is, so that the samples wait in the ring instead of being skipped.
    audio_host_pump(time_of(1024 + 30 * 512));
    EXPECT_EQ(log.played.size(), 24u);
    EXPECT_EQ(host().output_frame, 24u * 512) << "the 25th block waits for the first";
    play_blocks(log, 1);
    audio_host_pump(time_of(1024 + 30 * 512));
    EXPECT_EQ(log.played.size(), 25u);
}

TEST_F(Mixer, LagResyncDropsTheQueueAndClearsTheSkippedStretch) {
    submit(constant(1024, 1000), {.source = 0});
    ASSERT_EQ(ring_left(10), 1000);
    testing::internal::CaptureStderr();
    // Nothing has been pumped, so the output still stands at frame 0 while this buffer is for
    // frame 12,000. The output jumps to 1,024 frames behind it, 10,976.
    submit(constant(1024, 2000), {.source = 1, .time = time_of(12'000)});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host().lag_resyncs, 1u);
    EXPECT_EQ(log.resets, 1u);
    EXPECT_EQ(host().output_frame, 12'000u - 1024);
    EXPECT_FALSE(host().playing);
    // Neither playing nor recovering: after a lag resync the mixer prebuffers as at the start, not
    // as after an underrun.
    EXPECT_FALSE(host().recovering);
    // The frames jumped over must be cleared, or the old samples would be heard when the ring
    // comes round to the same places.
    for (u64 f = 0; f < 1024; f += 100) EXPECT_EQ(ring_left(f), 0) << f;
    EXPECT_EQ(ring_left(12'000), 2000) << "the new buffer lands at its own frame";
    EXPECT_EQ(ring_left(11'999), 0);
}

TEST_F(Mixer, ChannelTimelineFollowsGapsAndResyncsWhenFarOff) {
    submit(constant(1024, 1), {.source = 0});
    MixerChannel& ch = host().channels[0];
    EXPECT_EQ(ch.cursor, 1024u);
    // Within 1,024 frames of the cursor the buffer joins on; beyond, the cursor jumps.
    submit(constant(1024, 1), {.source = 0, .time = time_of(1024 + 1000)});
    EXPECT_EQ(ch.cursor, 2048u);
    // 1,025 frames apart is one too many: the buffer goes to its own frame, 3,073, and the cursor
    // ends at 4,097. A gap of this size is not counted as a resync.
    submit(constant(1024, 1), {.source = 0, .time = time_of(2048 + 1025)});
    EXPECT_EQ(ch.cursor, 2048u + 1025 + 1024);
    EXPECT_EQ(host().resyncs, 0u);

    testing::internal::CaptureStderr();
    // 8,193 frames from the cursor is far enough to be counted and reported. The buffer starts at
    // its scheduled frame, 12,290.
    submit(constant(1024, 1), {.source = 0, .time = time_of(4097 + 8193)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio-host] channel 0 timeline resync old=4097 scheduled=12290\n");
    EXPECT_EQ(host().resyncs, 1u);
    EXPECT_EQ(ch.cursor, 12'290u + 1024);
}

TEST_F(Mixer, ResyncedChannelBehindTheOutputGoesOnAtTheOutput) {
    // A buffer of another source at time 0 sets the base, so that the times below are frame
    // numbers of the same timeline.
    submit(constant(64, 1), {.source = 8});
    submit(constant(1024, 1), {.source = 0, .time = time_of(20'000)});
    const u64 output = host().output_frame;
    // Frame 5,000 is far from the channel's cursor, which forces a resync, but it also lies behind
    // what has already been sent. Mixing there would be too late, so the channel goes on at the
    // output position.
    submit(constant(1024, 1), {.source = 0, .time = time_of(5000)});
    EXPECT_EQ(host().resyncs, 1u);
    EXPECT_EQ(host().channels[0].cursor, output + 1024);
}

TEST_F(Mixer, RateChangeStartsAFreshTimelineWithoutCountingAResync) {
    submit(constant(1024, 1), {.source = 3});
    // Scheduled where the channel's cursor stands, so the fresh timeline begins at 1,024. 480 x
    // 44,100 / 48,000 = 441 frames are added.
    submit(constant(480, 1), {.source = 3, .time = time_of(1024), .rate = 48'000});
    EXPECT_EQ(host().resyncs, 0u);
    const MixerChannel& ch = host().channels[3];
    EXPECT_EQ(ch.timeline_rate, 48'000u);
    EXPECT_EQ(ch.cursor, 1024u + 441) << "480 frames at 48 kHz are 441 at 44.1 kHz";
}

TEST_F(Mixer, HalfRateMonoDoublesFramesAndJoinsTheNextBuffer) {
    std::vector<i16> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<i16>(100 * i);
    submit(ramp, {.source = 2, .rate = 22'050, .stereo = false});
    const MixerChannel& ch = host().channels[2];
    // Two output frames per input, but the last input has no neighbour to interpolate towards yet:
    // 99 x 2 + 1 = 199.
    EXPECT_EQ(ch.cursor, 199u);
    EXPECT_EQ(ring_left(0), 0);
    EXPECT_EQ(ring_left(1), 50) << "half way between the first two inputs";
    EXPECT_EQ(ring_left(2), 100);
    EXPECT_EQ(host().ring[2 * 3 + 1], 150) << "mono feeds both sides";
    // The channel keeps its last input, 9,900. Frame 199 lies half way between that and the new
    // buffer's first value, 0, hence 4,950.
    submit(ramp, {.source = 2, .time = time_of(199), .rate = 22'050, .stereo = false});
    EXPECT_EQ(ch.cursor, 399u) << "two frames per input, no gap";
    EXPECT_EQ(ring_left(199), 4950) << "between the last input and the next buffer's first";
}

TEST_F(Mixer, LoudSourcesSaturateWhenSentAndTheRingNeverWraps) {
    // Three sources near full scale at a gain near two add far past 16 bits.
    for (u32 source : {0u, 1u, 2u})
        submit(constant(512, 30'000), {.source = source, .volume = 0xFFFF});
    for (u32 source : {3u, 4u})
        submit(constant(512, -30'000), {.source = source, .volume = 0xFFFF});
    audio_host_pump(time_of(1024 + 512));
    ASSERT_EQ(log.played.size(), 1u);
    EXPECT_EQ(log.played[0][0], 32767);
    // The second block gets just negative sources, about -120,000 in sum, which checks the lower
    // limit.
    submit(constant(512, -30'000), {.source = 5, .time = time_of(512), .volume = 0xFFFF});
    submit(constant(512, -30'000), {.source = 6, .time = time_of(512), .volume = 0xFFFF});
    audio_host_pump(time_of(1024 + 1024));
    ASSERT_EQ(log.played.size(), 2u);
    EXPECT_EQ(log.played[1][0], -32768);

    AudioHost& h = host();
    // From here on the ring is written directly and `resample_mix` is called without the host's
    // entry points, so the test takes the mutex itself.
    std::lock_guard lock(h.mutex);
    u64 cursor = 40'000;
    // Just 10 below the 32-bit limit, so that adding a loud sample would overflow; the sum must
    // stop at the limit instead of changing sign.
    h.ring[2 * cursor] = std::numeric_limits<i32>::max() - 10;
    const std::vector<i16> one = constant(1, 32'767);
    const MixContext c{cursor, h.output_frame + 80'000, h, 0xFFFFF, 0xFFFFF};
    MixerChannel scratch;
    resample_mix(scratch, one, 1, true, 44'100, c);
    EXPECT_EQ(h.ring[2 * 40'000], std::numeric_limits<i32>::max()) << "at a gain above two";
    u64 low = 50'000;
    h.ring[2 * low] = std::numeric_limits<i32>::min() + 10;
    const std::vector<i16> quiet = constant(1, -32'768);
    MixerChannel other;
    resample_mix(other, quiet, 1, true, 44'100, {low, h.output_frame + 80'000, h, 0x8000, 0x8000});
    EXPECT_EQ(h.ring[2 * 50'000], std::numeric_limits<i32>::min()) << "at unity gain";
}

TEST_F(Mixer, FramesBeyondTheMixingWindowAreCountedAndDropped) {
    submit(constant(64, 1), {.source = 0});
    AudioHost& h = host();
    std::lock_guard lock(h.mutex);
    // The window ends at frame 87,688, so of the 16 frames from 87,680 on, 8 fit and 8 do not.
    u64 cursor = 87'680;
    MixerChannel scratch;
    const MixContext c{cursor, h.output_frame + 87'688, h, 0x8000, 0x8000};
    // The return value counts all 16 frames, the dropped ones included, so a channel's timeline
    // still moves on by the full length.
    EXPECT_EQ(resample_mix(scratch, constant(16, 5), 16, true, 44'100, c), 16u);
    EXPECT_EQ(h.overrun_frames, 8u);
    EXPECT_EQ(h.ring[2 * 87'687], 5);
    EXPECT_EQ(h.ring[0], 1) << "frame 0 is not overwritten through the wrap";
}

u32 word_at(const std::string& bytes, std::size_t at) {
    // The bytes go through `u8` because `char` may be signed and 0xFF would then spread over the
    // higher bits. The top byte is widened to `u32` before the shift, since shifting it as an
    // `int` could reach the sign bit.
    return static_cast<u8>(bytes[at]) | static_cast<u8>(bytes[at + 1]) << 8 |
           static_cast<u8>(bytes[at + 2]) << 16 |
           static_cast<u32>(static_cast<u8>(bytes[at + 3])) << 24;
}

TEST(WavHeader, ForZeroAndManyFrames) {
    std::ostringstream empty;
    write_wav_header(empty, 0);
    const std::string h = empty.str();
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 for a file without samples.
    EXPECT_EQ(word_at(h, 4), 36u);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(word_at(h, 16), 16u);
    // Two 16-bit fields read as one word: format 1 (PCM) in the low half and 2 channels in the
    // high half. Offset 32 works the same way, with 4 bytes a frame and 16 bits a sample.
    EXPECT_EQ(word_at(h, 20), 0x00020001u);
    EXPECT_EQ(word_at(h, 24), 44'100u);
    EXPECT_EQ(word_at(h, 28), 176'400u);
    EXPECT_EQ(word_at(h, 32), 0x00100004u);
    EXPECT_EQ(h.substr(36, 4), "data");
    EXPECT_EQ(word_at(h, 40), 0u);

    std::ostringstream many;
    write_wav_header(many, 1000);
    EXPECT_EQ(word_at(many.str(), 40), 4000u);
    EXPECT_EQ(word_at(many.str(), 4), 4036u);
    std::ostringstream huge;
    // 2^40 frames of 4 bytes do not fit a 32-bit size. The data size is held at the largest value
    // that leaves room for the header, and the RIFF size stays 36 above it, so neither wraps.
    write_wav_header(huge, u64{1} << 40);
    EXPECT_EQ(word_at(huge.str(), 40), 0xFFFFFFFFu - 44);
    EXPECT_EQ(word_at(huge.str(), 4), 0xFFFFFFFFu - 8);
}

TEST_F(Mixer, CaptureHoldsEverySentBlockBehindItsFinalHeader) {
    TempDirectory dir;
    const auto path = dir.path() / "out.wav";
    // Set before the first buffer, because that buffer opens the device and with it the capture.
    ScopedEnv env("MARLIX_AUDIO_WAV", path.c_str());
    testing::internal::CaptureStderr();
    submit(constant(1024, 1234), {});
    audio_host_pump(time_of(1024 + 3 * 512));
    audio_host_shutdown();
    testing::internal::GetCapturedStderr();
    const std::string wav = read_file(path);
    // Three blocks of 512 frames at 4 bytes are 3 x 2,048 bytes behind the 44-byte header. The
    // size field is read after the shutdown, when the header is final.
    ASSERT_EQ(wav.size(), 44u + 3 * 2048);
    EXPECT_EQ(word_at(wav, 40), 3u * 2048);
    EXPECT_EQ(static_cast<i16>(word_at(wav, 44) & 0xFFFF), 1234);

    use_fake_device(log);
    // The path is still the same, so this run replaces the first capture. There is no pump after
    // the buffer, hence no block is sent.
    submit(constant(64, 1), {});
    audio_host_shutdown();
    EXPECT_EQ(read_file(path).size(), 44u) << "a capture of no blocks is its header";
}

// A failed write must not put the block into the capture, nor send silence in its place.
TEST_F(Mixer, FailedPrepareOrWriteIsRetriedWithTheSameSamples) {
    TempDirectory dir;
    const auto path = dir.path() / "retry.wav";
    ScopedEnv env("MARLIX_AUDIO_WAV", path.c_str());
    std::vector<i16> ramp(2 * 1024);
    // Values start at 1, so a sample can be told from silence, and both sides carry the same
    // value.
    for (int i = 0; i < 1024; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<i16>(i + 1);
    testing::internal::CaptureStderr();
    submit(ramp, {});
    // One failure of each kind takes two pumps: the first stops at the prepare, the second gets
    // past it and fails at the write. The third pump, further down, succeeds.
    log.fail_writes = 1;
    log.fail_prepares = 1;
    audio_host_pump(time_of(1024 + 512));
    audio_host_pump(time_of(1024 + 512));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[audio-host] waveOutPrepareHeader failed code=11\n"), std::string::npos);
    EXPECT_NE(lines.find("[audio-host] waveOutWrite failed code=5\n"), std::string::npos);
    EXPECT_TRUE(log.played.empty());
    // The output position moves on after a successful write and not before; this is what makes the
    // retry send the same frames.
    EXPECT_EQ(host().output_frame, 0u);
    audio_host_pump(time_of(1024 + 512));
    ASSERT_EQ(log.played.size(), 1u);
    EXPECT_EQ(log.played[0][0], 1);
    // Index 1,022 is the left side of frame 511, the block's last, and the ramp is one ahead of
    // the frame number.
    EXPECT_EQ(log.played[0][1022], 512);
    audio_host_shutdown();
    const std::string wav = read_file(path);
    ASSERT_EQ(wav.size(), 44u + 2048) << "the block is captured once";
    EXPECT_EQ(wav.substr(44),
              std::string(reinterpret_cast<const char*>(log.played[0].data()), 2048));
}

TEST_F(Mixer, ShutdownClosesTheDeviceAndTheNextBufferStartsANewTimeline) {
    submit(constant(64, 1), {.time = 500'000});
    // 200 ms after the base, so blocks are queued in the device when the shutdown comes.
    audio_host_pump(700'000);
    testing::internal::CaptureStderr();
    audio_host_shutdown();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.closed);
    EXPECT_TRUE(log.queued.empty()) << "reset hands every block back";
    EXPECT_FALSE(host().opened);
    EXPECT_EQ(host().output_frame, 0u);
    submit(constant(64, 1), {.time = 900'000});
    EXPECT_EQ(log.opens, 2u);
    // The first buffer after a shutdown sets the base anew; its time is not measured from the old
    // base of 500,000.
    EXPECT_EQ(host().base_time, 900'000u);
}

} // namespace
} // namespace marlix::test
