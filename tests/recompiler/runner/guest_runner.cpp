/*
 * Builds a new runtime around one executable in the constructor, then lets a test start guest code
 * in it repeatedly. run and call both go through start, which sets only gp, sp and ra, so other
 * registers, guest memory and runtime state carry over from one call to the next. symbol works
 * apart from that runtime: it loads the executable again and searches its symbol table.
 */
#include "tests/recompiler/runner/guest_runner.h"

#include "runtime/dispatch/dispatch.h"
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

namespace marlix::test {

namespace {

void thread_return(Runtime& rt, AllegrexContext&) {
    stop(rt, "All PSP threads completed");
}

} // namespace

GuestRunner::GuestRunner(const std::string& elf_path, Registration registration,
                         const RunSettings& settings)
    : runtime_(std::make_unique<Runtime>()), elf_path_(elf_path),
      max_dispatches_(settings.max_dispatches) {
    const ElfImage image = load_executable(elf_path);
    image.load_segments(*runtime_);
    image.apply_relocations(*runtime_);
    entry_ = image.entry_address();
    // Without module information gp_ keeps its 0, and start hands that to the guest.
    if (const auto info = image.read_module_info(*runtime_)) gp_ = info->gp;
    runtime_->units_enabled = settings.units_enabled;
    registration(*runtime_);
    register_function(*runtime_, 0, thread_return, "psp_thread_return");
    runtime_->chain_limit = settings.chain_limit;
}

void GuestRunner::start(u32 pc) {
    AllegrexContext& c = runtime_->context;
    c.gpr[reg_gp] = gp_;
    c.gpr[reg_sp] = ram_end - 256;
    c.gpr[reg_ra] = 0;
    marlix::run(*runtime_, pc, max_dispatches_);
}

void GuestRunner::run() {
    start(entry_);
}

void GuestRunner::call(u32 pc, u32 a0, u32 a1) {
    runtime_->context.gpr[reg_a0] = a0;
    runtime_->context.gpr[reg_a1] = a1;
    start(pc);
}

std::vector<u32> GuestRunner::words(u32 address, u32 count) {
    std::vector<u32> out;
    for (u32 i = 0; i < count; ++i) out.push_back(read32(*runtime_, address + 4 * i));
    return out;
}

u32 GuestRunner::symbol(const std::string& name) const {
    const ElfImage image = load_executable(elf_path_);
    for (const ElfSection& section : image.sections) {
        // Type 2 is an ELF symbol table, and its link is the index of the section that holds the
        // names.
        if (section.type != 2 || section.link >= image.sections.size()) continue;
        const ElfSection& names = image.sections[section.link];
        // A 32-bit symbol entry has 16 bytes, with the name's offset first and the value at byte
        // 4. A trailing partial entry is not read: a size of 40 gives two entries.
        for (u32 at = section.offset; at + 16 <= section.offset + section.size; at += 16) {
            auto word = [&](u32 o) {
                return u32{image.bytes[o]} | u32{image.bytes[o + 1]} << 8 |
                       u32{image.bytes[o + 2]} << 16 | u32{image.bytes[o + 3]} << 24;
            };
            const char* text =
                reinterpret_cast<const char*>(image.bytes.data() + names.offset + word(at));
            // The first match wins; the bias turns the file's value into the loaded address.
            if (name == text) return word(at + 4) + image.load_bias();
        }
    }
    throw Error("no symbol " + name + " in " + elf_path_);
}

} // namespace marlix::test
