// Writes the generated sources: one file per unit ("generated_unit_NNNN.cpp"), the import
// stubs ("generated_import_stubs.cpp") and the master registration with the entry slots of the
// whole program ("generated_registration.cpp"), and the shard files that group the units for
// compiling. A file is rewritten only when its content changes, so a rebuild compiles only what the
// translation changed; files of units that no longer exist are removed.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/flow/analysis.h"

#include <filesystem>
#include <string>
#include <vector>

namespace marlixc {

struct OutputOptions {
    std::filesystem::path directory;
    std::string name_space; // empty: namespace marlix; else marlix::<name_space>
    u32 shards = 1;         // files "generated_shard_NN.cpp" that include the unit files
};

struct OutputSummary {
    std::vector<std::filesystem::path> files;
    u32 units = 0;
    u64 entries = 0;
    u64 instructions = 0;
};

OutputSummary write_output(const Program& program, const Plan& plan, const OutputOptions& options);

} // namespace marlixc
