// Each translated instruction of vfpu_lanes.S against the runtime's register access, prefix and
// write-back routines and the shared operation routines, on random operands (with zeros,
// infinities, NaNs and denormals among them) and random prefix words.
#include "generated/vfpu_routines.h"
#include "tests/vfpu/programs/vfpu_program.h"

#include <cmath>
#include <functional>
#include <random>

namespace marlix::vfpu_lanes {
void register_generated_code(Runtime& runtime);
}

namespace marlix::test {
namespace {

constexpr u32 vs = 0x00, vt = 0x01, vd = 0x02;
constexpr u32 record_words = 16, result_words = 8;

using Reference = std::function<void(AllegrexContext&)>;

// The inline form restated with the runtime's pieces: read, prefix with the operand's size,
// compute lane by lane, write back through D.
Reference lanes(u32 size, std::function<float(float, float)> op, u32 dest = vd) {
    return [=](AllegrexContext& c) {
        float s[4] = {}, t[4] = {}, d[4] = {};
        vfpu_read_vector(c, s, vs, size);
        vfpu_read_vector(c, t, vt, size);
        vfpu_apply_source_prefix(c, s, size, 0);
        vfpu_apply_source_prefix(c, t, size, 1);
        for (u32 i = 0; i < size; ++i) d[i] = op(s[i], t[i]);
        vfpu_write_vector(c, d, dest, size);
    };
}

float flip(float x, u32 mask) {
    return bits_float(float_bits(x) ^ mask);
}
float keep(float x, u32 mask) {
    return bits_float(float_bits(x) & mask);
}

// Condition-code update of VCMP: lane bits, their OR in bit 4 and their AND in bit 5.
Reference compare(u32 size, std::function<bool(float, float)> cond) {
    return [=](AllegrexContext& c) {
        float s[4] = {}, t[4] = {};
        vfpu_read_vector(c, s, vs, size);
        vfpu_read_vector(c, t, vt, size);
        vfpu_apply_source_prefix(c, s, size, 0);
        vfpu_apply_source_prefix(c, t, size, 1);
        u32 bits = 0;
        for (u32 i = 0; i < size; ++i) bits |= static_cast<u32>(cond(s[i], t[i])) << i;
        const u32 all = (1u << size) - 1;
        u32& cc = c.vfpu_ctrl[vfpu_ctrl_cc];
        cc = (cc & ~(all | 0x30u)) | bits | (bits ? 0x10u : 0) | (bits == all ? 0x20u : 0);
        vfpu_reset_prefixes(c);
    };
}

// VSCL: the scalar through T with its swizzle cleared, lane by lane.
Reference scale(u32 size, u32 scalar) {
    return [=](AllegrexContext& c) {
        float s[4] = {}, d[4] = {};
        vfpu_read_vector(c, s, vs, size);
        vfpu_apply_source_prefix(c, s, size, 0);
        const float x[4] = {c.vfpr[vfpu_entry(scalar, 1, 0)]};
        const u32 broadcast = c.vfpu_ctrl[vfpu_ctrl_t] & ~0xFFu;
        for (u32 i = 0; i < size; ++i) d[i] = s[i] * vfpu_prefix_lane(broadcast, x, 1, i);
        vfpu_write_vector(c, d, vd, size);
    };
}

Reference conditional_move(u32 size, u32 bit, bool when_set) {
    return [=](AllegrexContext& c) {
        if (((c.vfpu_ctrl[vfpu_ctrl_cc] >> bit) & 1) != when_set) return vfpu_reset_prefixes(c);
        float s[4] = {};
        vfpu_read_vector(c, s, vs, size);
        vfpu_apply_source_prefix(c, s, size, 0);
        vfpu_write_vector(c, s, vd, size);
    };
}

// VIIM and VFIM: the immediate into the single, through D's lane 0.
Reference immediate(float value) {
    return [=](AllegrexContext& c) {
        const float d[4] = {value};
        vfpu_write_vector(c, d, vd, 1);
    };
}

// VTFM4.Q and VHTFM4.Q of matrix 0 (whose columns hold the operands) and vt: every lane is the
// runtime's dot product of a row of the matrix with the vector (w = 1.0 for the homogeneous
// form), without prefixes except the last, whose D fields come from D's lane 0.
Reference transform(bool homogeneous) {
    return [=](AllegrexContext& c) {
        constexpr u32 vector = 0x1C, scratch = 0x1D;
        AllegrexContext work = c;
        float v[4] = {};
        vfpu_read_vector(c, v, vt, homogeneous ? 3 : 4);
        if (homogeneous) v[3] = 1.0f;
        for (u32 i = 0; i < 4; ++i) work.vfpr[vfpu_entry(vector, 4, i)] = v[i];
        float d[4] = {};
        for (u32 j = 0; j < 4; ++j) {
            if (j < 3) vfpu_reset_prefixes(work);
            work.vfpu_ctrl[vfpu_ctrl_s] = j < 3 ? 0xE4 : c.vfpu_ctrl[vfpu_ctrl_s];
            work.vfpu_ctrl[vfpu_ctrl_t] = j < 3 ? 0xE4 : c.vfpu_ctrl[vfpu_ctrl_t];
            work.vfpu_ctrl[vfpu_ctrl_d] = 0;
            vfpu_dot(work, scratch, 0x20 | j, vector, 4);
            d[j] = work.vfpr[vfpu_entry(scratch, 1, 0)];
        }
        const u32 dp = c.vfpu_ctrl[vfpu_ctrl_d];
        c.vfpu_ctrl[vfpu_ctrl_d] = ((dp >> 8) & 1) << 11 | (dp & 3) << 6;
        vfpu_write_vector(c, d, vd, 4);
    };
}

// The instructions of vfpu_lanes.S, in program order.
std::vector<std::pair<const char*, Reference>> instruction_list() {
    const float q = vfpu_quarter_turn;
    using F = float;
    return {
        {"vadd.q", lanes(4, [](F s, F t) { return s + t; })},
        {"vsub.t", lanes(3, [](F s, F t) { return s - t; })},
        {"vmul.p", lanes(2, [](F s, F t) { return s * t; })},
        {"vdiv.s", lanes(1, [](F s, F t) { return s / t; })},
        {"vneg.q", lanes(4, [](F s, F) { return flip(s, 0x80000000u); })},
        {"vabs.t", lanes(3, [](F s, F) { return keep(s, 0x7FFFFFFFu); })},
        {"vmov.q wrapped", lanes(
                               4, [](F s, F) { return s; }, vd | 0x40)},
        {"vsat0.q", lanes(4, [](F s, F) { return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s); })},
        {"vsat1.q", lanes(4, [](F s, F) { return s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s); })},
        {"vrcp.q", lanes(4, [](F s, F) { return 1.0f / s; })},
        {"vrsq.p", lanes(2, [](F s, F) { return 1.0f / std::sqrt(s); })},
        {"vsin.q", lanes(4, [q](F s, F) { return std::sin(s * q); })},
        {"vcos.t", lanes(3, [q](F s, F) { return std::cos(s * q); })},
        {"vexp2.q", lanes(4, [](F s, F) { return std::exp2(s); })},
        {"vlog2.p", lanes(2, [](F s, F) { return std::log2(s); })},
        {"vasin.t", lanes(3, [](F s, F) { return std::asin(s) * bits_float(0x3F22F983u); })},
        {"vi2f.q 3", lanes(4, [](F s, F) { return float(i32(float_bits(s))) * 0.125f; })},
        {"vdot.q", [](AllegrexContext& c) { vfpu_dot(c, vd, vs, vt, 4); }},
        {"vdot.t", [](AllegrexContext& c) { vfpu_dot(c, vd, vs, vt, 3); }},
        {"vdot.p", [](AllegrexContext& c) { vfpu_dot(c, vd, vs, vt, 2); }},
        {"vmin.q", [](AllegrexContext& c) { vfpu_min_max(c, vd, vs, vt, 4, 0); }},
        {"vmax.t", [](AllegrexContext& c) { vfpu_min_max(c, vd, vs, vt, 3, 1); }},
        {"vscmp.q", [](AllegrexContext& c) { vfpu_compare(c, vd, vs, vt, 4, 5); }},
        {"vsge.p", [](AllegrexContext& c) { vfpu_compare(c, vd, vs, vt, 2, 6); }},
        {"vslt.t", [](AllegrexContext& c) { vfpu_compare(c, vd, vs, vt, 3, 7); }},
        {"vcrsp.t", [](AllegrexContext& c) { vfpu_cross_or_quaternion_product(c, vd, vs, vt, 3); }},
        {"vqmul.q", [](AllegrexContext& c) { vfpu_cross_or_quaternion_product(c, vd, vs, vt, 4); }},
        {"vhdp.q", [](AllegrexContext& c) { vfpu_homogeneous_dot(c, vd, vs, vt, 4); }},
        {"vavg.t", [](AllegrexContext& c) { vfpu_sum_or_average(c, vd, vs, 3, 1); }},
        {"vfad.q", [](AllegrexContext& c) { vfpu_sum_or_average(c, vd, vs, 4, 0); }},
        {"vocp.q", [](AllegrexContext& c) { vfpu_one_complement(c, vd, vs, 4); }},
        {"vf2h.q", [](AllegrexContext& c) { vfpu_float_to_half(c, vd, vs, 4); }},
        {"vh2f.p", [](AllegrexContext& c) { vfpu_half_to_float(c, vd, vs, 2); }},
        {"vuc2i.s", [](AllegrexContext& c) { vfpu_unpack_integers(c, vd, vs, 1, 0); }},
        {"vrot.q 6", [](AllegrexContext& c) { vfpu_rotate_vector(c, vd, vs, 4, 6); }},
        {"vcst.q pi/2", lanes(4, [](F, F) { return bits_float(0x3FC90FDBu); })},
        {"vscl.q", scale(4, vt)},
        {"vscl.t lane 2", scale(3, vt | 0x40)},
        {"vcmp.q ne", compare(4, [](F s, F t) { return !(s == t); })},
        {"vcmp.t lt", compare(3, [](F s, F t) { return s < t; })},
        {"vcmp.p ez", compare(2, [](F s, F) { return s == 0.0f; })},
        {"vcmp.s le", compare(1, [](F s, F t) { return s <= t; })},
        {"vcmovt.q 4", conditional_move(4, 4, true)},
        {"vcmovf.t 1", conditional_move(3, 1, false)},
        {"viim -5", immediate(-5.0f)},
        {"vfim -3.0", immediate(-3.0f)},
        {"vtfm4.q", transform(false)},
        {"vhtfm4.q", transform(true)},
    };
}

