// The native segment tests against hand-derived results, and their validation against fake
// references registered at the routines' addresses.
#include "hle/profile/install_profile.h"
#include "profile/fast_paths/fast_paths.h"
#include "runtime/dispatch/guest_faults.h"
#include "runtime/registry.h"
#include "runtime/vfpu.h"
#include "tests/profile/guest_call.h"
#include "tests/support/child_process.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace marlix {
namespace {

using test::HookCall;

constexpr float inf = std::numeric_limits<float>::infinity();
// Marker for memory the routine must leave alone. It differs from every word the hit test expects,
// so a stray write and a skipped write both show.
constexpr u32 untouched_word = 0xEEEEEEEE;

struct Vec {
    float x, y, z;
};

// A segment, a sphere, a hit record filled with a marker and the nearest distance so far.
struct SphereCall {
    HookCall h;
    u32 segment, sphere, hit, nearest;

    // Lays out guest memory as the routine reads it: p0 at segment + 0 and p1 at + 16, the centre
    // at sphere + 0, the radius at + 12 and two bytes at + 16 and + 17. The four addresses then go
    // into a0 to a3.
    SphereCall(Vec p0, Vec p1, Vec centre, float radius, float t0) {
        segment = h.scratch(32);
        sphere = h.scratch(32);
        hit = h.scratch(32);
        nearest = h.scratch(4);
        put(segment, p0);
        put(segment + 16, p1);
        put(sphere, centre);
        store32(h.rt(), sphere + 12, float_bits(radius));
        // Two distinct bytes let a hit show both that they are copied and in which order: they
        // come back as the top half of the record's last word, 0xCDAB0000.
        store8(h.rt(), sphere + 16, 0xAB);
        store8(h.rt(), sphere + 17, 0xCD);
        for (u32 i = 0; i < 32; i += 4) store32(h.rt(), hit + i, untouched_word);
        store32(h.rt(), nearest, float_bits(t0));
        AllegrexContext& c = h.ctx();
        c.gpr[reg_a0] = segment;
        c.gpr[reg_a1] = sphere;
        c.gpr[reg_a2] = hit;
        c.gpr[reg_a3] = nearest;
        // Neither 0 nor 1, so a run that forgets to set v0 fails in the hit and the miss tests
        // alike.
        c.gpr[reg_v0] = 0x5555;
    }
    void put(u32 at, Vec v) {
        store32(h.rt(), at, float_bits(v.x));
        store32(h.rt(), at + 4, float_bits(v.y));
        store32(h.rt(), at + 8, float_bits(v.z));
    }
    u32 word(u32 at) { return load32(h.rt(), at); }
    // Calls the native body directly, so these tests depend on neither the off switch nor the
    // validation count that fast_path_088B1554 applies.
    void run() { ombrel::native_segment_sphere_test(h.rt(), h.ctx()); }
};

u32 bits(float f) {
    return float_bits(f);
}

// Each miss: v0 = 0, pc = ra and nothing written. The values follow from A = dot(E, D),
// W = dot(D, D), Q = dot(E, E), I = A*A - (Q - r*r)*W and t = (A - sqrt(I)) / W.
TEST(SegmentSphere, Misses) {
    // One row of the miss table; what is printed with each failed check, since the rows share the
    // same assertions.
    struct Case {
        const char* what;
        Vec p0, p1, centre;
        float radius, t0;
    };
    // D is p1 - p0 and E is centre - p0. For "ends short" D = (2, 0, 0) and E = (5, 0, 0), so A =
    // 10, W = 4, Q = 25, I = 100 - 24 * 4 = 4 and t = (10 - 2) / 4 = 2, past the segment's end at
    // t = 1.
    const Case cases[] = {
        // A = 0, W = 25, I = 25: t = -0.2.
        {"starts inside", {5, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf},
        // A = 10, W = 4, I = 4: t = 2.
        {"ends short", {0, 0, 0}, {2, 0, 0}, {5, 0, 0}, 1, inf},
        // The hit of SegmentSphere.HitAndItsRecord, t = 0.4, needs a nearer distance than 0.4.
        {"t equal to t0", {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, 0.4f},
        // W = 0 and A = 0: t = 0 / 0.
        {"zero length", {4.5f, 0, 0}, {4.5f, 0, 0}, {5, 0, 0}, 1, inf},
        // r*r = inf, (Q - inf) * 0 is the quiet NaN, so I and t are NaN.
        {"infinite radius, zero length", {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, inf, inf},
        // The line passes at distance 3 from the centre: I = -800.
        {"passes by", {0, 3, 0}, {10, 3, 0}, {5, 0, 0}, 1, inf},
    };
    for (const Case& k : cases) {
        // Each row gets a fresh call, so the marker words and the nearest distance are not carried
        // over from the row before.
        SphereCall s(k.p0, k.p1, k.centre, k.radius, k.t0);
        s.run();
        EXPECT_EQ(s.h.ctx().gpr[reg_v0], 0u) << k.what;
        EXPECT_EQ(s.h.ctx().pc, HookCall::return_address) << k.what;
        for (u32 i = 0; i < 32; i += 4) EXPECT_EQ(s.word(s.hit + i), untouched_word) << k.what;
        // Compares bit patterns, so infinity and 0.4f must both come back exactly as they were
        // stored.
        EXPECT_EQ(s.word(s.nearest), bits(k.t0)) << k.what;
    }
}

// A = 50, W = 100, Q = 25, I = 100: t = 0.4 (0x3ECCCCCD); X = 0.4 * 10 = 4.0 exactly in single
// precision; N = (-1, 0, 0).
TEST(SegmentSphere, HitAndItsRecord) {
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    s.run();
    EXPECT_EQ(s.h.ctx().gpr[reg_v0], 1u);
    EXPECT_EQ(s.h.ctx().pc, HookCall::return_address);
    // Words 0 to 2 are the hit point (0x40800000 is 4.0), word 3 is not written, words 4 to 6 are
    // the normal (4 - 5) / 1 = -1 on x, and word 7 holds the sphere's two bytes above a zero low
    // half.
    const u32 expected[8] = {0x40800000, 0, 0, untouched_word, bits(-1.0f), 0, 0, 0xCDAB0000};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(s.word(s.hit + 4 * i), expected[i]) << i;
    EXPECT_EQ(s.word(s.nearest), 0x3ECCCCCDu);
}

// Radius 0 and the segment through the centre: t = 0.5, the hit point is the centre, L = 0, and
// the normal is (1, Ny, Nz) rather than a division by zero.
TEST(SegmentSphere, RadiusZeroThroughTheCentre) {
    // D = (2, 0, 0) and E = (1, 0, 0) give A = 2, W = 4, Q = 1 and I = 4 - 1 * 4 = 0, so t = 2 / 4
    // = 0.5. The distance so far is 1.0, which leaves 0.5 as the nearer one.
    SphereCall s({0, 0, 0}, {2, 0, 0}, {1, 0, 0}, 0, 1.0f);
    s.run();
    EXPECT_EQ(s.h.ctx().gpr[reg_v0], 1u);
    EXPECT_EQ(s.word(s.hit), bits(1.0f));
    EXPECT_EQ(s.word(s.hit + 16), bits(1.0f));
    EXPECT_EQ(s.word(s.hit + 20), 0u);
    EXPECT_EQ(s.word(s.hit + 24), 0u);
    EXPECT_EQ(s.word(s.nearest), bits(0.5f));
}

// Vector-unit register file entries: matrix m column c is vfpr[16m + 4c ..].
constexpr u32 column(u32 m, u32 c) {
    // For example column(3, 2) = 48 + 8 = 56, so C320 occupies entries 56 to 59.
    return 16 * m + 4 * c;
}

struct BoxCall {
    HookCall h;
    static constexpr u32 pattern = 0x7F812345; // a NaN, so a stale lane would show

    // Puts the segment's two ends and the box's two corners into memory as four-word rows, then
    // brings the vector unit into a known state, so that each register the routine writes can be
    // told from one it leaves.
    BoxCall(Vec p0, Vec p1, Vec low, Vec high) {
        const u32 segment = h.scratch(32), box = h.scratch(32);
        // The first eight words are the segment and the last eight the box. The 7 and 9 in the
        // fourth words are no coordinates; they show whether a load takes the whole row.
        const float words[16] = {p0.x,  p0.y,  p0.z,  7, p1.x,   p1.y,   p1.z,   9,
                                 low.x, low.y, low.z, 0, high.x, high.y, high.z, 0};
        for (u32 i = 0; i < 8; ++i) {
            store32(h.rt(), segment + 4 * i, float_bits(words[i]));
            store32(h.rt(), box + 4 * i, float_bits(words[8 + i]));
        }
        AllegrexContext& c = h.ctx();
        // Fills the whole register file, so a column the routine never reaches still reads as the
        // pattern afterwards.
        for (float& v : c.vfpr) v = bits_float(pattern);
        // Neutral source prefixes and a zero destination prefix mean no pending change to the
        // first vector instruction; a test that wants one sets it after construction.
        c.vfpu_ctrl[vfpu_ctrl_s] = vfpu_neutral_prefix;
        c.vfpu_ctrl[vfpu_ctrl_t] = vfpu_neutral_prefix;
        c.vfpu_ctrl[vfpu_ctrl_d] = 0;
        // Bit 3 and the high half are set beforehand because the compare must replace its own bits
        // and keep these.
        c.vfpu_ctrl[vfpu_ctrl_cc] = 0xABCD0008;
        c.gpr[reg_a0] = segment;
        c.gpr[reg_a1] = box;
    }
    void run() { ombrel::native_fast_path_088B1780(h.rt(), h.ctx()); }
    u32 lane(u32 entry) { return float_bits(h.ctx().vfpr[entry]); }
    // Checks three lanes only; the fourth is left to the caller, because it may hold a loaded w or
    // the old pattern.
    void expect_column(u32 entry, Vec v, const char* name) {
        EXPECT_EQ(lane(entry), bits(v.x)) << name;
        EXPECT_EQ(lane(entry + 1), bits(v.y)) << name;
        EXPECT_EQ(lane(entry + 2), bits(v.z)) << name;
    }
};

// Box [0,1]^3, segment from x = 2 to 3: the box lies wholly below the segment on x, so cc gets
// lane 0 and "any" (bit 3 and the high bits kept) and the separating-axis step never runs.
TEST(SegmentBox, SegmentOnOneSideLeavesTheAxisRegisters) {
    BoxCall b({2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1});
    b.run();
    const AllegrexContext& c = b.h.ctx();
    EXPECT_EQ(c.gpr[reg_v0], 0u);
    // 0x08 was there before, lane 0 adds 0x01 and "any" adds 0x10, which makes 0x19 in the low
    // byte.
    EXPECT_EQ(c.vfpu_ctrl[vfpu_ctrl_cc], 0xABCD0019u);
    // The routine leaves cc in a0, so the segment address is lost. A second run on the same
    // context needs a0 set again.
    EXPECT_EQ(c.gpr[reg_a0], 0xABCD0019u);
    EXPECT_EQ(c.pc, HookCall::return_address);
    b.expect_column(column(0, 2), {2, 0.5f, 0.5f}, "C020");
    b.expect_column(column(0, 3), {3, 0.5f, 0.5f}, "C030");
    // Equals end minus start: 3 - 2 = 1 here, and 2 - (-1) = 3 in the test below.
    b.expect_column(column(3, 0), {1, 0, 0}, "C300");
    b.expect_column(column(3, 3), {1, 1, 1}, "C330");
    b.expect_column(column(7, 0), {0, 0, 0}, "C700");
    EXPECT_EQ(b.lane(column(0, 0) + 3), bits(7.0f)); // the loads copy all four words
    // These columns are filled in the test below, where no early exit happens. Finding the pattern
    // in them here proves that the routine stopped before that step.
    for (const u32 untouched :
         {column(2, 0), column(2, 1), column(3, 2), column(4, 0), column(4, 1)})
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(b.lane(untouched + i), BoxCall::pattern) << untouched;
}

// Box [0,1]^3, segment from x = -1 to 2 through it: no bounding-box separation; C200 = (1,1,1),
// C300 = (3,0,0), C210 = 0, so C400 = (0, 3, 3) and C410 = 0 and no axis separates.
TEST(SegmentBox, SegmentThroughTheBoxTakesThePendingPrefixesOnce) {
    BoxCall b({-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1});
    // A reference, not a copy: the prefixes set through it are seen by run(), and the results are
    // read back through it.
    AllegrexContext& c = b.h.ctx();
    // In two-bit selectors from the low end 0xE7 reads 3, 1, 2, 3, so lanes 1 to 3 keep their own
    // source and lane 0 alone is redirected.
    c.vfpu_ctrl[vfpu_ctrl_s] = 0xE7;  // lane 0 reads w of a triple: 0
    // The write mask starts at bit 8, one bit a lane, so 0x200 (bit 9) stands for lane 1.
    c.vfpu_ctrl[vfpu_ctrl_d] = 0x200; // lane 1 not written
    b.run();
    EXPECT_EQ(c.gpr[reg_v0], 1u);
    EXPECT_EQ(c.vfpu_ctrl[vfpu_ctrl_cc], 0xABCD0008u);
    EXPECT_EQ(c.gpr[reg_a0], 0xABCD0008u);
    // Lane 0 would be -1 without the prefix, lane 1 keeps the fill pattern because its write is
    // masked, and lane 2 is loaded normally.
    EXPECT_EQ(b.lane(column(0, 2)), 0u);
    EXPECT_EQ(b.lane(column(0, 2) + 1), BoxCall::pattern);
    EXPECT_EQ(b.lane(column(0, 2) + 2), bits(0.5f));
    // A prefix applies to one instruction. Were it still pending here, lane 0 would be 0 and lane
    // 1 would hold the pattern.
    b.expect_column(column(0, 3), {2, 0.5f, 0.5f}, "C030 (prefixes spent)");
    b.expect_column(column(3, 2), {1, 1, 1}, "C320");
    b.expect_column(column(2, 0), {1, 1, 1}, "C200");
    b.expect_column(column(3, 0), {3, 0, 0}, "C300");
    b.expect_column(column(2, 1), {0, 0, 0}, "C210");
    // With extents (1, 1, 1) and direction (3, 0, 0) the three sums are 1*0 + 1*0 = 0, 1*0 + 1*3 =
    // 3 and 1*0 + 1*3 = 3. The zeros in C410 exceed none of them, so v0 is 1.
    b.expect_column(column(4, 0), {0, 3, 3}, "C400");
    b.expect_column(column(4, 1), {0, 0, 0}, "C410");
    // The pending prefixes must be back to neutral on return, or the guest's next vector
    // instruction would take them again.
    EXPECT_EQ(c.vfpu_ctrl[vfpu_ctrl_s], vfpu_neutral_prefix);
    EXPECT_EQ(c.vfpu_ctrl[vfpu_ctrl_t], vfpu_neutral_prefix);
    EXPECT_EQ(c.vfpu_ctrl[vfpu_ctrl_d], 0u);
}

TEST(FastPathSwitches, ValidationCountsAndTheOffSwitch) {
    // The base follows the prefix, so "0x10" is 16 and "010" is octal 8. Trailing letters, a sign,
    // a leading blank, an empty text or an unset variable give 0, and a number too large for 32
    // bits ends at the highest count.
    const std::pair<const char*, u32> counts[] = {{"3", 3},  {"0x10", 16}, {"010", 8},
                                                  {"3x", 0}, {"", 0},      {nullptr, 0},
                                                  {"-1", 0}, {" 3", 0},    {"99999999999", ~0u}};
    for (const auto& [text, count] : counts)
        EXPECT_EQ(ombrel::parse_validation_count(text), count) << (text ? text : "(unset)");
    // The text counts, not its numeric value: exactly "0", an empty text and an unset variable
    // leave the fast path on, while "00" turns it off.
    const std::pair<const char*, bool> offs[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}};
    for (const auto& [text, off] : offs)
        EXPECT_EQ(ombrel::parse_fast_path_off(text), off) << (text ? text : "(unset)");
}

// Fake references: the native body itself, optionally spoilt after a number of calls.
int reference_calls = 0;
// Index, from zero, of the first reference call whose result is spoilt. The default is far beyond
// the calls a test makes, so the fakes match unless a test lowers it.
int diverge_from = 1 << 30;

void matching_sphere_reference(Runtime& rt, AllegrexContext& ctx) {
    ombrel::native_segment_sphere_test(rt, ctx);
    // The post-increment compares the index before counting: with diverge_from = 1 the first call
    // stays intact and the second writes 0.5 over the nearest distance, while v0 still agrees.
    if (reference_calls++ >= diverge_from) store32(rt, ctx.gpr[reg_a3], float_bits(0.5f));
}

void escaping_reference(Runtime&, AllegrexContext& ctx) {
    // Ends at an address that is not the one in ra, as a routine would that never returned to its
    // caller.
    ctx.pc = 0x08801000;
}

void matching_box_reference(Runtime& rt, AllegrexContext& ctx) {
    ombrel::native_fast_path_088B1780(rt, ctx);
    // Flips the result between 0 and 1 and leaves the rest of the native outcome as it is, so v0
    // alone can cause the mismatch.
    if (reference_calls++ >= diverge_from) ctx.gpr[reg_v0] ^= 1;
}

// The two counters and the fast-path settings are global to the process, so each test starts the
// counters afresh and puts the settings back to their defaults on leaving, even after a failure.
struct FastPathFixture : ::testing::Test {
    void SetUp() override {
        reference_calls = 0;
        diverge_from = 1 << 30;
    }
    void TearDown() override { ombrel::reset_fast_paths({}); }
};

// Turns a thrown Error into its text so that a test can compare the whole message. Another
// exception type passes through and fails the test, and a run that throws nothing gives "(no
// error)", which matches no expected text.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

using SphereValidation = FastPathFixture;

TEST_F(SphereValidation, ValidatesTheFirstCallsThenRunsNativeAlone) {
    // The fields are the off switch, the validation count for the sphere routine and the one for
    // the box routine.
    ombrel::reset_fast_paths({false, 3, 0});
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    register_function(s.h.rt(), ombrel::segment_sphere_pc, &matching_sphere_reference, "fake");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        // A hit stores 0.4 here, and t = 0.4 is not nearer than 0.4. Without the reset the second
        // call would be a miss with v0 = 0.
        store32(s.h.rt(), s.nearest, float_bits(inf));
        ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx());
        EXPECT_EQ(s.h.ctx().gpr[reg_v0], 1u);
        // The reference runs with a sentinel as its return address, so the caller's own ra has to
        // be intact afterwards.
        EXPECT_EQ(s.h.ctx().gpr[reg_ra], HookCall::return_address);
        EXPECT_EQ(s.h.ctx().pc, HookCall::return_address);
        EXPECT_EQ(s.word(s.nearest), 0x3ECCCCCDu);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Three of the five calls run the reference. The exact text below also shows that the line is
    // printed once and that calls 4 and 5 print nothing.
    EXPECT_EQ(reference_calls, 3);
    EXPECT_EQ(err, "[fast-validate] 0x088B1554 matched 3 consecutive real calls\n");
}

TEST_F(SphereValidation, ErrorTexts) {
    ombrel::reset_fast_paths({false, 3, 0});
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    // Nothing is registered at the routine's address yet. With validation due, that is an error
    // and no silent pass.
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx()); }),
              "Missing AOT reference for OMBREL native fast path 0x088B1554");

    register_function(s.h.rt(), ombrel::segment_sphere_pc, &escaping_reference, "fake");
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx()); }),
              "OMBREL native reference 0x088B1554 escaped validation return sentinel");

    register_function(s.h.rt(), ombrel::segment_sphere_pc, &matching_sphere_reference, "fake");
    // Neither failed attempt above advanced a counter: the escaping fake does not count, and the
    // message below numbers the diverging call 1, with the matched one before it as 0.
    diverge_from = 1;
    ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx());
    // Puts infinity back so that both sides hit again. With v0 equal, the message is due to the
    // distance alone, 0.5 (0x3F000000) against 0.4.
    store32(s.h.rt(), s.nearest, float_bits(inf));
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx()); }),
              "OMBREL native fast path 0x088B1554 diverged at validation call 1 "
              "reference_v0=0x00000001 fast_v0=0x00000001 reference_dist=0x3F000000 "
              "fast_dist=0x3ECCCCCD");
}

