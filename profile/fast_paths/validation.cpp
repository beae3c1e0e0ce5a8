/*
 * Sends two guest routines to native code and can check that code against the recompiled reference
 * while the game runs. Each routine has its own Validation record: while the matched count is
 * below the limit, a call runs both versions and throws if they differ, and after that the native
 * body runs alone. The records are globals without a lock, filled from the environment on the
 * first call or beforehand by reset_fast_paths.
 */
#include "profile/fast_paths/fast_paths.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace ombrel {

using namespace marlix;

namespace {

constexpr u32 validation_return = 0xFFFFFFFF;

// One entry function's switches and how many calls have matched so far.
struct Validation {
    // Set by the first read_switches or by reset_fast_paths; once true, the environment is not
    // consulted again.
    bool read = false;
    bool off = false;
    u32 limit = 0;
    u32 matched = 0;
};

Validation sphere_validation;
Validation box_validation;

void read_switches(Validation& v, const char* off_name, const char* count_name) {
    if (v.read) return;
    v.read = true;
    v.off = off_name != nullptr && parse_fast_path_off(std::getenv(off_name));
    v.limit = parse_validation_count(std::getenv(count_name));
}

// Counts a matching call and says so once the last validated call has matched.
void count_match(Validation& v, u32 pc) {
    // Equality gives a single message: with a limit of 3 the third match prints it, and later
    // calls take the native path without coming here.
    if (++v.matched == v.limit)
        std::fprintf(stderr, "[fast-validate] %s matched %u consecutive real calls\n",
                     hex32(pc).c_str(), v.matched);
}

std::string missing_reference(u32 pc) {
    return "Missing AOT reference for OMBREL native fast path " + hex32(pc);
}

// The sphere test's guest-visible outputs besides the registers.
struct SphereOutputs {
    u8 hit[32];
    u32 nearest;

    bool operator==(const SphereOutputs& other) const {
        // Compares raw bits, so a float stored as -0.0 differs from one stored as 0.0.
        return std::memcmp(hit, other.hit, sizeof hit) == 0 && nearest == other.nearest;
    }
};

SphereOutputs read_sphere_outputs(Runtime& rt, const AllegrexContext& ctx) {
    SphereOutputs out{};
    copy_out(rt, ctx.gpr[reg_a2], out.hit, sizeof out.hit);
    out.nearest = load32(rt, ctx.gpr[reg_a3]);
    return out;
}

void write_sphere_outputs(Runtime& rt, const AllegrexContext& ctx, const SphereOutputs& out) {
    copy_in(rt, ctx.gpr[reg_a2], out.hit, sizeof out.hit);
    store32(rt, ctx.gpr[reg_a3], out.nearest);
}

bool same_sphere_registers(const AllegrexContext& a, const AllegrexContext& b) {
    return a.pc == b.pc && a.gpr[reg_v0] == b.gpr[reg_v0] && a.gpr[reg_sp] == b.gpr[reg_sp] &&
           a.gpr[reg_ra] == b.gpr[reg_ra];
}

// Runs the reference on a copy of the context with the outputs as they were, then the native
// body on the live context, and compares what the two left.
void validate_sphere_call(Runtime& rt, AllegrexContext& ctx) {
    const AllegrexContext saved = ctx;
    const SphereOutputs before = read_sphere_outputs(rt, saved);

    AllegrexContext reference = saved;
    // The reference should come back by jumping to ra, so a marker there shows whether it did: any
    // other pc afterwards means it left some other way.
    reference.gpr[reg_ra] = validation_return;
    reference.pc = segment_sphere_pc;
    const RecompiledFunction function = lookup_function(rt, segment_sphere_pc);
    if (function == nullptr) throw Error(missing_reference(segment_sphere_pc));
    function(rt, reference);
    reference.gpr[0] = 0;
    if (reference.pc != validation_return)
        throw Error("OMBREL native reference 0x088B1554 escaped validation return sentinel");
    // Puts back what an ordinary return leaves, with pc at the caller's ra, so that
    // same_sphere_registers can compare this context with the native one.
    reference.gpr[reg_ra] = saved.gpr[reg_ra];
    reference.pc = saved.gpr[reg_ra];
    // The addresses come from saved, since the routine may have changed a2 and a3. The reference
    // results must be read before the old bytes go back, or they would be lost, and the old bytes
    // must go back so that the native body starts from the same outputs.
    const SphereOutputs reference_out = read_sphere_outputs(rt, saved);
    write_sphere_outputs(rt, saved, before);

    ctx = saved;
    native_segment_sphere_test(rt, ctx);
    ctx.gpr[0] = 0;
    const SphereOutputs native_out = read_sphere_outputs(rt, saved);
    if (!(native_out == reference_out) || !same_sphere_registers(reference, ctx))
        throw Error("OMBREL native fast path 0x088B1554 diverged at validation call " +
                    std::to_string(sphere_validation.matched) + " reference_v0=" +
                    hex32(reference.gpr[reg_v0]) + " fast_v0=" + hex32(ctx.gpr[reg_v0]) +
                    " reference_dist=" + hex32(reference_out.nearest) +
                    " fast_dist=" + hex32(native_out.nearest));
    count_match(sphere_validation, segment_sphere_pc);
}

void validate_box_call(Runtime& rt, AllegrexContext& ctx) {
    // The reference runs on a copy, so ctx still holds the original arguments for the native body.
    // The comparison below covers the whole context byte for byte, so a difference in a scratch
    // register counts as a divergence too.
    AllegrexContext reference = ctx;
    if (!call_guest_function(rt, segment_box_pc, reference))
        throw Error(missing_reference(segment_box_pc));
    native_fast_path_088B1780(rt, ctx);
    ctx.gpr[0] = 0;
    if (std::memcmp(&reference, &ctx, sizeof ctx) != 0)
        throw Error("OMBREL native fast path 0x088B1780 diverged at validation call " +
                    std::to_string(box_validation.matched) +
                    " reference_pc=" + hex32(reference.pc) + " fast_pc=" + hex32(ctx.pc) +
                    " reference_v0=" + hex32(reference.gpr[reg_v0]) +
                    " fast_v0=" + hex32(ctx.gpr[reg_v0]));
    count_match(box_validation, segment_box_pc);
}

} // namespace