// Operands: ordinary values most of the time, edge values often enough to meet every rule.
u32 random_operand(std::mt19937& rng) {
    static constexpr u32 specials[] = {
        0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000, 0x7FC00000,
        0xFFC00000, 0x7FA00001, 0xFF812345, 0x00000001, 0x807FFFFF, 0x3F000000, 0x40400000,
        0x7F7FFFFF, 0x477FE000, 0x3EAAAAAB, 0x000000FF, 0x12345678,
    };
    std::uniform_int_distribution<u32> pick(0, 99);
    if (pick(rng) < 30) return specials[pick(rng) % std::size(specials)];
    return float_bits(std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng));
}

u32 random_prefix(std::mt19937& rng, u32 mask, u32 neutral) {
    return std::uniform_int_distribution<u32>(0, 3)(rng) == 0 ? neutral
                                                              : static_cast<u32>(rng()) & mask;
}

std::vector<u32> random_record(std::mt19937& rng) {
    std::vector<u32> record = {random_prefix(rng, 0x000FFFFF, 0xE4),
                               random_prefix(rng, 0x000FFFFF, 0xE4),
                               random_prefix(rng, 0x00000FFF, 0), static_cast<u32>(rng() & 0x3F)};
    for (u32 i = 0; i < 12; ++i) record.push_back(random_operand(rng));
    return record;
}

