// sceAtrac3plus ids, decoding of the matching host file, loops, and the end of a sound.
#include "hle/atrac/atrac_source.h"
#include "hle/io/io_state.h"
#include "tests/atrac/atrac_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace marlix::test {
namespace {

using namespace atrac_nid;

// The "[atrac]" lines are read once per process: on for the whole program.
const bool diag_on = [] {
    ::setenv("MARLIX_ATRAC_DIAG", "1", 1);
    // The initialiser of a namespace-scope constant runs ahead of the test bodies, so the variable
    // is set before a handler can read it.
    return true;
}();

struct Played {
    u64 samples = 0;
    bool finished = false;
};

// Decodes until finish or `limit` calls.
Played play_to_end(AtracFixture& a, u32 id, u32 limit) {
    // `limit` ends the run of a sound that loops for ever; `finished` then stays false. The checks
    // are EXPECT because gtest's ASSERT macros need a function that returns void. No PCM is asked
    // for, just the counts.
    Played p;
    for (u32 i = 0; i < limit && !p.finished; ++i) {
        const auto d = a.decode(id, false);
        EXPECT_EQ(d.result, 0u);
        p.samples += d.samples;
        p.finished = d.finish != 0;
    }
    return p;
}

TEST(AtracIds, SixSlotsThenNoFreeIdAndAReleasedIdIsReused) {
    AtracFixture a;
    const StandIn s = a.add_stand_in("IDS.AT3", 3000);
    // Ids are handed out from the lowest free slot, 0 to 5. The six opens share one guest buffer
    // and write the same header to it.
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(a.open(s.header), i);
    EXPECT_EQ(a.open(s.header), atrac_error_no_free_id);
    EXPECT_EQ(a.call(release, {3}), 0u);
    EXPECT_EQ(a.call(release, {3}), atrac_error_bad_id) << "a free slot";
    EXPECT_EQ(a.call(release, {6}), atrac_error_bad_id);
    // Slot 3 is the one free slot, so getting 3 back shows that a release makes it usable again;
    // its source must be found anew as well.
    EXPECT_EQ(a.open(s.header), 3u);
    EXPECT_EQ(atrac_slots()[3].source, s.path);
}

TEST(AtracIds, SetHalfwayBufferRefusesBadArguments) {
    AtracFixture a;
    const StandIn s = a.add_stand_in("ARGS.AT3", 3001);
    copy_in(a.fx.rt(), a.buffer, s.header.data(), s.header.size());
    const u32 n = static_cast<u32>(s.header.size());
    // The arguments are address, bytes already read and buffer size: n bytes cannot have been read
    // into a buffer of n - 1.
    EXPECT_EQ(a.call(set_halfway, {a.buffer, n, n - 1}), atrac_error_too_much);
    // 11 bytes is one less than the 12 of "RIFF", size and "WAVE".
    EXPECT_EQ(a.call(set_halfway, {a.buffer, 11, 100}), atrac_error_bad_data);
    EXPECT_EQ(a.call(set_halfway, {0x10, n, n}), atrac_error_bad_data) << "outside guest memory";
    // This wipes the "RIFF" id in the guest buffer, so it has to follow the checks that need the
    // header intact.
    store32(a.fx.rt(), a.buffer, 0);
    EXPECT_EQ(a.call(set_halfway, {a.buffer, n, n}), atrac_error_bad_data) << "not RIFF";
}

TEST(AtracDecode, DeliversTheFileSamplesAndEndsWithAShortFrame) {
    AtracFixture a;
    // 5,096 frames: two full decodes of 2,048 and a last one of 1,000.
    const StandIn s = a.add_stand_in("SHORT.AT3", 2 * 2048 + 1000);
    const u32 id = a.open(s.header);
    ASSERT_EQ(id, 0u);
    for (u32 frame = 0; frame < 2; ++frame) {
        const auto d = a.decode(id);
        ASSERT_EQ(d.result, 0u);
        EXPECT_EQ(d.samples, 2048u);
        EXPECT_EQ(d.finish, 0u);
        const auto got = a.out_samples(2048);
        // `pcm` is interleaved stereo, so one decode of 2,048 frames spans 4,096 values.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), s.pcm.begin() + frame * 4096)) << frame;
    }
    const auto last = a.decode(id);
    EXPECT_EQ(last.samples, 1000u);
    // The finish flag comes with the last samples and not one call later. A further decode is no
    // error: it gives 0 samples and the flag again.
    EXPECT_EQ(last.finish, 1u);
    const auto got = a.out_samples(1000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.pcm.begin() + 2 * 4096));
    const auto after = a.decode(id);
    EXPECT_EQ(after.result, 0u);
    EXPECT_EQ(after.samples, 0u);
    EXPECT_EQ(after.finish, 1u);
}

