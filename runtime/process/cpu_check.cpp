/*
 * Gathers the identification registers into one plain struct, tests that struct against a table of
 * predicates, and turns the names of the failed ones into a message for the user.
 * `check_cpu_features` drives the steps in order: skip variable, register read, evaluation,
 * message box, exit. Only the reading step touches the processor, so the evaluation gives the same
 * answer for the same struct on any machine.
 */
#include "runtime/process/cpu_check.h"

#include "platform/cpuid.h"
#include "platform/message_box.h"

#include <cstdlib>
#include <cstring>

namespace marlix {

namespace {

constexpr bool bit(u64 value, unsigned index) {
    return ((value >> index) & 1) != 0;
}

// A table filled in by hand may hold leaf 7 bits with a lower maximum leaf; the maximum decides,
// and the bits are then ignored.
bool has_leaf7(const CpuFeatureRegisters& r) {
    return r.max_leaf >= 7;
}

struct Feature {
    const char* name;
    bool (*present)(const CpuFeatureRegisters&);
};

// In the order the message lists them.
constexpr Feature features[] = {
    // The processor must have AVX and the system must save its state on a thread switch.
    {"AVX",
     [](const CpuFeatureRegisters& r) {
         // Leaf 1 ECX bit 28 is AVX and bit 27 OSXSAVE; XCR0 bits 1 and 2 are the XMM and upper
         // YMM state. Without OSXSAVE `xcr0` stays 0, so the system half of the test fails as
         // well.
         return bit(r.leaf1_ecx, 28) && bit(r.leaf1_ecx, 27) && bit(r.xcr0, 1) && bit(r.xcr0, 2);
     }},
    {"AVX2", [](const CpuFeatureRegisters& r) { return has_leaf7(r) && bit(r.leaf7_ebx, 5); }},
    {"FMA", [](const CpuFeatureRegisters& r) { return bit(r.leaf1_ecx, 12); }},
    {"BMI1", [](const CpuFeatureRegisters& r) { return has_leaf7(r) && bit(r.leaf7_ebx, 3); }},
    {"BMI2", [](const CpuFeatureRegisters& r) { return has_leaf7(r) && bit(r.leaf7_ebx, 8); }},
    {"F16C", [](const CpuFeatureRegisters& r) { return bit(r.leaf1_ecx, 29); }},
    {"MOVBE", [](const CpuFeatureRegisters& r) { return bit(r.leaf1_ecx, 22); }},
    {"POPCNT", [](const CpuFeatureRegisters& r) { return bit(r.leaf1_ecx, 23); }},
    {"LZCNT",
     [](const CpuFeatureRegisters& r) {
         return r.max_extended_leaf >= 0x80000001u && bit(r.extended1_ecx, 5);
     }},
};

} // namespace

// Each leaf is asked for only when the processor reports it. The fields of the others keep their
// zeros, which the table reads as missing features.
CpuFeatureRegisters read_cpu_feature_registers() {
    CpuFeatureRegisters r;
    r.max_leaf = platform::cpuid(0, 0).eax;
    if (r.max_leaf >= 1) r.leaf1_ecx = platform::cpuid(1, 0).ecx;
    if (r.max_leaf >= 7) r.leaf7_ebx = platform::cpuid(7, 0).ebx;
    // XGETBV faults unless the system has switched XSAVE on, which OSXSAVE reports.
    if (bit(r.leaf1_ecx, 27)) r.xcr0 = platform::xgetbv(0);
    // Extended leaves have a maximum of their own, unrelated to the one from leaf 0.
    r.max_extended_leaf = platform::cpuid(0x80000000u, 0).eax;
    if (r.max_extended_leaf >= 0x80000001u) r.extended1_ecx = platform::cpuid(0x80000001u, 0).ecx;
    return r;
}

std::string missing_cpu_features(const CpuFeatureRegisters& registers) {
    std::string missing;
    for (const Feature& feature : features) {
        if (feature.present(registers)) continue;
        if (!missing.empty()) missing += ", ";
        missing += feature.name;
    }
    return missing;
}

std::string unsupported_cpu_message(std::string_view missing) {
    return "This build of OmbrelNative needs a CPU with AVX2 (Intel Haswell / AMD Excavator or "
           "newer, 2013+).\n\nMissing on this processor: " +
           std::string(missing) +
           ".\n\nThe game cannot run here and will close. (In a virtual machine, make sure the "
           "host's CPU features are passed through.)";
}

bool cpu_check_skipped() {
    const char* value = std::getenv("MARLIX_SKIP_CPU_CHECK");
    // "1" and "1abc" skip the check; "0", an empty value and the eight characters "10000000" do
    // not.
    return value != nullptr && std::strlen(value) <= 7 && value[0] == '1';
}

void check_cpu_features() {
    if (cpu_check_skipped()) return;
    const std::string missing = missing_cpu_features(read_cpu_feature_registers());
    if (missing.empty()) return;
    platform::show_error_message("OmbrelNative - unsupported CPU",
                                 unsupported_cpu_message(missing).c_str());
    // Ends at once, without destructors or exit handlers, since the program's other static objects
    // may not have been constructed yet.
    std::_Exit(1);
}

} // namespace marlix
