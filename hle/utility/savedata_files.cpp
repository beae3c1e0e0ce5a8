// Savedata names, folders and the crash-safe file write.
#include "hle/utility/savedata.h"
#include "platform/file_sync.h"
#include "runtime/config/config.h"
#include "runtime/memory.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace marlix {

namespace fs = std::filesystem;

namespace {

bool write_all(std::ostream& out, const u8* bytes, u64 length) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return out.good();
}

fs::path temporary_name(const fs::path& path) {
    fs::path temporary = path;
    temporary += ".partial";
    return temporary;
}

// Writes the temporary file and forces it to the disk; false leaves no temporary file behind.
bool write_temporary(const fs::path& temporary, const u8* bytes, u64 length) {
    bool ok;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ok = out.is_open() && savedata_byte_writer(out, bytes, length);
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
    const u8* bytes = address != 0 && valid_range(rt, address, length)
                          ? host_pointer_const(rt, address, length)
                          : nullptr;
    if (bytes == nullptr) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    const fs::path temporary = temporary_name(path);
    if (!write_temporary(temporary, bytes, length)) return false;
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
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
