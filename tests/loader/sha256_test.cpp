/*
 * Checks the SHA-256 routines against fixed digests, against the system's sha256sum command, and
 * on paths that cannot be read. Content goes into a scratch file that sha256_file hashes and the
 * test then removes; the fixed vectors are also hashed in memory through sha256_hex.
 */
#include "runtime/error.h"
#include "runtime/loader/sha256.h"
#include "tests/loader/temp_file.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace marlix {
namespace {

std::filesystem::path write_file(const std::string& name, const std::string& content) {
    const auto file = test::unique_temp_path(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone hashes it.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string sha256sum(const std::filesystem::path& file) {
    FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    if (pipe == nullptr) return {};
    char digest[65] = {};
    // The hex digest is the first 64 characters of the output, ahead of the file name. A command
    // that prints nothing gives an empty string.
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, n);
}

TEST(Sha256, StandardVectors) {
    const std::pair<std::string, const char*> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : vectors) {
        EXPECT_EQ(sha256_hex(reinterpret_cast<const u8*>(message.data()), message.size()), digest);
        const auto file = write_file("sha256_vector", message);
        EXPECT_EQ(sha256_file(file), digest);
        std::filesystem::remove(file);
    }
}

// Lengths around the padding boundary: 55 bytes fit one block, 56 and 64 need two.
TEST(Sha256, PaddingBoundariesMatchSha256sum) {
    // Padding adds at least nine bytes, a marker and an eight-byte length: 55 + 9 = 64 fills one
    // block, 119 + 9 = 128 fills two, and 120 spills into a third.
    for (std::size_t length : {1, 55, 56, 63, 64, 65, 119, 120, 128}) {
        std::string content;
        for (std::size_t i = 0; i < length; ++i) content.push_back(static_cast<char>(i * 37 + 11));
        const auto file = write_file("sha256_length", content);
        EXPECT_EQ(sha256_file(file), sha256sum(file)) << length;
        std::filesystem::remove(file);
    }
}

TEST(Sha256, UnreadableFilesRaiseErrors) {
    const auto missing = test::unique_temp_path("sha256_missing");
    std::filesystem::remove(missing);
    EXPECT_THROW(
        {
            try {
                sha256_file(missing);
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), "Cannot open file for SHA-256: " + missing.string());
                // Rethrown so that EXPECT_THROW still sees the Error once its message has been
                // checked.
                throw;
            }
        },
        Error);
    // A directory opens but every read fails: that must not come back as the empty digest.
    const auto directory = std::filesystem::temp_directory_path();
    EXPECT_THROW(sha256_file(directory), Error);
}

} // namespace
} // namespace marlix