// What the guest program wrote for one instruction: column 2 and the control words.
std::vector<u32> expected_result(const std::vector<u32>& record, const Reference& reference) {
    AllegrexContext c{};
    for (u32 i = 0; i < 4; ++i) {
        c.vfpr[vfpu_entry(vs, 4, i)] = bits_float(record[4 + i]);
        c.vfpr[vfpu_entry(vt, 4, i)] = bits_float(record[8 + i]);
        c.vfpr[vfpu_entry(vd, 4, i)] = bits_float(record[12 + i]);
    }
    for (u32 i = 0; i < 4; ++i) c.vfpu_ctrl[i] = record[i];
    reference(c);
    std::vector<u32> out;
    for (u32 i = 0; i < 4; ++i) out.push_back(float_bits(c.vfpr[vfpu_entry(vd, 4, i)]));
    for (u32 i = 0; i < 4; ++i) out.push_back(c.vfpu_ctrl[i]);
    return out;
}

// The inline dot products (VDOT and the transforms) and the runtime's routine write their sums
// differently: the inline one starts from its first product (the lanes below the last from +0.0
// on the left), the routine adds +0.0 after the first product. That decides only the sign of a
// zero result and, when several lanes are NaNs, which of them the host returns.
bool dot_sum_difference(const std::string& name, u32 got, u32 expected) {
    const bool dot =
        name.starts_with("vdot") || name.starts_with("vtfm") || name.starts_with("vhtfm");
    const bool both_nan = vfpu_is_nan(bits_float(got)) && vfpu_is_nan(bits_float(expected));
    return dot && ((got == 0x80000000u && expected == 0) || both_nan);
}