// A real ATRAC3plus file goes through the codec: silent frames give zero samples, 2,048 each.
TEST(AtracDecode, DecodesARealAtrac3plusFile) {
    AtracFixture a;
    const auto file = media::build_silent_at3(3);
    a.add_disc_file("SILENT.AT3", file);
    // The guest holds just the first 300 bytes; the remainder has to come from the registered file
    // that matches them.
    const u32 id = a.open({file.begin(), file.begin() + 300});
    ASSERT_EQ(id, 0u);
    for (u32 frame = 0; frame < 3; ++frame) {
        // One word is one stereo frame. Filling the output with 0x5555 first means that the zeros
        // found below must have been written by the decode.
        for (u32 i = 0; i < 2048; ++i) store32(a.fx.rt(), a.out + 4 * i, 0x55555555);
        const auto d = a.decode(id);
        ASSERT_EQ(d.result, 0u);
        EXPECT_EQ(d.samples, 2048u) << frame;
        EXPECT_EQ(d.finish, frame == 2 ? 1u : 0u) << frame;
        const auto got = a.out_samples(2048);
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](i16 v) { return v == 0; })) << frame;
    }
}

TEST(AtracDecode, WithoutOutputStillAdvances) {
    AtracFixture a;
    const StandIn s = a.add_stand_in("NOOUT.AT3", 3 * 2048);
    const u32 id = a.open(s.header);
    EXPECT_EQ(a.decode(id, false).samples, 2048u);
    // The call without an output buffer moved the position by a whole frame, so the next one
    // delivers from frame 2,048, which is value 4,096 of `pcm`.
    EXPECT_EQ(atrac_slots()[id].position, 2048u);
    ASSERT_EQ(a.decode(id).samples, 2048u);
    const auto got = a.out_samples(2048);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.pcm.begin() + 4096));
}

TEST(AtracDecode, LoopCountsRepeatFromTheLoopStart) {
    struct Case {
        const char* name;
        i32 loop_start, loop_count;
        // ~0u marks the endless case; the other values are multiplied into the expected total
        // below.
        u32 passes_from_loop; // after the first pass; -1 for ever
    };
    const Case cases[] = {
        {"no loop", -1, 0, 0},
        {"no smpl loop ignores the count", -1, 3, 0},
        {"two loops play three passes", 2048, 2, 2},
        {"for ever", 2048, -1, ~0u},
    };
    // Incremented before use, so the cases get 8,193 to 8,196 frames, each ending in a short
    // frame.
    u32 frames = 4 * 2048;
    for (const Case& c : cases) {
        AtracFixture a;
        // Each case its own length: the source cache outlives the fixture's files.
        const StandIn s = a.add_stand_in("LOOP.AT3", ++frames, c.loop_start);
        const u32 id = a.open(s.header);
        ASSERT_LT(id, 6u) << c.name;
        EXPECT_EQ(a.call(set_loop, {id, static_cast<u32>(c.loop_count)}), 0u);
        // The capture spans just the playback, so the text searched below is what the decodes
        // printed.
        testing::internal::CaptureStderr();
        const Played p = play_to_end(a, id, 64);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.passes_from_loop == ~0u) {
            EXPECT_FALSE(p.finished) << c.name;
            // 64 calls of at most 2,048 samples can give up to 131,072, well above the threshold
            // of 81,960 for this case's 8,196 frames.
            EXPECT_GT(p.samples, 10u * frames) << c.name;
        } else {
            EXPECT_TRUE(p.finished) << c.name;
            // For the case with two loops: 8,195 + 2 x (8,195 - 2,048) = 20,489. The later passes
            // start at the loop start and so leave out the first 2,048 frames.
            EXPECT_EQ(p.samples, frames + u64{c.passes_from_loop} * (frames - 2048)) << c.name;
        }
        // The text must match the handler's message letter for letter, file name included. It is
        // expected just where a loop count was set on a sound without a loop region.
        const bool line = err.find("[atrac] fim de stream sem regiao de loop: LOOP.AT3 "
                                   "(loop_num=3 ignorado)") != std::string::npos;
        EXPECT_EQ(line, c.loop_start < 0 && c.loop_count == 3) << c.name;
    }
}

TEST(AtracDecode, ASoundWithoutItsFileAnswersNoSource) {
    AtracFixture a;
    media::At3Layout l;
    l.file_size = 123457;
    // Opening succeeds although no file of this size is registered: the missing source shows up at
    // the first decode, and the sound's internal error can be queried after it.
    const u32 id = a.open(media::build_at3_header(l));
    ASSERT_EQ(id, 0u);
    EXPECT_TRUE(atrac_slots()[id].source.empty());
    EXPECT_EQ(a.decode(id).result, atrac_error_no_source);
    EXPECT_EQ(a.call(internal_error, {id, a.words}), 0u);
    EXPECT_EQ(a.word(0), atrac_error_bad_data);
    EXPECT_EQ(a.call(internal_error, {id, 0}), 0u) << "a zero pointer is skipped";
    EXPECT_EQ(a.call(internal_error, {id, 0x10}), atrac_error_bad_address);
}