// Leaves traces the native body cannot: v0 is 0x77 instead of 0 or 1, and guest memory stays
// unwritten.
void marking_reference(Runtime&, AllegrexContext& ctx) {
    ++reference_calls;
    ctx.gpr[reg_v0] = 0x77;
    ctx.pc = ctx.gpr[reg_ra];
}

TEST_F(SphereValidation, OffSwitchRunsTheReferenceOnTheLiveContext) {
    // The off switch is set together with a count of 3; the single reference call below shows that
    // the switch wins over validation.
    ombrel::reset_fast_paths({true, 3, 0});
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    // Switched off, the fast path has only the reference to run, so a missing one is an error; the
    // native body does not step in.
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx()); }),
              "Missing AOT reference for OMBREL native fast path 0x088B1554");
    register_function(s.h.rt(), ombrel::segment_sphere_pc, &marking_reference, "fake");
    ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx());
    EXPECT_EQ(reference_calls, 1);
    EXPECT_EQ(s.h.ctx().gpr[reg_v0], 0x77u);
    EXPECT_EQ(s.h.ctx().pc, HookCall::return_address);
    // The native body would have stored 0.4 here, so infinity shows that it never ran on this
    // memory.
    EXPECT_EQ(s.word(s.nearest), bits(inf));
}

using BoxValidation = FastPathFixture;

