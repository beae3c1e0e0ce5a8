// The savedata utility's status machine: init, update (which runs the request), status reads
// and shutdown.
#include "hle/utility/savedata.h"
#include "runtime/config/environment.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

namespace b = savedata_block;
namespace r = savedata_result;

namespace {

bool savedata_trace() {
    // Looked up once, on the first call; a later change of the variable has no effect.
    static const bool on = env_present("MARLIX_TRACE");
    return on;
}

void trace_init(Runtime& rt, u32 param, u32 size) {
    if (!savedata_trace()) return;
    std::fprintf(stderr, "[hle] savedata init mode=%u game=%s save=%s file=%s size=0x%s\n",
                 read32(rt, param + b::mode),
                 read_guest_cstring(rt, param + b::game_name, b::game_name_bytes).c_str(),
                 read_guest_cstring(rt, param + b::save_name, b::save_name_bytes).c_str(),
                 read_guest_cstring(rt, param + b::file_name, b::file_name_bytes).c_str(),
                 hex_lower(size).c_str());
}

} // namespace

SavedataDialogState& savedata_dialog() {
    static SavedataDialogState state;
    return state;
}

void reset_savedata_dialog() {
    savedata_dialog() = SavedataDialogState{};
}

void savedata_init_start(Runtime& rt, AllegrexContext& ctx) {
    SavedataDialogState& dialog = savedata_dialog();
    const u32 param = ctx.gpr[reg_a0];
    // Status 4 also counts as busy: after a shutdown the game has to read the status once before
    // it can init again.
    if (dialog.status != 0) {
        ctx.gpr[reg_v0] = r::busy;
        return;
    }
    // The size word comes first, because it decides how much more of the block is checked.
    if (param == 0 || !valid_range(rt, param, 4)) {
        ctx.gpr[reg_v0] = r::bad_block;
        return;
    }
    const u32 size = read32(rt, param + b::size);
    // The minimum, 1472, ends just after the three words of snd0 (1460 + 12). A longer block is
    // checked up to 1536 bytes at most.
    if (size < b::minimum_size || !valid_range(rt, param, std::min(size, b::checked_size))) {
        ctx.gpr[reg_v0] = r::bad_block;
        return;
    }
    dialog = {1, param, false};
    store32_checked(rt, param + b::result, 0);
    trace_init(rt, param, size);
    ctx.gpr[reg_v0] = 0;
}

void savedata_update(Runtime& rt, AllegrexContext& ctx) {
    SavedataDialogState& dialog = savedata_dialog();
    if (dialog.status == 0 || dialog.status == 4) {
        ctx.gpr[reg_v0] = r::busy;
        return;
    }
    // The first update after init only moves the status on. If a status read has already done so,
    // this update runs the request.
    if (dialog.status == 1) {
        dialog.status = 2;
    } else if (dialog.status == 2 && !dialog.executed) {
        // The request runs to its end inside this call. Its result goes into the block; v0 is 0
        // even when the request failed.
        const u32 result = run_savedata_request(rt, dialog.param);
        store32_checked(rt, dialog.param + b::result, result);
        dialog.executed = true;
        dialog.status = 3;
        if (savedata_trace())
            std::fprintf(stderr, "[hle] savedata operation result=0x%X\n", result);
    }
    ctx.gpr[reg_v0] = 0;
}

void savedata_get_status(Runtime&, AllegrexContext& ctx) {
    SavedataDialogState& dialog = savedata_dialog();
    // The value returned is the one before the move: after init the reads give 1, then 2, and
    // after a shutdown 4 once, then 0.
    ctx.gpr[reg_v0] = static_cast<u32>(dialog.status);
    if (dialog.status == 1)
        dialog.status = 2;
    else if (dialog.status == 4)
        reset_savedata_dialog();
}

void savedata_shutdown_start(Runtime&, AllegrexContext& ctx) {
    SavedataDialogState& dialog = savedata_dialog();
    if (dialog.status != 3) {
        ctx.gpr[reg_v0] = r::busy;
        return;
    }
    dialog.status = 4;
    ctx.gpr[reg_v0] = 0;
}

} // namespace marlix
