/*
 * Answers the guest's load, start, stop and unload calls from one map of uid to started flag.
 * Loading checks only that the descriptor in a0 is known to file I/O and then enters a stopped
 * module. The later calls look that uid up and report through v0.
 */
#include "hle/io/modules.h"

#include "hle/io/io_state.h"
#include "hle/io/io_switches.h"
#include "runtime/memory.h"

#include <cstdio>
#include <unordered_map>

namespace marlix {

namespace {

constexpr u32 no_such_module = 0x8002012E;
constexpr u32 not_an_open_file = 0x80010009;

struct ModuleTable {
    std::unordered_map<i32, bool> started;
    i32 next_uid = 1024;
};

ModuleTable& modules() {
    static ModuleTable table;
    return table;
}

// A null or out-of-range status pointer is skipped, so the call it belongs to still succeeds.
void clear_status_word(Runtime& rt, u32 address) {
    if (address != 0 && valid_range(rt, address, 4)) store32_checked(rt, address, 0);
}

} // namespace

i32 add_loaded_module() {
    ModuleTable& table = modules();
    const i32 uid = table.next_uid++;
    table.started[uid] = false;
    return uid;
}

// Start, stop and unload answer `no_such_module` for such a uid, since `started` has no entry for
// it.
i32 take_module_uid() {
    return modules().next_uid++;
}

bool module_exists(i32 uid) {
    return modules().started.contains(uid);
}

// The counter goes back to 1024 with the table, so uids from before the reset are handed out
// again.
void reset_modules() {
    modules() = ModuleTable{};
}

void sceKernelLoadModuleByID(Runtime&, AllegrexContext& ctx) {
    const i32 fd = static_cast<i32>(ctx.gpr[reg_a0]);
    const IoState& io = io_state();
    if (!io.open_files.contains(fd) && !io.empty_umd_fds.contains(fd)) {
        if (io_diag())
            std::fprintf(stderr, "[module] sceKernelLoadModuleByID rejected fd=%d\n", fd);
        ctx.gpr[reg_v0] = not_an_open_file;
        return;
    }
    const i32 uid = add_loaded_module();
    if (io_diag())
        std::fprintf(stderr, "[module] sceKernelLoadModuleByID fd=%d -> uid=%d\n", fd, uid);
    ctx.gpr[reg_v0] = static_cast<u32>(uid);
}

void sceKernelStartModule(Runtime& rt, AllegrexContext& ctx) {
    const i32 uid = static_cast<i32>(ctx.gpr[reg_a0]);
    auto module = modules().started.find(uid);
    if (module == modules().started.end()) {
        ctx.gpr[reg_v0] = no_such_module;
        return;
    }
    clear_status_word(rt, ctx.gpr[reg_a3]);
    module->second = true;
    if (io_diag()) std::fprintf(stderr, "[module] sceKernelStartModule uid=%d status=0\n", uid);
    // Success returns the uid, not 0, also when the module was already started.
    ctx.gpr[reg_v0] = static_cast<u32>(uid);
}

void stop_module(Runtime& rt, AllegrexContext& ctx) {
    auto module = modules().started.find(static_cast<i32>(ctx.gpr[reg_a0]));
    if (module == modules().started.end()) {
        ctx.gpr[reg_v0] = no_such_module;
        return;
    }
    clear_status_word(rt, ctx.gpr[reg_a3]);
    // The entry stays, so a stopped module can be started again.
    module->second = false;
    ctx.gpr[reg_v0] = 0;
}

// The started flag is not consulted; a second unload of the same uid gets `no_such_module`.
void unload_module(Runtime&, AllegrexContext& ctx) {
    const bool removed = modules().started.erase(static_cast<i32>(ctx.gpr[reg_a0])) != 0;
    ctx.gpr[reg_v0] = removed ? 0 : no_such_module;
}

} // namespace marlix