TEST_F(BoxValidation, ValidatesThenDivergesWithItsText) {
    ombrel::reset_fast_paths({false, 0, 2});
    BoxCall b({-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1780(b.h.rt(), b.h.ctx()); }),
              "Missing AOT reference for OMBREL native fast path 0x088B1780");
    register_function(b.h.rt(), ombrel::segment_box_pc, &matching_box_reference, "fake");
    diverge_from = 1;
    // Saved because a0 returns holding cc: a second call on the used context would read its
    // segment from a wrong address.
    const AllegrexContext start = b.h.ctx();
    ombrel::fast_path_088B1780(b.h.rt(), b.h.ctx());
    EXPECT_EQ(b.h.ctx().gpr[reg_v0], 1u);
    b.h.ctx() = start;
    // The native v0 is 1 and the spoilt reference gives 1 ^ 1 = 0; the two pc values agree, so v0
    // is what differs.
    EXPECT_EQ(error_text([&] { ombrel::fast_path_088B1780(b.h.rt(), b.h.ctx()); }),
              "OMBREL native fast path 0x088B1780 diverged at validation call 1 "
              "reference_pc=0x08801230 fast_pc=0x08801230 reference_v0=0x00000000 "
              "fast_v0=0x00000001");
}

TEST_F(BoxValidation, MatchedCountLine) {
    ombrel::reset_fast_paths({false, 0, 2});
    BoxCall b({2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1});
    register_function(b.h.rt(), ombrel::segment_box_pc, &matching_box_reference, "fake");
    const AllegrexContext start = b.h.ctx();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        // The whole context is restored, not a0 alone, so each of the four calls sees the same
        // registers.
        b.h.ctx() = start; // a0 comes back holding cc
        ombrel::fast_path_088B1780(b.h.rt(), b.h.ctx());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[fast-validate] 0x088B1780 matched 2 consecutive real calls\n");
    // Two calls are validated and the other two run the native body alone.
    EXPECT_EQ(reference_calls, 2);
}