bool parse_fast_path_off(const char* value) {
    // Only an unset variable, an empty string and exactly "0" leave the fast path on; "00" and
    // "false" turn it off.
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

u32 parse_validation_count(const char* value) {
    if (value == nullptr) return 0;
    const std::optional<u64> number = parse_unsigned_auto(value);
    if (!number) return 0;
    // Clamps instead of truncating: 4294967296 cut to 32 bits would become 0 and turn validation
    // off.
    constexpr u64 most = std::numeric_limits<u32>::max();
    return static_cast<u32>(*number < most ? *number : most);
}

void reset_fast_paths(const FastPathSwitches& switches) {
    // Marking the record as read makes these switches win over the environment, and a matched
    // count of 0 starts validation afresh.
    sphere_validation = {true, switches.sphere_off, switches.sphere_validate, 0};
    box_validation = {true, false, switches.box_validate, 0};
}

void install_native_fast_paths(Runtime& rt) {
    rt.native_fast_paths[segment_sphere_pc] = &fast_path_088B1554;
    rt.native_fast_paths[segment_box_pc] = &fast_path_088B1780;
}

void fast_path_088B1554(Runtime& rt, AllegrexContext& ctx) {
    read_switches(sphere_validation, "MARLIX_NO_FAST_088B1554", "MARLIX_VALIDATE_FAST_088B1554");
    // Tested before the count, so with both switches set the reference runs alone and nothing is
    // validated.
    if (sphere_validation.off) {
        if (!call_guest_function(rt, segment_sphere_pc, ctx))
            throw Error(missing_reference(segment_sphere_pc));
        return;
    }
    if (sphere_validation.matched < sphere_validation.limit)
        validate_sphere_call(rt, ctx);
    else
        native_segment_sphere_test(rt, ctx);
}

// Guest memory is neither saved nor restored around the box test's validation: the routine
// only reads it.
void fast_path_088B1780(Runtime& rt, AllegrexContext& ctx) {
    // The null name leaves the off flag false, so the box test has no switch back to the
    // reference.
    read_switches(box_validation, nullptr, "MARLIX_VALIDATE_FAST_088B1780");
    if (box_validation.matched < box_validation.limit)
        validate_box_call(rt, ctx);
    else
        native_fast_path_088B1780(rt, ctx);
}

} // namespace ombrel
