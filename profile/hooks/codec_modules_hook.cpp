#include "profile/hooks/profile_hooks.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"

#include <cctype>
#include <cstdio>
#include <system_error>

namespace ombrel {

namespace {

constexpr u32 codec_folder_address = 0x08B88280;
constexpr u32 codec_table_offset = 0xC90; // from gp
constexpr u32 codec_table_entries = 64;
constexpr u32 name_limit = 1024;
constexpr i32 not_loaded = -1;

bool trace_on() {
    static const bool on = marlix::env_present("MARLIX_TRACE");
    return on;
}

std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

// The game loads its audio and video codec modules from the disc and keeps their uids in a
// table. The modules' code is already translated, so the hook only checks that each file is
// in the game tree and gives it a uid from the kernel's module counter.
void ombrel_load_codec_modules(Runtime& rt, AllegrexContext& ctx) {
    const ProfileHookServices& services = profile_hook_services();
    const std::string prefix = marlix::read_string(rt, codec_folder_address, name_limit);
    const u32 table = ctx.gpr[marlix::reg_gp] + codec_table_offset;
    u32 loaded = 0;
    for (u32 i = 0; i < codec_table_entries; ++i) {
        const u32 entry = table + 8 * i;
        const u32 name_pointer = marlix::read32(rt, entry);
        if (name_pointer == 0) break;
        if (static_cast<i32>(marlix::read32(rt, entry + 4)) != not_loaded) continue;
        const std::string name = marlix::read_string(rt, name_pointer, name_limit);
        if (trace_on())
            std::fprintf(stderr, "[hle] codec entry %u name=%s existing=-1\n", i, name.c_str());
        const std::string guest_path = upper_case(prefix + name);
        const std::filesystem::path host_path = services.resolve_guest_path(rt, guest_path);
        if (!regular_file(host_path)) {
            marlix::stop(rt, "Required PSP module is missing: " + guest_path + " -> " +
                                 host_path.string());
            return;
        }
        marlix::store32_checked(rt, entry + 4, static_cast<u32>(services.take_module_uid()));
        ++loaded;
    }
    if (trace_on())
        std::fprintf(stderr, "[hle] codec modules ready: %u prefix=%s\n", loaded, prefix.c_str());
    ctx.gpr[marlix::reg_v0] = 0;
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

} // namespace ombrel
