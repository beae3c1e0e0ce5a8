// The processor check's evaluation on a table of identification values, and on this machine.
#include "runtime/process/cpu_check.h"
#include "tests/support/scoped_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace marlix {
namespace {

// Gives made-up register snapshots to missing_cpu_features and compares the comma-separated list
// that it returns. full_processor supplies a snapshot that lacks nothing, and `without` spoils
// part of a copy, so each expected list follows from that one change. These masks hold the leaf 1
// ECX bits for AVX, OSXSAVE, FMA, F16C, MOVBE and POPCNT. The last test reads the real processor
// and works out the expected list from the kernel's flags.
constexpr u32 leaf1_all =
    (1u << 28) | (1u << 27) | (1u << 12) | (1u << 29) | (1u << 22) | (1u << 23);
// Leaf 7 EBX: AVX2 is bit 5, BMI1 bit 3 and BMI2 bit 8.
constexpr u32 leaf7_all = (1u << 5) | (1u << 3) | (1u << 8);

CpuFeatureRegisters full_processor() {
    CpuFeatureRegisters r;
    r.max_leaf = 0x16;
    r.leaf1_ecx = leaf1_all;
    r.leaf7_ebx = leaf7_all;
    // Extended leaf 0x80000001, which holds the LZCNT bit, counts only if this maximum reaches it.
    r.max_extended_leaf = 0x80000008u;
    r.extended1_ecx = 1u << 5;
    // Bits 0 to 2: the system saves x87, SSE and AVX state. The case with 0x3 clears the AVX bit.
    r.xcr0 = 0x7;
    return r;
}

// `change` edits a fresh full snapshot in place, so cases cannot affect one another.
template <class Change> CpuFeatureRegisters without(Change change) {
    CpuFeatureRegisters r = full_processor();
    change(r);
    return r;
}

TEST(CpuCheck, MissingFeaturesTable) {
    struct Case {
        const char* name;
        CpuFeatureRegisters registers;
        const char* missing;
    };
    // A leaf above the reported maximum is ignored even though its register still has the bits
    // set. Lost AVX state or OSXSAVE removes AVX alone, since AVX2 is listed by its own bit.
    const Case cases[] = {
        {"everything present", full_processor(), ""},
        {"nothing at all", CpuFeatureRegisters{},
         "AVX, AVX2, FMA, BMI1, BMI2, F16C, MOVBE, POPCNT, LZCNT"},
        {"largest standard leaf below 7", without([](auto& r) { r.max_leaf = 6; }),
         "AVX2, BMI1, BMI2"},
        {"AVX2 bit", without([](auto& r) { r.leaf7_ebx &= ~(1u << 5); }), "AVX2"},
        {"system does not save AVX state", without([](auto& r) { r.xcr0 = 0x3; }), "AVX"},
        {"no OSXSAVE", without([](auto& r) { r.leaf1_ecx &= ~(1u << 27); }), "AVX"},
        {"FMA and POPCNT", without([](auto& r) { r.leaf1_ecx &= ~((1u << 12) | (1u << 23)); }),
         "FMA, POPCNT"},
        {"F16C and MOVBE", without([](auto& r) { r.leaf1_ecx &= ~((1u << 29) | (1u << 22)); }),
         "F16C, MOVBE"},
        {"BMI1 and BMI2", without([](auto& r) { r.leaf7_ebx = 1u << 5; }), "BMI1, BMI2"},
        {"largest extended leaf too small",
         without([](auto& r) { r.max_extended_leaf = 0x80000000u; }), "LZCNT"},
        {"LZCNT bit", without([](auto& r) { r.extended1_ecx = 0; }), "LZCNT"},
    };
    for (const Case& c : cases) EXPECT_EQ(missing_cpu_features(c.registers), c.missing) << c.name;
}

TEST(CpuCheck, MessageNamesTheRequirementAndWhatIsMissing) {
    EXPECT_EQ(unsupported_cpu_message("AVX2, BMI1"),
              "This build of OmbrelNative needs a CPU with AVX2 (Intel Haswell / AMD Excavator or "
              "newer, 2013+).\n\nMissing on this processor: AVX2, BMI1.\n\nThe game cannot run "
              "here and will close. (In a virtual machine, make sure the host's CPU features are "
              "passed through.)");
}

TEST(CpuCheck, SkipVariable) {
    struct Case {
        const char* value;
        bool skipped;
    };
    // The number at the start decides, so "1abc" skips the check and "yes" does not. Seven
    // characters are accepted, but eight are refused although the number is not zero. Null stands
    // for an unset variable.
    const Case cases[] = {{nullptr, false},  {"1", true},         {"0", false},   {"", false},
                          {"1234567", true}, {"12345678", false}, {"1abc", true}, {"yes", false}};
    for (const Case& c : cases) {
        test::ScopedEnv env("MARLIX_SKIP_CPU_CHECK", c.value);
        EXPECT_EQ(cpu_check_skipped(), c.skipped) << (c.value ? c.value : "<unset>");
    }
}

// The reader must agree with what the kernel reports for this processor.
TEST(CpuCheck, ReaderAgreesWithTheKernelsFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        // With start position 0, rfind only tests whether the line begins with the word.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        // The first processor's flags are enough.
        break;
    }
    // Also covers a system without /proc/cpuinfo, where the loop never runs.
    if (flags.empty()) GTEST_SKIP() << "no processor flags to compare with";
    // Kept in the order of the returned list, because the comparison is of whole strings. The
    // kernel shows LZCNT under the flag "abm".
    const std::pair<const char*, const char*> names[] = {
        {"AVX", "avx"},     {"AVX2", "avx2"},     {"FMA", "fma"},
        {"BMI1", "bmi1"},   {"BMI2", "bmi2"},     {"F16C", "f16c"},
        {"MOVBE", "movbe"}, {"POPCNT", "popcnt"}, {"LZCNT", "abm"},
    };
    std::string expected;
    for (const auto& [name, flag] : names) {
        // The set matches whole words, so "avx2" does not pass for "avx".
        if (flags.count(flag)) continue;
        if (!expected.empty()) expected += ", ";
        expected += name;
    }
    EXPECT_EQ(missing_cpu_features(read_cpu_feature_registers()), expected);
}

} // namespace
} // namespace marlix
