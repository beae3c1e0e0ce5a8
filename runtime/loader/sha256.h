// SHA-256 of the game executable, shown in the start-up banner so a user can tell whether the
// executable is the one the generated code was translated from.
#pragma once

#include "runtime/types.h"

#include <array>
#include <filesystem>
#include <string>

namespace marlix {

using Sha256State = std::array<u32, 8>;

// The compression function over one 64-byte block.
void sha256_transform(Sha256State& state, const u8* block);

// The digest of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const u8* data, std::size_t size);

// The digest of the whole file. Throws `Error` when the file cannot be opened or a read fails
// before its end, so a partly read file never yields a digest.
std::string sha256_file(const std::filesystem::path& path);

} // namespace marlix
