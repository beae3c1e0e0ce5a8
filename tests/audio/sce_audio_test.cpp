// The sceAudio handlers through the import bridge and the real scheduler.
#include "hle/audio/audio_channels.h"
#include "host/frame_limiter.h"
#include "runtime/memory.h"
#include "tests/audio/fake_wave_out.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>

namespace marlix::test {
namespace {

// Drives the guest audio calls by number and checks three things: the value returned to the guest,
// the channel table from audio_channels() and the mixer behind audio_host(). Table, mixer and
// virtual_time_us are shared globals, so tests set the clock by hand and the fixture detaches its
// fake device when it ends. Indexes 0 to 7 are the ordinary channels, and index 8 is the one that
// the output2 and src calls share. One test builds a guest thread from steps and lets the
// scheduler run it, so that blocking outputs can park their caller.
constexpr const char* audio = "sceAudio";
namespace nid {
constexpr u32 reserve = 0x5EC81C55;
constexpr u32 release = 0x6FC46853;
constexpr u32 rest = 0xB011922F;
constexpr u32 set_count = 0xCB2E439E;
constexpr u32 set_format = 0x95FD0C2D;
constexpr u32 set_volume = 0xB7E1D8E7;
constexpr u32 output_panned = 0xE2D56B2D;
constexpr u32 output_panned_blocking = 0x13F592BC;
constexpr u32 output_blocking = 0x136CAF51;
constexpr u32 output2_reserve = 0x01562BA3;
constexpr u32 src_reserve = 0x38553111;
constexpr u32 src_release = 0x5C37C0AE;
constexpr u32 output2_blocking = 0x2D53F36E;
constexpr u32 src_blocking = 0xE0727056;
} // namespace nid

class SceAudio : public ::testing::Test {
  protected:
    SceAudio() { use_fake_device(log); }
    // The body runs before log and fx are destroyed, so the host shuts down while the fake device
    // can still write to log. Putting the host's own wave-out back keeps later tests from opening
    // a device tied to a dead log.
    ~SceAudio() override {
        audio_host_shutdown();
        use_host_wave_out(audio_host());
    }
    u32 call(u32 n, std::initializer_list<u32> args) { return fx.call(audio, n, args); }
    FakeDeviceLog log;
    KernelFixture fx;
};

TEST_F(SceAudio, RefusalsGiveTheirErrorCodes) {
    const u32 buffer = fx.guest_buffer(0x100);
    struct Case {
        const char* what;
        u32 nid;
        std::initializer_list<u32> args;
        u32 expected;
    };
    // The table relies on this state: channel 2 is reserved with 64 stereo frames, while channels
    // 1 and 8 stay free. No row may reserve anything, or the "free" rows after it would fail.
    ASSERT_EQ(call(nid::reserve, {2, 64, 0}), 2u);
    // Channel 2 needs 64 * 4 = 256 bytes, so a buffer at 0x0BFFFF80 would end at 0x0C000080, past
    // the end of RAM at 0x0C000000. The "output2 volume" row runs while channel 8 is free and
    // still expects the volume error, so volume is checked before reservation. "rest free" is the
    // one row that expects 0 instead of an error code.
    const Case cases[] = {
        {"channel 8", nid::reserve, {8, 64, 0}, 0x80260003},
        {"count 0", nid::reserve, {1, 0, 0}, 0x80260006},
        {"count 63", nid::reserve, {1, 63, 0}, 0x80260006},
        {"count 0xFFC1", nid::reserve, {1, 0xFFC1, 0}, 0x80260006},
        {"count 0x10000", nid::reserve, {1, 0x10000, 0}, 0x80260006},
        {"format 0x20", nid::reserve, {1, 64, 0x20}, 0x80260007},
        {"taken", nid::reserve, {2, 64, 0}, 0x80268002},
        {"release 8", nid::release, {8}, 0x80260003},
        {"release free", nid::release, {1}, 0x80260001},
        {"rest 8", nid::rest, {8}, 0x80260003},
        {"rest free", nid::rest, {1}, 0},
        {"count on free", nid::set_count, {1, 64}, 0x80260001},
        {"bad count", nid::set_count, {2, 100}, 0x80260006},
        {"format on free", nid::set_format, {1, 0}, 0x80260008},
        {"bad format", nid::set_format, {2, 1}, 0x80260007},
        {"volume on free", nid::set_volume, {1, 0, 0}, 0x80260008},
        {"volume 0x10000", nid::set_volume, {2, 0x10000, 0}, 0x8026000B},
        {"output 9", nid::output_panned, {9, 0, 0, buffer}, 0x80260003},
        {"output free", nid::output_panned, {1, 0, 0, buffer}, 0x80260001},
        {"output volume", nid::output_panned, {2, 0, 0x10000, buffer}, 0x8026000B},
        {"output outside", nid::output_panned, {2, 0, 0, 0x0C000000}, 0x800200D3},
        {"output past RAM", nid::output_panned, {2, 0, 0, 0x0BFFFF80}, 0x800200D3},
        {"output2 on free", nid::output2_blocking, {0x8000, buffer}, 0x80260008},
        {"output2 volume", nid::src_blocking, {0x100000, buffer}, 0x8026000B},
        {"output2 count 16", nid::output2_reserve, {16}, 0x80000104},
        {"output2 count 4112", nid::src_reserve, {4112, 0, 2}, 0x80000104},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.nid, c.args), c.expected) << c.what;
    // These are the smallest and largest counts accepted; 63 and 0xFFC1 were refused above. The
    // larger one comes last, and the next check reads it back.
    for (u32 count : {64u, 0xFFC0u}) EXPECT_EQ(call(nid::set_count, {2, count}), 0u) << count;
    EXPECT_EQ(audio_channels()[2].sample_count, 0xFFC0u);
    // Without bit 31 the count is 0x11 = 17, just above the 16 refused in the table.
    EXPECT_EQ(call(nid::output2_reserve, {0x80000011}), 0u) << "bit 31 is ignored";
    EXPECT_EQ(audio_channels()[8].sample_count, 17u);
    // The output2 call already holds channel 8, so a reservation through the src call finds it
    // taken.
    EXPECT_EQ(call(nid::src_reserve, {64, 0, 2}), 0x80268002u);
}

TEST_F(SceAudio, AutomaticReservationTakesSevenDownToOneAndNeverZero) {
    // 0xFFFFFFFF is -1 to the guest and asks for any free channel. The loop stops when the
    // unsigned counter reaches 0, so it cannot wrap.
    for (u32 expected = 7; expected >= 1; --expected)
        EXPECT_EQ(call(nid::reserve, {0xFFFFFFFF, 64, 0}), expected);
    EXPECT_EQ(call(nid::reserve, {0xFFFFFFFF, 64, 0}), 0x80260005u) << "channel 0 is still free";
    EXPECT_EQ(call(nid::reserve, {0, 64, 0}), 0u);
    EXPECT_EQ(call(nid::release, {4}), 0u);
    // Channel 4 is now the only free one in the automatic range. The new format 0x10 differs from
    // the 0 it had before, so a leftover value would show.
    EXPECT_EQ(call(nid::reserve, {0xFFFFFFFF, 64, 0x10}), 4u);
    EXPECT_EQ(audio_channels()[4].format, 0x10u);
}

// Blocking outputs of 1,024 frames issued at one time start back to back and park the caller
// until its buffer is at most 30 ms away.
TEST_F(SceAudio, BlockingOutputsRunBackToBackOnTheVirtualClock) {
    // 1,024 stereo frames of 16-bit samples take 4,096 bytes.
    const u32 buffer = fx.guest_buffer(4096);
    const u32 out = fx.stub(audio, nid::output_blocking);
    const u32 reserve = fx.stub(audio, nid::reserve);
    // The full qualification is needed because plain nid finds this file's own namespace first,
    // which has no exit_delete_thread.
    const u32 exit = fx.stub(threadman, marlix::test::nid::exit_delete_thread);
    std::vector<u64> resumed;
    std::vector<u32> results;
    bool issued = false;
    // Used for three steps of the thread. Each step first records how the output before it ended,
    // then issues the next one. On the first run gpr[reg_v0] still holds the result of the reserve
    // call, so issued skips the recording. The captures are references, which lets the copies of
    // this lambda share one flag and one pair of lists.
    auto output = [&](Runtime&, AllegrexContext& ctx) {
        if (issued) {
            resumed.push_back(virtual_time_us);
            results.push_back(ctx.gpr[reg_v0]);
        }
        issued = true;
        import_call(ctx, out, {0, 0x8000, buffer});
    };
    fx.body(KernelFixture::main_entry, {[&](Runtime&, AllegrexContext& ctx) {
                                            import_call(ctx, reserve, {0, 1024, 0});
                                        },
                                        output, output, output,
                                        [&](Runtime&, AllegrexContext& ctx) {
                                            resumed.push_back(virtual_time_us);
                                            results.push_back(ctx.gpr[reg_v0]);
                                            import_call(ctx, exit, {0});
                                        }});
    const u64 t = virtual_time_us;
    // The start_us values expected below are absolute times, so they hold only if the clock starts
    // at 0.
    ASSERT_EQ(t, 0u);
    testing::internal::CaptureStderr();
    fx.run();
    const std::string lines = testing::internal::GetCapturedStderr();
    // Each start comes from the total frames queued, not from adding rounded lengths: 2048 *
    // 1,000,000 / 44,100 gives 46,439, while twice 23,219 would give 46,438. The waits equal the
    // starts because all three outputs are issued at time 0.
    for (const char* start :
         {"start_us=0 wait_us=0", "start_us=23219 wait_us=23219", "start_us=46439 wait_us=46439"})
        EXPECT_NE(lines.find(start), std::string::npos) << start << "\n" << lines;
    ASSERT_EQ(resumed.size(), 3u) << fx.rt().stop_reason;
    EXPECT_EQ(results, (std::vector<u32>{1024, 1024, 1024}));
    EXPECT_EQ(resumed[0] - t, 0u);
    EXPECT_EQ(resumed[1] - t, 0u);
    // The third buffer starts at 46,439, and 46,439 - 30,000 = 16,439. The second starts at
    // 23,219, already within 30 ms, so its caller was not parked.
    EXPECT_EQ(resumed[2] - t, 16'439u);
    const AudioChannel& c = audio_channels()[0];
    EXPECT_EQ(c.timeline_base, t);
    EXPECT_EQ(c.busy_until, t + u64{3 * 1024} * 1'000'000 / 44'100);
    EXPECT_EQ(audio_host().channels[0].cursor, 3u * 1024) << "the starts were T, +23219, +46439";
}

TEST_F(SceAudio, NonBlockingOutputWaitsForTheChannelToDrain) {
    const u32 buffer = fx.guest_buffer(4096);
    ASSERT_EQ(call(nid::reserve, {3, 1024, 0}), 3u);
    virtual_time_us = 1'000'000;
    // The right volume differs from the 0x8000 used in the later calls, so the refused call below
    // would be caught if it stored its volumes.
    EXPECT_EQ(call(nid::output_panned, {3, 0x8000, 0x4000, buffer}), 1024u);
    const u64 busy_until = audio_channels()[3].busy_until;
    // 1024 * 1,000,000 / 44,100 = 23,219.9, rounded down.
    EXPECT_EQ(busy_until, 1'000'000u + 23'219);
    EXPECT_EQ(call(nid::rest, {3}), 1024u);
    virtual_time_us = busy_until - 1000;
    EXPECT_EQ(call(nid::rest, {3}), 45u) << "44.1 frames still to play, counted up";
    EXPECT_EQ(call(nid::output_panned, {3, 0x8000, 0x8000, buffer}), 0x80260002u);
    EXPECT_EQ(audio_channels()[3].right_volume, 0x4000u) << "a refusal changes nothing";
    virtual_time_us = busy_until;
    // The end time itself already counts as drained, so the same call now succeeds.
    EXPECT_EQ(call(nid::output_panned, {3, 0x8000, 0x8000, buffer}), 1024u);

    // After running dry the next buffer starts now, a gap of silence.
    virtual_time_us = busy_until + 500'000;
    EXPECT_EQ(call(nid::output_panned, {3, 0x8000, 0x8000, buffer}), 1024u);
    EXPECT_EQ(audio_channels()[3].timeline_base, busy_until + 500'000);
    // The count starts again with the new base; carried on, it would be 3,072.
    EXPECT_EQ(audio_channels()[3].frames_queued, 1024u);
}

TEST_F(SceAudio, NullBufferAdvancesTheTimelineWithoutTheMixer) {
    ASSERT_EQ(call(nid::reserve, {1, 512, 0x10}), 1u);
    EXPECT_EQ(call(nid::output_panned, {1, 0x8000, 0x8000, 0}), 512u);
    EXPECT_EQ(audio_channels()[1].frames_queued, 512u);
    // The device is opened by the first output that has samples, not by a reservation or a null
    // buffer.
    EXPECT_EQ(log.opens, 0u);

    const u32 buffer = fx.guest_buffer(1024);
    // Each sample holds its own index, so a value in the ring tells which frame it came from.
    for (u32 i = 0; i < 512; ++i) store16(fx.rt(), buffer + 2 * i, static_cast<u16>(i));
    // 512 frames last 11,609.9 us, so this step is just enough for the non-blocking call to be
    // accepted.
    virtual_time_us += 11'610;
    EXPECT_EQ(call(nid::output_panned, {1, 0x8000, 0x8000, buffer}), 512u);
    EXPECT_EQ(log.opens, 1u);
    EXPECT_EQ(audio_host().channels[1].cursor, 512u) << "mono: 512 values for 512 frames";
    // The ring holds left and right in turn, so this is the right side of frame 300. Volume 0x8000
    // leaves a sample unchanged.
    EXPECT_EQ(audio_host().ring[2 * 300 + 1], 300) << "both sides";
}

TEST_F(SceAudio, SourceChannelVolumesRatesAndRelease) {
    const u32 buffer = fx.guest_buffer(4 * 1024);
    // A frequency of 0 selects 44,100 Hz.
    ASSERT_EQ(call(nid::src_reserve, {1024, 0, 1}), 0u);
    EXPECT_EQ(audio_channels()[8].frequency, 44'100u);
    EXPECT_EQ(audio_channels()[8].channel_count, 1u);
    // The channel must be released before it can be reserved again with another rate.
    EXPECT_EQ(call(nid::src_release, {}), 0u);
    ASSERT_EQ(call(nid::src_reserve, {1024, 22'050, 2}), 0u);
    EXPECT_EQ(audio_channels()[8].frequency, 22'050u);
    for (u32 i = 0; i < 2048; ++i) store16(fx.rt(), buffer + 2 * i, 1000);
    EXPECT_EQ(call(nid::src_blocking, {0xFFFFF, buffer}), 1024u) << "volumes up to 0xFFFFF";
    EXPECT_EQ(audio_channels()[8].busy_until, virtual_time_us + 1024u * 1'000'000 / 22'050);
    EXPECT_EQ(audio_host().channels[8].cursor, 2047u) << "22,050 Hz doubles the frames";
    // 1000 * 0xFFFFF >> 15 is 31,999, which still fits a 16-bit sample. An input of 1,024 or more
    // would come too close to the limit or pass it, and the gain could not be read off.
    EXPECT_EQ(audio_host().ring[0], 1000 * 0xFFFFF >> 15) << "a gain far above two";

    EXPECT_EQ(call(nid::src_release, {}), 0u);
    EXPECT_FALSE(audio_channels()[8].reserved);
    // Releasing also clears the mixer's side of the channel, so a later reservation does not
    // continue the old timeline.
    EXPECT_FALSE(audio_host().channels[8].timeline_initialised);
    EXPECT_EQ(call(nid::output2_blocking, {0x8000, buffer}), 0x80260008u);
}

TEST_F(SceAudio, FrameLimiterSkipMovesOnlyStartedTimelines) {
    ASSERT_EQ(call(nid::reserve, {0, 64, 0}), 0u);
    ASSERT_EQ(call(nid::reserve, {1, 64, 0}), 1u);
    virtual_time_us = 5000;
    // A null buffer is enough to start channel 0's timeline, at 5,000. Channel 1 is reserved but
    // has played nothing, so its base must stay 0.
    EXPECT_EQ(call(nid::output_panned, {0, 0, 0, 0}), 64u);
    shift_started_channel_timelines(66'732);
    EXPECT_EQ(audio_channels()[0].timeline_base, 5000u + 66'732);
    EXPECT_EQ(audio_channels()[1].timeline_base, 0u);
}

TEST_F(SceAudio, FrameLimiterReadsTheOutputAndMovesTheChannels) {
    const AudioPacingSource& source = audio_pacing_source();
    // Compares function addresses: this checks that the limiter is wired to these two functions,
    // not what they do.
    EXPECT_EQ(source.output_frames, audio_host_output_frame);
    EXPECT_EQ(source.shift_started_channels, shift_started_channel_timelines);
}

TEST_F(SceAudio, InstallingTheProfileClosesTheOutputAndFreesEveryChannel) {
    const u32 buffer = fx.guest_buffer(256);
    ASSERT_EQ(call(nid::reserve, {5, 64, 0}), 5u);
    // 48,000 differs from the default rate, so the loop below shows that the reset restores
    // 44,100.
    ASSERT_EQ(call(nid::src_reserve, {64, 48'000, 2}), 0u);
    ASSERT_EQ(call(nid::output_panned, {5, 0x8000, 0x8000, buffer}), 64u);
    ASSERT_TRUE(audio_host().opened);
    fx.reset();
    EXPECT_TRUE(log.closed);
    EXPECT_FALSE(audio_host().opened);
    for (const AudioChannel& c : audio_channels()) {
        EXPECT_FALSE(c.reserved);
        EXPECT_EQ(c.frequency, 44'100u);
        EXPECT_FALSE(c.timeline_started);
    }
    // Succeeds only if the reset really freed channel 5; otherwise the answer would be the "taken"
    // error.
    EXPECT_EQ(call(nid::reserve, {5, 64, 0}), 5u);
}

} // namespace
} // namespace marlix::test
