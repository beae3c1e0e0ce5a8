// One savedata request: load, save, delete, list or size records, by mode.
#include "hle/utility/savedata.h"
#include "runtime/memory.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace marlix {

namespace fs = std::filesystem;
namespace b = savedata_block;
namespace r = savedata_result;

namespace {

enum class Operation { Load, Save, Unsupported, Sizes, DeleteFolder, List, Nothing, DeleteFile };

struct ModeRule {
    Operation operation;
    // Selects the data-file result codes, and makes a save write its data file alone, without the
    // icons, picture and sound.
    bool data_mode;
};

// Modes without a case, such as 6 and 7, end as Unsupported and touch no file. Modes 12 and 22
// succeed without doing anything.
ModeRule mode_rule(u32 mode) {
    switch (mode) {
    case 0:
    case 2:
    case 4: return {Operation::Load, false};
    case 1:
    case 3:
    case 5: return {Operation::Save, false};
    case 8: return {Operation::Sizes, false};
    case 9:
    case 10: return {Operation::DeleteFolder, false};
    case 11: return {Operation::List, false};
    case 12:
    case 22: return {Operation::Nothing, false};
    case 13:
    case 14:
    case 17:
    case 18: return {Operation::Save, true};
    case 15:
    case 16: return {Operation::Load, true};
    case 19:
    case 20:
    case 21: return {Operation::DeleteFile, true};
    default: return {Operation::Unsupported, false};
    }
}

// The code of a request that cannot name its folder or file safely, or meets a host error.
u32 refusal_code(const ModeRule& rule) {
    // Tested before the operation, so a failed save gives data_file_failed in mode 13 but
    // save_failed in mode 1.
    if (rule.data_mode) return r::data_file_failed;
    switch (rule.operation) {
    case Operation::Load: return r::no_data_file;
    case Operation::Save: return r::save_failed;
    case Operation::DeleteFolder: return r::no_folder;
    case Operation::Sizes: return r::bad_size_record;
    case Operation::List: return r::bad_data_buffer;
    default: return r::unsupported;
    }
}

// A word of the block, or nothing when it is not in guest memory (fields past a short block).
std::optional<u32> block_word(Runtime& rt, u32 param, u32 offset) {
    if (!valid_range(rt, param + offset, 4)) return std::nullopt;
    return read32(rt, param + offset);
}

struct Request {
    Runtime& rt;
    u32 param;
    ModeRule rule;
    fs::path folder; // empty when the names are unsafe
    // Empty when the folder is, or when the file name is "." or ".."; run_request then refuses the
    // operations that need a file.
    fs::path data_file;
};

// The whole file is read into a host buffer before guest memory is written, so a failed read
// leaves the game's buffer and data_size as they were.
u32 load_savedata(const Request& q) {
    const bool data = q.rule.data_mode;
    std::error_code ec;
    if (!fs::is_regular_file(q.data_file, ec)) return data ? r::data_file_failed : r::no_data_file;
    std::ifstream in(q.data_file, std::ios::binary);
    if (!in.is_open()) return data ? r::data_file_failed : r::unreadable;
    const u64 n = fs::file_size(q.data_file, ec);
    if (ec) return r::unreadable;
    const u32 buffer = read32(q.rt, q.param + b::data_buffer);
    const u32 buffer_size = read32(q.rt, q.param + b::data_buffer_size);
    // A file larger than the game's buffer is refused, not cut: 5,000 bytes do not load into
    // 4,096. An empty file loads even with a null buffer and sets data_size to 0.
    if (n > buffer_size || n > 0xFFFFFFFFu ||
        (n != 0 && (buffer == 0 || !valid_range(q.rt, buffer, n))))
        return data ? r::bad_data_buffer : r::bad_load_buffer;
    std::vector<char> bytes(n);
    if (n != 0 && !in.read(bytes.data(), static_cast<std::streamsize>(n))) return r::unreadable;
    if (n != 0) copy_in(q.rt, buffer, bytes.data(), n);
    store32_checked(q.rt, q.param + b::data_size, static_cast<u32>(n));
    return 0;
}

// The three words at `block` are the data's address, its buffer size and its data size. True means
// the file was written or there was nothing to write.
bool write_side_file(const Request& q, u32 block, const char* name) {
    const auto address = block_word(q.rt, q.param, block);
    const auto buffer_size = block_word(q.rt, q.param, block + 4);
    const auto data_size = block_word(q.rt, q.param, block + 8);
    if (!address || !buffer_size || !data_size) return false;
    // The game gave no such file. One already in the folder from an earlier save stays there.
    if (*address == 0 || *data_size == 0) return true;
    if (*buffer_size < *data_size) return false;
    return write_savedata_file(q.rt, q.folder / name, *address, *data_size);
}

u32 save_savedata(const Request& q) {
    const bool data = q.rule.data_mode;
    const u32 buffer = read32(q.rt, q.param + b::data_buffer);
    const u32 buffer_size = read32(q.rt, q.param + b::data_buffer_size);
    const u32 size = read32(q.rt, q.param + b::data_size);
    // Size 0 passes even with a null buffer. The write below then touches nothing, and the save
    // goes on to its side files.
    if (size > buffer_size || (size != 0 && (buffer == 0 || !valid_range(q.rt, buffer, size))))
        return data ? r::bad_data_buffer : r::bad_save_buffer;
    if (!write_savedata_file(q.rt, q.data_file, buffer, size))
        return data ? r::data_file_failed : r::save_failed;
    if (data) return 0;
    const std::pair<u32, const char*> side_files[] = {{b::icon0, "ICON0.PNG"},
                                                      {b::icon1, "ICON1.PMF"},
                                                      {b::pic1, "PIC1.PNG"},
                                                      {b::snd0, "SND0.AT3"}};
    // Written after the data file and in this order; the first failure ends the save, and the
    // remaining files are not tried.
    for (const auto& [block, name] : side_files)
        if (!write_side_file(q, block, name)) return r::save_failed;
    return 0;
}

u32 delete_folder(const Request& q) {
    std::error_code ec;
    const bool exists = fs::exists(q.folder, ec);
    if (ec) return r::nothing_removed;
    if (!exists) return r::no_folder;
    // The count includes the folder itself, so removing an empty folder gives 1. A count of 0
    // means the folder was gone by the time of the call.
    const auto removed = fs::remove_all(q.folder, ec);
    return (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1)) ? r::nothing_removed
                                                                              : 0;
}

