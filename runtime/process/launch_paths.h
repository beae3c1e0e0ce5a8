// Where the program, the game executable and the game root are.
//
// The user either names the decrypted executable (and optionally the game root) on the command
// line, or places the extracted game in a folder "PSP_DATA" beside the program, where a fixed
// list of executable names is searched. A game root that lacks a file the game needs to boot is
// refused before anything is loaded. Every failure is an `Error` whose text tells the user what
// to do; nothing here prints.
#pragma once

#include <filesystem>

namespace marlix {

struct LaunchPaths {
    std::filesystem::path executable;
    std::filesystem::path root;
    bool beside_executable = false; // found by the PSP_DATA search
};

// The directory of the running program.
std::filesystem::path executable_directory();

LaunchPaths resolve_launch_paths(int argc, char** argv,
                                 const std::filesystem::path& program_directory);

// "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", relative.
std::filesystem::path recommended_eboot_path();

// Throws `Error` naming every required boot file missing below `root`, unless
// MARLIX_ALLOW_INCOMPLETE_ROOT exists in the environment (with any value).
void check_game_root_complete(const std::filesystem::path& root);

} // namespace marlix
