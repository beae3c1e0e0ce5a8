// sceIoGetstat and the status record it shares with directory entries.
#include "hle/io/file_status.h"

#include "hle/io/file_handlers.h"
#include "hle/io/io_state.h"
#include "platform/local_time.h"
#include "runtime/memory.h"

#include <chrono>
#include <system_error>

namespace marlix {

namespace fs = std::filesystem;

namespace {

// The three date-time records of a status record hold the file's last modification, broken
// down in local time; they stay zero when the time cannot be read.
void store_modification_times(Runtime& rt, u32 status, const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) return;
    // The file clock may count from a different epoch than the system clock, so the time is
    // converted before it is broken down.
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(system));
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are stored as 2024 and 1.
    const u16 fields[6] = {
        static_cast<u16>(local.tm_year + 1900), static_cast<u16>(local.tm_mon + 1),
        static_cast<u16>(local.tm_mday),        static_cast<u16>(local.tm_hour),
        static_cast<u16>(local.tm_min),         static_cast<u16>(local.tm_sec)};
    // The records start at +16, +32 and +48. Six halfwords fill the first 12 bytes of each; the
    // last 4 keep the zeros the caller wrote.
    for (u32 record = 16; record <= 48; record += 16)
        for (u32 i = 0; i < 6; ++i) store16_checked(rt, status + record + i * 2, fields[i]);
}

} // namespace

void store_status_size(Runtime& rt, u32 status, u64 size) {
    // Low word first: a size of 0x123456789 puts 0x23456789 at +8 and 1 at +12.
    store32_checked(rt, status + 8, static_cast<u32>(size));
    store32_checked(rt, status + 12, static_cast<u32>(size >> 32));
}

void sceIoGetstat(Runtime& rt, AllegrexContext& ctx) {
    const std::string guest = read_string(rt, ctx.gpr[reg_a0], 256);
    const u32 status = ctx.gpr[reg_a1];
    if (status == 0 || !valid_range(rt, status, status_record_bytes)) {
        ctx.gpr[reg_v0] = io_error_invalid;
        return;
    }
    // A rejected path throws from here, before v0 or the record is written.
    const fs::path host = resolve_guest_path(rt, guest);
    std::error_code ec;
    const fs::file_status type = fs::status(host, ec);
    const bool directory = !ec && fs::is_directory(type);
    if (ec || (!directory && !fs::is_regular_file(type))) {
        ctx.gpr[reg_v0] = io_error_not_found;
        return;
    }
    // Clearing comes first, because the private words and any unreadable times are left as they
    // are here.
    zero(rt, status, status_record_bytes);
    store32_checked(rt, status, directory ? 0x11FF : 0x21FF);
    store32_checked(rt, status + 4, directory ? 0x10 : 0x20);
    u64 size = 0;
    if (!directory) {
        size = fs::file_size(host, ec);
        // An unreadable size becomes all ones in both words, and the call still succeeds; a
        // directory reports 0.
        if (ec) size = ~u64{0};
    }
    store_status_size(rt, status, size);
    store_modification_times(rt, status, host);
    ctx.gpr[reg_v0] = 0;
}

} // namespace marlix