// The predicted call reaches the fast path, and the translated routine stays what the
// dispatcher runs.
TEST_F(SphereValidation, PredictedCallsReachTheFastPaths) {
    // Default settings, without validation, so a nonzero reference count below would mean that the
    // predicted call took the translated routine.
    ombrel::reset_fast_paths({});
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    register_function(s.h.rt(), ombrel::segment_sphere_pc, &marking_reference, "fake");
    ombrel::install_native_fast_paths(s.h.rt());
    s.h.ctx().pc = ombrel::segment_sphere_pc;
    call_predicted(s.h.rt(), ombrel::segment_sphere_pc, s.h.ctx());
    EXPECT_EQ(reference_calls, 0);
    EXPECT_EQ(s.h.ctx().gpr[reg_v0], 1u);
    // The fast path is kept beside the function registry, not in it, so a lookup by address still
    // finds the registered routine.
    EXPECT_EQ(lookup_function(s.h.rt(), ombrel::segment_sphere_pc), &marking_reference);
}

TEST(FastPathInstall, OnlyWithTheGameProfile) {
    auto off = std::make_unique<Runtime>();
    // Without the third argument the profile installs no native fast path, which keeps them out of
    // other programs.
    ombrel::install_profile(*off, 0x08900000);
    EXPECT_TRUE(off->native_fast_paths.empty());
    auto on = std::make_unique<Runtime>();
    ombrel::install_profile(*on, 0x08900000, ombrel::GameProfile::on);
    EXPECT_EQ(on->native_fast_paths.size(), 2u);
    EXPECT_EQ(on->native_fast_paths.at(ombrel::segment_sphere_pc), &ombrel::fast_path_088B1554);
    EXPECT_EQ(on->native_fast_paths.at(ombrel::segment_box_pc), &ombrel::fast_path_088B1780);
}

