// The native segment tests validated against translated guest routines that compute the same
// way (tests/guest/programs/segment_routines.S), registered at the game's addresses: the
// validation runs the translation on a copy for every call and throws at the first difference.
#include "profile/fast_paths/fast_paths.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/vfpu.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace marlix {
namespace segment_routines {
void register_generated_code(Runtime& rt);
}
namespace {

constexpr u32 segment = 0x09000000, shape = 0x09000040, hit = 0x09000080, nearest = 0x090000C0;
constexpr u32 return_address = 0x08801230;
constexpr float inf = std::numeric_limits<float>::infinity();

// Addresses of the routines in the test program, filled in by SetUp. They live at file scope
// because the two registered functions below receive just the runtime and the context and cannot
// reach the fixture.
u32 sphere_routine = 0, box_routine = 0;

void translated_sphere(Runtime& rt, AllegrexContext& ctx) {
    call_guest_function(rt, sphere_routine, ctx);
}
void translated_box(Runtime& rt, AllegrexContext& ctx) {
    call_guest_function(rt, box_routine, ctx);
}

// Loads the guest program and puts its two routines where the validation looks for the game's own.
// The seed is fixed, so a failing input comes back on the next run.
struct Routines : ::testing::Test {
    test::GuestRunner runner{GUEST_segment_routines_ELF, segment_routines::register_generated_code};
    std::mt19937 random{20261219};

    void SetUp() override {
        sphere_routine = runner.symbol("segment_sphere");
        box_routine = runner.symbol("segment_box");
        register_function(rt(), ombrel::segment_sphere_pc, &translated_sphere, "reference");
        register_function(rt(), ombrel::segment_box_pc, &translated_box, "reference");
    }
    // The fast path settings outlive a fixture, so each test's validation counts are put back to
    // the defaults here.
    void TearDown() override { ombrel::reset_fast_paths({}); }
    Runtime& rt() { return runner.runtime(); }
    AllegrexContext& ctx() { return runner.context(); }

    float uniform(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    }
    void put(u32 at, float value) { store32(rt(), at, float_bits(value)); }
    void call_setup(u32 a0, u32 a1) {
        ctx().gpr[reg_a0] = a0;
        ctx().gpr[reg_a1] = a1;
        ctx().gpr[reg_a2] = hit;
        ctx().gpr[reg_a3] = nearest;
        ctx().gpr[reg_ra] = return_address;
    }
};

// One call's input: p holds the start point and then the end point, and t0 is the value stored at
// nearest before the call.
struct SphereInput {
    float p[6], centre[3], radius, t0;
};

// Random segments and spheres of which many touch, and the edge cases: starting inside, ending
// short, a zero-length segment, an infinite radius, radius 0 through the centre.
TEST_F(Routines, SphereMatchesItsTranslation) {
    // In the last row the segment runs from x = 0 to 10 and meets the sphere at x = 4, which is
    // 4/10 of the way and so right on the starting nearest value of 0.4. The third and fourth rows
    // have no length, which leaves no direction to divide by.
    std::vector<SphereInput> inputs = {
        {{5, 0, 0, 10, 0, 0}, {5, 0, 0}, 1, inf},      {{0, 0, 0, 2, 0, 0}, {5, 0, 0}, 1, inf},
        {{4.5f, 0, 0, 4.5f, 0, 0}, {5, 0, 0}, 1, inf}, {{0, 0, 0, 0, 0, 0}, {5, 0, 0}, inf, inf},
        {{0, 0, 0, 2, 0, 0}, {1, 0, 0}, 0, 1},         {{0, 0, 0, 10, 0, 0}, {5, 0, 0}, 1, 0.4f}};
    const float t0s[] = {inf, 1.0f, 0.5f};
    for (int i = 0; i < 2000; ++i) {
        SphereInput in{};
        for (float& v : in.p) v = uniform(-4, 4);
        for (float& v : in.centre) v = uniform(-2, 2);
        in.radius = uniform(0, 3);
        in.t0 = t0s[i % 3];
        inputs.push_back(in);
    }
    // The validation count has to equal the number of calls, 6 fixed and 2000 random, because the
    // test looks for the message about 2006 matches. Set it after the list is complete.
    ombrel::reset_fast_paths({false, static_cast<u32>(inputs.size()), 0});
    int hits = 0;
    testing::internal::CaptureStderr();
    for (const SphereInput& in : inputs) {
        for (u32 k = 0; k < 3; ++k) {
            put(segment + 4 * k, in.p[k]);
            put(segment + 16 + 4 * k, in.p[3 + k]);
            put(shape + 4 * k, in.centre[k]);
        }
        put(shape + 12, in.radius);
        store8(rt(), shape + 16, 0x12);
        store8(rt(), shape + 17, 0x34);
        // The hit record and the nearest value are set again for each call, so nothing carries
        // over from the one before.
        zero(rt(), hit, 32);
        put(nearest, in.t0);
        call_setup(segment, shape);
        ombrel::fast_path_088B1554(rt(), ctx());
        hits += ctx().gpr[reg_v0] == 1;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[fast-validate] 0x088B1554 matched 2006 consecutive real calls"),
              std::string::npos)
        << err;
    // Two routines that gave the same answer to everything would match as well; the bounds demand
    // a real mix of hits and misses.
    EXPECT_GT(hits, 200);
    EXPECT_LT(hits, 1800);
}

// Random segments and boxes, stale vector registers and condition bits, and now and then a
// prefix left pending for the first operation.
TEST_F(Routines, BoxMatchesItsTranslation) {
    const u32 s_prefixes[] = {0xE4, 0xE4, 0xE7, 0x1E4, 0x10E4};
    const u32 d_prefixes[] = {0, 0, 0x200, 0x1, 0x3};
    constexpr u32 calls = 2000;
    ombrel::reset_fast_paths({false, 0, calls});
    int overlaps = 0;
    testing::internal::CaptureStderr();
    for (u32 i = 0; i < calls; ++i) {
        for (u32 k = 0; k < 8; ++k) put(segment + 4 * k, uniform(-4, 4));
        for (u32 k = 0; k < 4; ++k) {
            // The smaller value goes to the first corner and the larger to the second, 16 bytes
            // on, so a box is never inside out: 2 and -1 are stored as -1 and 2.
            const float a = uniform(-3, 3), b = uniform(-3, 3);
            put(shape + 4 * k, a < b ? a : b);
            put(shape + 16 + 4 * k, a < b ? b : a);
        }
        // Random leftovers in the registers and condition bits expose a fast path that counts on
        // cleared ones, since the translation starts from the same state.
        for (float& v : ctx().vfpr) v = uniform(-8, 8);
        ctx().vfpu_ctrl[vfpu_ctrl_cc] = static_cast<u32>(random());
        // The three indices count like digits in base 5, so 125 calls go through every combination
        // of table positions and 2000 calls do so 16 times. They are set again for each call, as
        // the one before may have used them up.
        ctx().vfpu_ctrl[vfpu_ctrl_s] = s_prefixes[i % 5];
        ctx().vfpu_ctrl[vfpu_ctrl_t] = s_prefixes[(i / 5) % 5];
        ctx().vfpu_ctrl[vfpu_ctrl_d] = d_prefixes[(i / 25) % 5];
        call_setup(segment, shape);
        ombrel::fast_path_088B1780(rt(), ctx());
        overlaps += ctx().gpr[reg_v0] == 1;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[fast-validate] 0x088B1780 matched 2000 consecutive real calls"),
              std::string::npos)
        << err;
    EXPECT_GT(overlaps, 100);
    EXPECT_LT(overlaps, 1900);
}

} // namespace
} // namespace marlix
