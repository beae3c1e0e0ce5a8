// Savedata names, folders and the crash-safe file write.
#include "hle/utility/savedata.h"
#include "platform/file_sync.h"
#include "runtime/config/config.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace marlix {

namespace fs = std::filesystem;

namespace {

bool write_all(std::ostream& out, const u8* bytes, u64 length) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return out.good();
}

// Creates an empty file that did not exist before; an existing file of that name is left alone.
bool create_new_file(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) return false;
    return std::fclose(file) == 0;
}

// The temporary of a save file: a new file in the same folder, so that the rename over the old
// file stays on one file system. It is created exclusively, so it never is (nor later removes)
// a file the game wrote itself, whatever names the game gives its files; a name that is taken
// is passed over for the next number.
std::optional<fs::path> create_temporary(const fs::path& path) {
    constexpr int attempts = 1000;
    for (int n = 0; n < attempts; ++n) {
        fs::path temporary = path;
        temporary += ".partial" + (n == 0 ? std::string() : std::to_string(n));
        if (create_new_file(temporary)) return temporary;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(temporary, ec))) return std::nullopt; // not a name clash
    }
    return std::nullopt;
}

// Writes the temporary file and forces it to the disk; false leaves no temporary file behind.
bool write_temporary(const fs::path& temporary, const std::vector<u8>& bytes) {
    bool ok;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ok = out.is_open() && savedata_byte_writer(out, bytes.data(), bytes.size());
        out.flush();
        ok = ok && out.good();
        out.close();
        ok = ok && !out.fail();
    }
    ok = ok && platform::sync_file(temporary);
    if (!ok) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return ok;
}

} // namespace

SavedataByteWriter savedata_byte_writer = write_all;

std::string read_guest_cstring(Runtime& rt, u32 address, u32 max) {
    std::string text;
    for (u32 i = 0; i < max; ++i) {
        const u8 byte = read8(rt, address + i);
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

std::string sanitize_savedata_name(const std::string& raw) {
    std::string clean;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || c == '/' || c == ':' || c == '\\') continue;
        clean.push_back(c);
    }
    return clean;
}

fs::path savedata_root(const Runtime& rt) {
    const RuntimeConfig& settings = config();
    if (settings.loaded && !settings.base_directory.empty())
        return settings.base_directory / "SAVEDATA";
    return rt.game_root / "PSP" / "SAVEDATA";
}

std::string savedata_folder_name(Runtime& rt, u32 param) {
    namespace b = savedata_block;
    const std::string name =
        sanitize_savedata_name(read_guest_cstring(rt, param + b::game_name, b::game_name_bytes)) +
        sanitize_savedata_name(read_guest_cstring(rt, param + b::save_name, b::save_name_bytes));
    return (name == "." || name == "..") ? std::string() : name;
}

bool write_savedata_file(Runtime& rt, const fs::path& path, u32 address, u64 length) {
    if (length == 0) return true;
    if (address == 0 || !valid_range(rt, address, length)) return false;
    // Copied through the accessors: a buffer may run across the repeats of EDRAM, which no one
    // host pointer spans.
    std::vector<u8> bytes(length);
    copy_out(rt, address, bytes.data(), length);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    const std::optional<fs::path> temporary = create_temporary(path);
    if (!temporary || !write_temporary(*temporary, bytes)) return false;
    fs::rename(*temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(*temporary, ignored);
        return false;
    }
    // The rename itself reaches the disk with the folder's entries. The new file is complete
    // either way, so a failure here does not fail the save.
    platform::sync_directory(path.parent_path());
    return true;
}

u64 directory_size(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    u64 total = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        const u64 size = it->file_size(entry_error);
        if (entry_error) break;
        total += size;
    }
    return total;
}

void format_free_space_kb(Runtime& rt, u32 address, u64 kb) {
    char text[8] = {};
    const std::string digits = kb >= 100000 ? "99999KB" : std::to_string(kb) + "KB";
    std::memcpy(text, digits.data(), digits.size());
    copy_in(rt, address, text, sizeof text);
}

} // namespace marlix
