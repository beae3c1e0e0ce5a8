// Writes the starting corpus of the loader fuzz target into the folder given as argument:
// relocatable modules with every relocation type and a fixed-address executable.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "tests/loader/elf_builder.h"

using namespace marlix;
using namespace marlix::test;

namespace {

void write(const std::string& folder, const std::string& name, const ElfSpec& spec) {
    const std::vector<u8> bytes = build_elf(spec);
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ElfSpec every_relocation_type() {
    ElfSpec spec = sample_prx();
    std::vector<u8> relocations;
    // Gives each type its own word, so type 3 patches offset 12; the last argument alternates
    // between 0 and 1.
    for (u32 type = 0; type < 8; ++type) add_relocation(relocations, 4 * type, type, 0, type % 2);
    // In the MIPS ELF ABI type 5 is the high half of an address and type 6 the low half, and a low
    // half completes the high one before it, so this order matters.
    add_relocation(relocations, 0, 5, 0, 1);
    add_relocation(relocations, 8, 6, 0, 1);
    spec.segments.push_back({0x1000, words({0x3C040000, 0x24848000, 0, 0}), 0x100});
    spec.sections.push_back({".rel.data", 0x700000A0, 0, relocations});
    return spec;
}

ElfSpec fixed_address() {
    ElfSpec spec = sample_prx();
    // ELF type 2 is an executable linked to fixed addresses.
    spec.e_type = 2;
    spec.entry = 0x08804000;
    // Entry and segment share one base, and the section lies 0x40 bytes into it; change the three
    // together.
    spec.segments[0].vaddr = 0x08804000;
    spec.sections[0].addr = 0x08804040;
    return spec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: loader_seeds <folder>\n";
        return 2;
    }
    write(argv[1], "sample.prx", sample_prx());
    write(argv[1], "relocations.prx", every_relocation_type());
    write(argv[1], "fixed.elf", fixed_address());
    return 0;
}
