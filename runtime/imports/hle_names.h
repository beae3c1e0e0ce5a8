// The HLE name table and the HLE call histogram.
//
// Imported PSP functions are known by module name and NID; the table gives readable names to
// the ones a person is likely to meet in a stop reason or in the histogram. Both are keyed by
// the same text: the module, one colon, "0x" and the NID in eight upper-case digits
// ("IoFileMgrForUser:0x06A70004").
//
// The histogram counts every bridge call per key while MARLIX_HLE_HISTOGRAM is set (any
// value); the run report prints the most frequent imports once at the end of the run.
#pragma once

#include "runtime/types.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlix {

struct Runtime;

struct HleName {
    std::string module;
    u32 nid = 0;
    std::string name;
};

using HleNameTable = std::unordered_map<std::string, HleName>;

struct HleHistogramEntry {
    std::string key;
    u64 count = 0;
};

std::string hle_name_key(const std::string& module, u32 nid);
std::string hle_key(std::string_view module, u32 nid);

void add_hle_name(HleNameTable& table, std::string module, u32 nid, std::string name);
HleNameTable build_hle_name_table();
std::optional<std::string> hle_function_name(const HleNameTable& table, const std::string& module,
                                             u32 nid);

// The counted keys, most frequent first, equal counts in ascending byte order of the key.
std::vector<HleHistogramEntry> collect_hle_histogram(const Runtime& rt);

// With the histogram on, a summary line and the 25 most frequent imports on `out`.
void report_hle_histogram(const Runtime& rt, std::ostream& out);
void report_hle_histogram(const Runtime& rt);

} // namespace marlix
