// The HLE call histogram report. The counts are filled by the bridge; this file only orders
// and prints them.
#include "runtime/imports/hle_names.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <charconv>
#include <iostream>

namespace marlix {

namespace {

// Limits only the printed rows; the summary line still covers every counted key.
constexpr std::size_t listed_entries = 25;

// The readable name of a counted key, found by splitting it back into module and NID.
std::string name_of_key(const HleNameTable& table, const std::string& key) {
    // For "sceCtrl:0x1F803938" the module is "sceCtrl" and the digits are "1F803938", which the
    // table names sceCtrlReadBufferPositive.
    const auto colon = key.find(':');
    if (colon == std::string::npos) return "unknown";
    std::string_view digits = std::string_view(key).substr(colon + 1);
    // from_chars does not accept a "0x" prefix in base 16 and would stop after the zero, giving
    // NID 0.
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    u32 nid = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), nid, 16);
    // Covers a key with no digits after the colon and a value that does not fit in 32 bits.
    if (error != std::errc{}) return "unknown";
    return hle_function_name(table, key.substr(0, colon), nid).value_or("unknown");
}

} // namespace

std::vector<HleHistogramEntry> collect_hle_histogram(const Runtime& rt) {
    std::vector<HleHistogramEntry> entries;
    entries.reserve(rt.hle_call_counts.size());
    for (const auto& [key, count] : rt.hle_call_counts) entries.push_back({key, count});
    // std::sort does not keep equal elements in order, so ties fall back to the key. Keys are
    // unique, which makes the order the same for the same counts.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.count != b.count ? a.count > b.count : a.key < b.key;
    });
    return entries;
}

void report_hle_histogram(const Runtime& rt, std::ostream& out) {
    if (!rt.hle_histogram) return;
    const auto entries = collect_hle_histogram(rt);
    u64 calls = 0;
    // Summed over the full list before it is cut to the printed rows.
    for (const auto& e : entries) calls += e.count;
    out << "[hle-histogram] unique=" << entries.size() << " calls=" << calls << '\n';
    const std::size_t listed = std::min(listed_entries, entries.size());
    for (std::size_t i = 0; i < listed; ++i) {
        out << "[hle-histogram] " << entries[i].key << " count=" << entries[i].count
            << " name=" << name_of_key(rt.hle_names, entries[i].key) << '\n';
    }
    out.flush();
}

void report_hle_histogram(const Runtime& rt) {
    report_hle_histogram(rt, std::cerr);
}

} // namespace marlix
