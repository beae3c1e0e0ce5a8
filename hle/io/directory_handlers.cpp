// Directory listings: sceIoDopen, sceIoDread, sceIoDclose. Reading a listing gives each file its
// sectors on the virtual disc, so the game can then open it by sector.
#include "hle/io/directory_handlers.h"

#include "hle/io/file_handlers.h"
#include "hle/io/file_status.h"
#include "hle/io/io_state.h"
#include "hle/io/io_switches.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace marlix {

namespace fs = std::filesystem;

bool compare_entry_filenames(const DirEntry& a, const DirEntry& b) {
    const std::string x = a.path.filename().string();
    const std::string y = b.path.filename().string();
    // Plain char may be signed, which would make byte 0xC3 equal -61 and sort it before "A". As
    // unsigned it is 195 and sorts after all ASCII.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
        return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    });
}

namespace {

// Takes a snapshot of the directory, so later changes on the host do not disturb a listing being
// read. Nothing is returned for a path that is no directory.
std::optional<DirListing> list_directory(Runtime& rt, const std::string& guest) {
    const fs::path host = resolve_guest_path(rt, guest);
    std::error_code ec;
    if (!fs::is_directory(host, ec)) return std::nullopt;
    DirListing listing;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`: an entry whose type cannot be read is listed as a file and does
        // not end the loop.
        std::error_code type_error;
        listing.entries.push_back({it->path(), it->is_directory(type_error)});
    }
    // The loop also ends on an error, so this check keeps a partial listing from passing as
    // complete.
    if (ec) return std::nullopt;
    // The host gives entries in no fixed order; sorting makes the guest's order repeatable.
    std::sort(listing.entries.begin(), listing.entries.end(), compare_entry_filenames);
    return listing;
}

void write_entry(Runtime& rt, u32 entry, const DirEntry& item) {
    // Clears the whole entry first, so fields not written below and the rest of the name field
    // read as zero.
    zero(rt, entry, dir_entry_bytes);
    store32_checked(rt, entry, item.is_directory ? 0x1000 : 0x2000);
    const std::string name = item.path.filename().string();
    if (!item.is_directory) {
        // When registration yields nothing, the file is still listed, with its sector word left at
        // zero.
        if (const auto file = register_disc_file(rt, item.path)) {
            store_status_size(rt, entry, file->size);
            store32_checked(rt, entry + 64, file->first_sector);
            if (io_diag())
                std::fprintf(stderr, "[io] sceIoDread file=\"%s\" sector=%u size=%llu\n",
                             name.c_str(), file->first_sector,
                             static_cast<unsigned long long>(file->size));
        }
    }
    // A name of 256 bytes or more fills the field without its NUL.
    const std::size_t stored = std::min<std::size_t>(name.size() + 1, dir_entry_name_bytes);
    // The extra byte is the terminating NUL: "A.BIN" copies 6 bytes.
    copy_in(rt, entry + dir_entry_name_offset, name.c_str(), stored);
}

} // namespace

void sceIoDopen(Runtime& rt, AllegrexContext& ctx) {
    std::optional<DirListing> listing;
    try {
        listing = list_directory(rt, read_string(rt, ctx.gpr[reg_a0], 256));
    } catch (const std::exception&) {
        // An exception while reading or resolving the path is reported to the game as not found.
        listing.reset();
    }
    if (!listing) {
        ctx.gpr[reg_v0] = io_error_not_found;
        return;
    }
    IoState& io = io_state();
    // Directories and files draw from the same counter, so a descriptor cannot be in both tables.
    const i32 fd = io.next_fd++;
    io.dirs.emplace(fd, std::move(*listing));
    ctx.gpr[reg_v0] = static_cast<u32>(fd);
}

void sceIoDread(Runtime& rt, AllegrexContext& ctx) {
    IoState& io = io_state();
    const auto dir = io.dirs.find(static_cast<i32>(ctx.gpr[reg_a0]));
    const u32 entry = ctx.gpr[reg_a1];
    // Checked before the cursor moves, so a call with a bad buffer skips no entry.
    if (dir == io.dirs.end() || !valid_range(rt, entry, dir_entry_bytes)) {
        ctx.gpr[reg_v0] = io_error_bad_fd;
        return;
    }
    DirListing& listing = dir->second;
    // Three entries give 1, 1, 1 and then 0 on each further call until the listing is closed.
    if (listing.next >= listing.entries.size()) {
        ctx.gpr[reg_v0] = 0;
        return;
    }
    write_entry(rt, entry, listing.entries[listing.next++]);
    ctx.gpr[reg_v0] = 1;
}

void sceIoDclose(Runtime&, AllegrexContext& ctx) {
    const bool closed = io_state().dirs.erase(static_cast<i32>(ctx.gpr[reg_a0])) != 0;
    ctx.gpr[reg_v0] = closed ? 0 : io_error_bad_fd;
}

} // namespace marlix