u32 delete_data_file(const Request& q) {
    std::error_code ec;
    if (!fs::is_regular_file(q.data_file, ec)) return r::data_file_failed;
    return fs::remove(q.data_file, ec) && !ec ? 0 : r::data_file_failed;
}

// The record is three words: the most entries the game can take, the count written back, and the
// address of an array of 72-byte entries.
u32 list_savedata(const Request& q) {
    const auto record = block_word(q.rt, q.param, b::list);
    if (!record || *record == 0 || !valid_range(q.rt, *record, 12)) return r::bad_data_buffer;
    // Read as signed, so 0x80000000 and above are refused as negative. A maximum of 0 is valid,
    // needs no array and gives a count of 0.
    const i32 max = static_cast<i32>(read32(q.rt, *record));
    const u32 array = read32(q.rt, *record + 8);
    if (max < 0) return r::bad_data_buffer;
    // The product needs 64 bits: 59,652,324 entries of 72 bytes would wrap to 32 in 32 bits and
    // pass the range check.
    if (max > 0 && (array == 0 || !valid_range(q.rt, array, u64(max) * 72)))
        return r::bad_data_buffer;

    // Cleaned in the same way as in savedata_folder_name, or the prefix would not match the
    // folders that saves create. An empty game name matches every folder.
    const std::string prefix = sanitize_savedata_name(
        read_guest_cstring(q.rt, q.param + b::game_name, b::game_name_bytes));
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root = savedata_root(q.rt);
    if (fs::is_directory(root, ec)) {
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            // Kept apart from `ec`, so an entry whose type cannot be read is skipped without
            // ending the loop.
            std::error_code type_error;
            if (!it->is_directory(type_error)) continue;
            const std::string name = it->path().filename().string();
            if (name.starts_with(prefix)) names.push_back(name.substr(prefix.size()));
        }
    }
    // The host lists folders in no fixed order. Sorting by unsigned byte gives the same list
    // everywhere, and doing it before the cut below decides which names a small maximum keeps.
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(), [](char l, char m) {
                return static_cast<unsigned char>(l) < static_cast<unsigned char>(m);
            });
    });
    const std::size_t kept = std::min<std::size_t>(names.size(), static_cast<std::size_t>(max));
    for (std::size_t i = 0; i < kept; ++i) {
        const u32 entry = array + static_cast<u32>(i * 72);
        zero(q.rt, entry, 72);
        store32_checked(q.rt, entry, 0x11FF);
        // 19 characters and the NUL fill the 20 bytes from offset 52 to the entry's end at 72.
        const std::string name = names[i].substr(0, 19);
        copy_in(q.rt, entry + 52, name.c_str(), name.size() + 1);
    }
    // The number of entries written, not found: five saves with a maximum of three give 3.
    store32_checked(q.rt, *record + 4, static_cast<u32>(kept));
    return 0;
}

// A value too large for the guest's 32-bit field becomes the largest one instead of wrapping to a
// small number.
u32 capped(u64 value) {
    return static_cast<u32>(std::min<u64>(value, 0xFFFFFFFFu));
}

// Fills 28 bytes: 32 KiB clusters, KB and its text, then the KB those clusters take and its text.
// Both sizes round up: 40,000 bytes give 2 clusters, 40 and "40KB", then 64 and "64KB".
void fill_save_size(Runtime& rt, u32 address, u64 used) {
    const u64 clusters = (used + 32767) / 32768;
    const u64 kb = (used + 1023) / 1024;
    store32_checked(rt, address, capped(clusters));
    store32_checked(rt, address + 4, capped(kb));
    format_free_space_kb(rt, address + 8, kb);
    store32_checked(rt, address + 16, capped(clusters * 32));
    format_free_space_kb(rt, address + 20, clusters * 32);
}

