// marlixc: translates a guest executable into the generated C++ units of the runtime.
//
//   marlixc <executable> --out <directory> [--functions <functions.csv>] [--game-table <file>]
//           [--namespace <name>] [--shards <count>] [--text-only <base address>] [--quiet]
#include "runtime/config/environment.h"
#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/loader/sha256.h"
#include "tools/marlixc/decode/program_loader.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/output/output_writer.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// Filled by `parse_arguments`; `load` and `output` are then handed unchanged to the loading and
// writing steps.
struct Options {
    marlixc::LoadOptions load;
    marlixc::OutputOptions output;
    bool quiet = false;
};

// The limit is inclusive and must fit in 32 bits, so that the cast loses nothing. With a limit of
// 256, 256 is accepted and 257 throws. The exception gives the user a message naming the option,
// where a false result from the parser would only print the usage text.
marlixc::u32 number_argument(const std::string& option, const char* text, marlixc::u64 limit) {
    const auto value = marlix::parse_unsigned_auto(text);
    if (!value || *value > limit)
        throw marlix::Error(option + " wants a number up to " + std::to_string(limit));
    return static_cast<marlixc::u32>(*value);
}

// Empty when the command line is not usable.
bool parse_arguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that wants a value but stands last matches none of the value branches. Since
        // it starts with `--`, it is not taken for the executable either, and parsing fails.
        const bool has_value = i + 1 < argc;
        // Each value branch advances `i` past the value, so the next round does not read it as an
        // argument of its own. When an option is repeated, the last value stays; a second
        // executable is refused.
        if (arg == "--out" && has_value)
            options.output.directory = argv[++i];
        else if (arg == "--functions" && has_value)
            options.load.function_list = argv[++i];
        else if (arg == "--game-table" && has_value)
            options.load.game_table = argv[++i];
        else if (arg == "--namespace" && has_value)
            options.output.name_space = argv[++i];
        else if (arg == "--shards" && has_value)
            options.output.shards = number_argument(arg, argv[++i], 256);
        else if (arg == "--text-only" && has_value)
            options.load.text_only_base = number_argument(arg, argv[++i], 0xFFFFFFFF);
        else if (arg == "--quiet")
            options.quiet = true;
        else if (!arg.starts_with("--") && options.load.executable.empty())
            options.load.executable = arg;
        else
            return false;
    }
    // The executable and the output directory are the only arguments that must be given.
    return !options.load.executable.empty() && !options.output.directory.empty();
}

// What a player reads when the game table does not fit the executable: most often a release
// of the game other than the one the table was made for, or another program altogether.
std::string mismatch_message(const Options& options, const marlixc::TableMismatch& mismatch) {
    const std::string executable = options.load.executable.string();
    std::string digest;
    // The digest only adds to the message, so a failure to read the file here must not hide the
    // mismatch being reported.
    try {
        digest = marlix::sha256_file(options.load.executable);
    } catch (const std::exception&) {
        digest = "(the file could not be read)";
    }
    // The text reads through `load.game_table`, so this may be called only when a table path has
    // been set.
    const std::string lines[] = {
        executable + " is not the executable this program is made for.",
        "  The program is made for the game's own release: the game table",
        "  " + options.load.game_table->string() + " describes that release at fixed addresses,",
        "  and this file does not match it (" + std::string(mismatch.what()) + ").",
        "  SHA-256 of the file: " + digest,
        "  What to do: build with the decrypted executable of the game's own release. To",
        "  translate another program (another release, a homebrew program), build it without",
        "  the game table:",
        "    MARLIX_GAME_TABLE=none MARLIX_GAME_EXECUTABLE=" + executable + " ./scripts/run.sh",
        "  (or configure the build with -DMARLIX_GAME_TABLE=none)",
    };
    // Line feeds go between the lines and not after the last, because the caller's format string
    // ends the message with its own.
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

int main(int argc, char** argv) {
    // Declared outside the try block because the mismatch handler needs the paths to build its
    // message.
    Options options;
    try {
        // A command line that cannot be used ends with status 2, while a failure during the work,
        // or a number out of range, ends with 1.
        if (!parse_arguments(argc, argv, options)) {
            std::fprintf(
                stderr,
                "usage: marlixc <executable> --out <directory> [--functions <functions.csv>]\n"
                "               [--game-table <file>] [--namespace <name>] [--shards <count>]\n"
                "               [--text-only <base>] [--quiet]\n");
            return 2;
        }
        // The time reported covers loading, analysis and writing, but not the reading of the
        // arguments.
        const auto start = std::chrono::steady_clock::now();
        const marlixc::LoadedProgram loaded = marlixc::load_program(options.load);
        const marlixc::Plan plan = marlixc::analyse(loaded.program);
        // These addresses are only warned about: the output is still written and the status stays
        // 0. The warnings appear even with `--quiet`, which holds back just the summary below.
        for (const marlixc::u32 address : marlixc::unreached_table_addresses(loaded.program, plan))
            std::fprintf(
                stderr,
                "marlixc warning: the game table names %s, where no instruction is translated\n",
                marlix::hex32(address).c_str());
        const marlixc::OutputSummary summary =
            marlixc::write_output(loaded.program, plan, options.output);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!options.quiet)
            std::printf(
                "marlixc: %u units, %llu entries, %llu instructions, %zu import stubs in %.2f s\n",
                summary.units, static_cast<unsigned long long>(summary.entries),
                static_cast<unsigned long long>(summary.instructions), loaded.program.stubs.size(),
                seconds);
        return 0;
    } catch (const marlixc::TableMismatch& mismatch) {
        // Handlers are tried in order, so this one stands before the general one, which would
        // print only the bare reason without the advice.
        std::fprintf(stderr, "marlixc error: %s\n", mismatch_message(options, mismatch).c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "marlixc error: %s\n", error.what());
        return 1;
    }
}
