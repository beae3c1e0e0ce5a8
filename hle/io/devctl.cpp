// sceIoDevctl: the few memory-stick queries the game makes. Every other command is refused.
#include "hle/io/file_handlers.h"
#include "hle/io/io_switches.h"
#include "runtime/memory.h"

#include <cstdio>
#include <string>

namespace marlix {

namespace {

// The guest buffers of one call: two addresses, each with its length in bytes.
struct DevctlArgs {
    u32 input;
    u32 input_length;
    u32 output;
    u32 output_length;
};

// Whether a result word can be written to the output. With `need_length` the game must also have
// declared at least 4 bytes; without it the declared length is ignored.
bool word_out(Runtime& rt, const DevctlArgs& a, bool need_length) {
    return a.output != 0 && (!need_length || a.output_length > 3) && valid_range(rt, a.output, 4);
}

// Hands back the word that `set_status` last stored, and accepts any declared output length.
bool store_status(Runtime& rt, const DevctlArgs& a) {
    if (!word_out(rt, a, false)) return false;
    store32_checked(rt, a.output, ms_status_word);
    return true;
}

bool set_status(Runtime& rt, const DevctlArgs& a) {
    if (a.input == 0 || a.input_length <= 3 || !valid_range(rt, a.input, 4)) return false;
    // Any nonzero input is stored as 1, so setting 5 and querying again gives 1.
    ms_status_word = read32(rt, a.input) != 0 ? 1 : 0;
    return true;
}

bool store_zero(Runtime& rt, const DevctlArgs& a) {
    if (!word_out(rt, a, true)) return false;
    store32_checked(rt, a.output, 0);
    return true;
}

bool store_one(Runtime& rt, const DevctlArgs& a) {
    if (!word_out(rt, a, true)) return false;
    store32_checked(rt, a.output, 1);
    return true;
}

// A command counts as known only together with one of its two device names, compared whole: "ms0:"
// matches, "ms0:/" does not. `run` returns false when the buffers do not fit.
struct DevctlCommand {
    u32 command;
    const char* devices[2];
    bool (*run)(Runtime&, const DevctlArgs&);
};

constexpr DevctlCommand devctl_commands[] = {
    {0x02425823, {"fatms0:", "ms0:"}, store_status},
    {0x02415823, {"fatms0:", "ms0:"}, set_status},
    {0x02425824, {"fatms0:", "ms0:"}, store_zero},
    {0x02025806, {"mscmhc0:", "ms0:"}, store_one},
};

const DevctlCommand* find_command(u32 command, const std::string& device) {
    for (const DevctlCommand& entry : devctl_commands)
        if (entry.command == command && (device == entry.devices[0] || device == entry.devices[1]))
            return &entry;
    return nullptr;
}

} // namespace

void sceIoDevctl(Runtime& rt, AllegrexContext& ctx) {
    const u32 name = ctx.gpr[reg_a0];
    // A null name is not read from guest memory; it matches no table entry, so the command is
    // refused.
    const std::string device = name != 0 ? read_string(rt, name, 128) : std::string();
    const u32 command = ctx.gpr[reg_a1];
    // The fifth and sixth arguments continue in t0 and the register after it.
    const DevctlArgs args{ctx.gpr[reg_a2], ctx.gpr[reg_a3], ctx.gpr[reg_t0], ctx.gpr[reg_t0 + 1]};
    if (const DevctlCommand* entry = find_command(command, device)) {
        ctx.gpr[reg_v0] = entry->run(rt, args) ? 0 : io_error_invalid;
        return;
    }
    if (trace_diag())
        std::fprintf(stderr,
                     "[hle] unsupported sceIoDevctl device=%s cmd=0x%X in=0x%X/%u out=0x%X/%u\n",
                     device.c_str(), command, args.input, args.input_length, args.output,
                     args.output_length);
    ctx.gpr[reg_v0] = io_error_invalid;
}

} // namespace marlix
