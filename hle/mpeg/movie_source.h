// Which host file of the game tree holds the movie whose PSMF header the guest passes: a PMF
// file of the virtual disc with the same total size whose first 2048 bytes equal the header.
// Each distinct header is looked up once per process; misses are remembered too.
#pragma once

#include "hle/mpeg/psmf_header.h"

#include <filesystem>
#include <span>

namespace marlix {

std::filesystem::path find_movie_source(std::span<const u8> header, const PsmfInfo& info);

} // namespace marlix
