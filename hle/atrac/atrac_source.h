// Which host file of the game tree holds the sound whose header the guest passes: an .AT3, .AA3
// or .OMA file of the virtual disc with the same total size, compared on its first 256 bytes
// when several have that size. Each distinct header is looked up once per process; misses are
// remembered too.
#pragma once

#include "hle/atrac/at3_riff.h"

#include <filesystem>
#include <span>

namespace marlix {

std::filesystem::path find_atrac_source(std::span<const u8> header, const At3Info& info);

} // namespace marlix