u64 available_bytes(const fs::path& root) {
    std::error_code ec;
    const fs::space_info space = fs::space(root, ec);
    // When the host cannot tell, 512 MiB is reported, so a failed query does not look like a full
    // disk.
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return 0x20000000;
    return space.available;
}

// The record addresses of the size request, in the order they are filled.
struct SizeRecord {
    // Where the block holds the record's address, not the record itself.
    u32 offset;
    // The length savedata_sizes checks before it calls `fill`; it has to cover everything `fill`
    // writes.
    u32 bytes;
    void (*fill)(const Request& q, u32 address, u64 available, u64 used);
};

void fill_free_space(const Request& q, u32 address, u64 available, u64) {
    store32_checked(q.rt, address, 0x8000);
    // Free space rounds down, where used space rounds up, so a partly free cluster is not offered.
    store32_checked(q.rt, address + 4, capped(available / 32768));
    store32_checked(q.rt, address + 8, capped(available / 1024));
    format_free_space_kb(q.rt, address + 12, available / 1024);
}

void fill_used_space(const Request& q, u32 address, u64, u64 used) {
    // The 13 bytes of the game name, 3 zero bytes, then the 20 bytes of the save name from offset
    // 16, as the game gave them and not cleaned. The 28 bytes of the size follow at 36, which
    // makes 64.
    u8 names[36] = {};
    copy_out(q.rt, q.param + b::game_name, names, b::game_name_bytes);
    copy_out(q.rt, q.param + b::save_name, names + 16, b::save_name_bytes);
    copy_in(q.rt, address, names, sizeof names);
    fill_save_size(q.rt, address + 36, used);
}

void fill_save_size_record(const Request& q, u32 address, u64, u64 used) {
    fill_save_size(q.rt, address, used);
}

constexpr SizeRecord size_records[] = {
    {b::free_space, 20, fill_free_space},
    {b::used_space, 64, fill_used_space},
    {b::save_size, 28, fill_save_size_record},
};

u32 savedata_sizes(const Request& q) {
    std::error_code ec;
    const fs::path root = savedata_root(q.rt);
    // The free-space query needs a folder that exists. A failure here is ignored, because
    // available_bytes has a value to fall back on.
    fs::create_directories(root, ec);
    const u64 available = available_bytes(root);
    // A refused name and a save that does not exist yet both count as 0 bytes used.
    const u64 used = q.folder.empty() ? 0 : directory_size(q.folder);
    for (const SizeRecord& record : size_records) {
        // A block too short to hold the pointer holds no record.
        const u32 address = block_word(q.rt, q.param, record.offset).value_or(0);
        if (address == 0) continue;
        // A bad address ends the request, but the records before it in the table are already
        // filled.
        if (!valid_range(q.rt, address, record.bytes)) return r::bad_size_record;
        record.fill(q, address, available, used);
    }
    return 0;
}

u32 run_request(const Request& q) {
    const bool needs_file = q.rule.operation == Operation::Load ||
                            q.rule.operation == Operation::Save ||
                            q.rule.operation == Operation::DeleteFile;
    // Sizes and List are let through without a folder: the first then counts nothing as used, and
    // the second works from the game name alone.
    if ((needs_file && q.data_file.empty()) ||
        (q.rule.operation == Operation::DeleteFolder && q.folder.empty()))
        return refusal_code(q.rule);
    switch (q.rule.operation) {
    case Operation::Load: return load_savedata(q);
    case Operation::Save: return save_savedata(q);
    case Operation::Sizes: return savedata_sizes(q);
    case Operation::DeleteFolder: return delete_folder(q);
    case Operation::List: return list_savedata(q);
    case Operation::Nothing: return 0;
    case Operation::DeleteFile: return delete_data_file(q);
    case Operation::Unsupported: break;
    }
    return r::unsupported;
}

} // namespace

u32 run_savedata_request(Runtime& rt, u32 param) {
    const u32 mode = read32(rt, param + b::mode);
    // Built outside the try block, so that the handlers below can still read its rule.
    Request q{rt, param, mode_rule(mode), {}, {}};
    const std::string folder = savedata_folder_name(rt, param);
    const std::string file =
        sanitize_savedata_name(read_guest_cstring(rt, param + b::file_name, b::file_name_bytes));
    if (!folder.empty()) q.folder = savedata_root(rt) / folder;
    // An empty file name means DATA.BIN. The names "." and ".." would lead to the folder itself or
    // its parent, so data_file stays empty for them.
    if (!folder.empty() && file != "." && file != "..")
        q.data_file = q.folder / (file.empty() ? "DATA.BIN" : file);
    // Host calls made without an error code can throw, and so can a buffer as large as a save
    // file. Both become the mode's result code, so the exception does not leave the request and
    // the game sees an ordinary failure.
    try {
        return run_request(q);
    } catch (const fs::filesystem_error&) {
        return refusal_code(q.rule);
    } catch (const std::bad_alloc&) {
        return refusal_code(q.rule);
    }
}

} // namespace marlix