TEST(AtracDecode, RefusesOutputsOutsideGuestMemory) {
    AtracFixture a;
    const StandIn s = a.add_stand_in("BADOUT.AT3", 3 * 2048 + 5);
    const u32 id = a.open(s.header);
    // A bad sample buffer and a bad count pointer are both refused before decoding, so the
    // position checked below is still 0 and the caller can try again.
    EXPECT_EQ(a.call(decode, {id, 0x10, a.words, 0, 0}), atrac_error_bad_address);
    EXPECT_EQ(a.call(decode, {id, a.out, 0x10, 0, 0}), atrac_error_bad_address);
    EXPECT_EQ(atrac_slots()[id].position, 0u) << "nothing decoded";
    EXPECT_EQ(a.call(decode, {7, a.out, 0, 0, 0}), atrac_error_bad_id);
}

TEST(AtracReset, APositionPastTheTotalClampsAndRunsTheLoopHandling) {
    AtracFixture a;
    const StandIn s = a.add_stand_in("RESET.AT3", 3 * 2048 + 6, 2048);
    const u32 id = a.open(s.header);
    // The sound has 6,150 frames, and a request for 1,000,000 is clamped to that total instead of
    // being refused.
    ASSERT_EQ(a.call(reset_position, {id, 1'000'000, 0}), 0u);
    EXPECT_EQ(atrac_slots()[id].position, s.frames());
    // No loops left: the sound has ended.
    EXPECT_EQ(a.decode(id).finish, 1u);
    // With one, the next decode starts the loop pass.
    EXPECT_EQ(a.call(set_loop, {id, 1}), 0u);
    const auto d = a.decode(id);
    EXPECT_EQ(d.samples, 2048u);
    EXPECT_EQ(d.finish, 0u);
    const auto got = a.out_samples(2048);
    // Frame 2,048 is value 2 * 2048 of the interleaved samples.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.pcm.begin() + 2 * 2048));
    EXPECT_EQ(atrac_slots()[id].loop_count, 0);

    // A reset inside the file seeks there.
    ASSERT_EQ(a.call(reset_position, {id, 2048, 100}), 0u);
    ASSERT_EQ(a.decode(id).samples, 2048u);
    const auto again = a.out_samples(2048);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), s.pcm.begin() + 2 * 2048));
}

TEST(AtracSource, SameSizeCandidatesAreToldApartByTheirFirstBytes) {
    AtracFixture a;
    media::At3Layout l;
    // Both files have this size and the same header, so they differ just in the fill bytes behind
    // it.
    l.file_size = 4000;
    l.total_samples = 2048;
    const auto header = media::build_at3_header(l);
    auto file_with = [&](u8 fill) {
        std::vector<u8> bytes = header;
        bytes.resize(l.file_size, fill);
        return bytes;
    };
    const auto first = a.add_disc_file("A.AT3", file_with(1));
    const auto second = a.add_disc_file("B.AA3", file_with(2));
    a.add_disc_file("C.BIN", file_with(2)); // the same bytes, not a sound file
    // What the guest would hold after its first read: the header and some fill. `info` is parsed
    // once below and serves the three lookups, since their headers are equal.
    auto guest_start = [&](u8 fill) {
        std::vector<u8> bytes = file_with(fill);
        bytes.resize(300);
        return bytes;
    };
    const auto guest = guest_start(2);
    At3Info info;
    ASSERT_TRUE(parse_at3_riff(guest, info));
    EXPECT_EQ(find_atrac_source(guest, info), second);
    const auto other = guest_start(1);
    EXPECT_EQ(find_atrac_source(other, info), first);
    // The size matches two sound files, but no candidate starts with these bytes, so a size match
    // alone is not enough.
    const auto none = guest_start(3);
    EXPECT_TRUE(find_atrac_source(none, info).empty());
}

TEST(AtracSource, TheFirstOfEqualFilesWinsAndTheAnswerIsCached) {
    AtracFixture a;
    media::At3Layout l;
    l.file_size = 4100;
    auto bytes = media::build_at3_header(l);
    bytes.resize(l.file_size, 7);
    a.add_disc_file("X.OMA", bytes);
    a.add_disc_file("Y.at3", bytes);
    // Which of the two files comes first depends on the map's order. The test reads the winner
    // from the map by its size instead of assuming a name.
    std::filesystem::path first_in_map;
    for (const auto& [key, file] : io_state().disc_files)
        if (file.size == l.file_size) {
            first_in_map = file.host_path;
            break;
        }
    At3Info info;
    ASSERT_TRUE(parse_at3_riff(bytes, info));
    EXPECT_EQ(find_atrac_source(bytes, info), first_in_map);
    // The map no longer holds the winner, but the cache still answers it.
    io_state().disc_files.erase(first_in_map.string());
    EXPECT_EQ(find_atrac_source(bytes, info), first_in_map);
}

} // namespace
} // namespace marlix::test