// Runs only inside a child started with the switches in its environment.
TEST(FastPathChild, SphereCalls) {
    // In an ordinary run of the whole suite the variable is unset and the test skips itself; the
    // parent test below sets it.
    if (std::getenv("MARLIX_FAST_PATH_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    // No reset_fast_paths call here: it would replace the settings that this child is meant to
    // take from its environment.
    SphereCall s({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, inf);
    register_function(s.h.rt(), ombrel::segment_sphere_pc, &matching_sphere_reference, "fake");
    // One call more than the eight that are validated, so the count printed below also shows that
    // validation ends.
    for (int i = 0; i < 9; ++i) {
        store32(s.h.rt(), s.nearest, float_bits(inf));
        ombrel::fast_path_088B1554(s.h.rt(), s.h.ctx());
    }
    std::printf("reference calls %d v0 %u\n", reference_calls, s.h.ctx().gpr[reg_v0]);
}

TEST(FastPathSwitches, ReadFromTheEnvironmentOnce) {
    // A new process is needed because the switches are read once, and other tests in this one set
    // them by hand. "0" leaves the fast path on, and "010" is octal, so 8 calls are validated.
    const test::ChildResult r =
        test::run_child({{PROFILE_TESTS_BINARY, "--gtest_filter=FastPathChild.SphereCalls"},
                         {{"MARLIX_FAST_PATH_CHILD", "1"},
                          {"MARLIX_NO_FAST_088B1554", "0"},
                          {"MARLIX_VALIDATE_FAST_088B1554", "010"}},
                         {},
                         {}});
    // Both streams are printed on failure, since the child's own test messages are not otherwise
    // visible here.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("reference calls 8 v0 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[fast-validate] 0x088B1554 matched 8 consecutive real calls\n"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace marlix
