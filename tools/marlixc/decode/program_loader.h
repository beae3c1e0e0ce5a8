// Builds the `Program` from an executable: the runtime's loader places and relocates the image
// in a runtime's guest memory, so the words translated are the words the runtime will load.
//
// Entry seeds: the module entry, the executable's function and code symbols, the function
// list, every word of the image's data that points at a word of code, and every address a
// LUI and a following ADDIU or ORI build in code.
#pragma once

#include "runtime/runtime.h"
#include "tools/marlixc/decode/program.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace marlixc {

struct LoadOptions {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> function_list;
    std::optional<std::filesystem::path> game_table;
    // Set: the executable's code sections alone are placed at this address, without loading
    // or relocating (for a library that is not a game executable).
    std::optional<u32> text_only_base;
};

struct LoadedProgram {
    std::unique_ptr<marlix::Runtime> runtime; // holds the guest image the words come from
    Program program;
};

LoadedProgram load_program(const LoadOptions& options);

} // namespace marlixc