TEST(VfpuLanesProgram, InlineTranslationsAgreeWithTheSharedRoutines) {
    const auto instructions = instruction_list();
    constexpr u32 record_count = 400;
    std::mt19937 rng(77);
    std::vector<u32> records;
    for (u32 r = 0; r < record_count; ++r) {
        const std::vector<u32> record = random_record(rng);
        records.insert(records.end(), record.begin(), record.end());
    }
    VfpuProgram program(GUEST_vfpu_lanes_ELF, vfpu_lanes::register_generated_code);
    program.write_words(guest_input, records);
    program.call({guest_input, record_count, guest_output});
    const std::vector<u32> results =
        program.words(guest_output, record_count * instructions.size() * result_words);

    u32 failures = 0;
    for (u32 r = 0; r < record_count && failures < 20; ++r) {
        const std::vector<u32> record(records.begin() + r * record_words,
                                      records.begin() + (r + 1) * record_words);
        for (size_t k = 0; k < instructions.size(); ++k) {
            const auto& [name, reference] = instructions[k];
            const std::vector<u32> expected = expected_result(record, reference);
            const size_t at = (r * instructions.size() + k) * result_words;
            for (u32 w = 0; w < result_words; ++w) {
                const u32 got = results[at + w];
                if (got == expected[w] || dot_sum_difference(name, got, expected[w])) continue;
                ADD_FAILURE() << name << " record " << r << " word " << w << std::hex << ": got 0x"
                              << got << ", want 0x" << expected[w] << " (S 0x" << record[0]
                              << " T 0x" << record[1] << " D 0x" << record[2] << ")";
                ++failures;
            }
        }
    }
}

} // namespace
} // namespace marlix::test
