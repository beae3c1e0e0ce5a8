/*
 * Works out which executable to load and which folder is the game root, either from the command
 * line or by searching beside the program. `resolve_launch_paths` takes the program's directory as
 * a parameter and does not look it up itself. It does not inspect the root for completeness
 * either: the caller passes the resulting root to `check_game_root_complete` for that. Failures
 * leave as exceptions carrying the text for the user.
 */
#include "runtime/process/launch_paths.h"

#include "platform/process.h"
#include "runtime/config/environment.h"
#include "runtime/error.h"
#include "runtime/format.h"

#include <cctype>
#include <string>
#include <string_view>
#include <system_error>

namespace marlix {

namespace {

constexpr const char* search_folder_name = "PSP_DATA";

// Tried in this order below the search folder; the decrypted names come first so that an
// encrypted executable lying beside a decrypted one is never picked.
constexpr const char* candidate_executables[] = {
    "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF",
    "EBOOT_DECRYPTED.ELF",
    "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.BIN",
    "EBOOT_DECRYPTED.BIN",
    "PSP_GAME/SYSDIR/BOOT.BIN",
    "BOOT.BIN",
    "PSP_GAME/SYSDIR/EBOOT.BIN",
    "EBOOT.BIN",
};

constexpr const char* required_boot_files[] = {
    "PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF",
    "PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF",
};

// The overload with an error code reports a missing file or an unreadable folder as false instead
// of throwing, so a search simply moves on.
bool is_existing_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Ignores letter case, as copied discs may carry lower-case names: "psp_game" matches, "PSP_GAME2"
// fails on its length. The cast is needed because `toupper` is undefined for negative `char`
// values.
bool names_game_folder(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    constexpr std::string_view game_folder = "PSP_GAME";
    if (name.size() != game_folder.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != game_folder[i]) return false;
    return true;
}

// For X/A/B/EBOOT.BIN the root is X/A: the executable sits two levels below it. When A is the
// game's own PSP_GAME folder (X/PSP_GAME/SYSDIR/EBOOT.BIN, the usual layout), the root is X,
// the folder that holds it.
std::filesystem::path root_above(const std::filesystem::path& executable) {
    // "PSP_GAME/SYSDIR/EBOOT.BIN" first gives "PSP_GAME", then its parent, which is empty and
    // becomes "." below.
    std::filesystem::path root = executable.parent_path().parent_path();
    if (names_game_folder(root)) root = root.parent_path();
    // A relative executable less than two folders deep has its root in the current one.
    if (root.empty()) root = ".";
    return root;
}

// An empty argument counts as absent, so an empty first argument leads to the folder search.
bool has_text(int argc, char** argv, int index) {
    return argc > index && argv[index] != nullptr && argv[index][0] != '\0';
}

std::string not_found_message(const std::filesystem::path& search) {
    return "PSP_DATA was not found or contains no decrypted EBOOT.\n"
           "For direct launch, place the extracted game at:\n  " +
           quoted_text(search.string()) + "\nRecommended EBOOT path:\n  " +
           quoted_text((search / recommended_eboot_path()).string()) +
           "\nCommand-line launch remains available:\n"
           "  OmbrelNative <decrypted EBOOT> [game_root]";
}

} // namespace

std::filesystem::path executable_directory() {
    try {
        return platform::program_path().parent_path();
    } catch (const std::filesystem::filesystem_error&) {
        // Only the filesystem error is translated; any other exception passes through unchanged.
        throw Error("/proc/self/exe could not be read while locating OmbrelNative");
    }
}

std::filesystem::path recommended_eboot_path() {
    return "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF";
}

LaunchPaths resolve_launch_paths(int argc, char** argv,
                                 const std::filesystem::path& program_directory) {
    // A named executable rules out the search entirely. Its existence is not tested here, and
    // `beside_executable` keeps its default of false.
    if (has_text(argc, argv, 1)) {
        LaunchPaths paths;
        paths.executable = argv[1];
        paths.root =
            has_text(argc, argv, 2) ? std::filesystem::path(argv[2]) : root_above(paths.executable);
        return paths;
    }
    const std::filesystem::path search = program_directory / search_folder_name;
    for (const char* candidate : candidate_executables) {
        const std::filesystem::path path = search / candidate;
        // The root is the search folder for every candidate, whether it lies directly there or
        // under PSP_GAME/SYSDIR, so `root_above` is not used.
        if (is_existing_regular_file(path)) return {path, search, true};
    }
    throw Error(not_found_message(search));
}

void check_game_root_complete(const std::filesystem::path& root) {
    if (env_present("MARLIX_ALLOW_INCOMPLETE_ROOT")) return;
    std::string missing;
    // Goes through the whole list before throwing, so that the user learns of all missing files at
    // once.
    for (const char* file : required_boot_files)
        if (!is_existing_regular_file(root / file)) missing += std::string("\n  - ") + file;
    if (missing.empty()) return;
    throw Error("Incomplete Halcyra Ombrel game root: missing required boot file(s):" + missing +
                "\nPlace the complete game tree at the root as the README's section \"Running "
                "your own game\" describes, or name the folder that holds PSP_GAME as the second "
                "argument. Set MARLIX_ALLOW_INCOMPLETE_ROOT=1 only for low-level diagnostics.");
}

} // namespace marlix
