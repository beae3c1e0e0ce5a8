// The executable loader: reads the game's decrypted ELF32 MIPS executable (fixed-address, or a
// relocatable PSP module loaded at 0x08804000), copies its loadable segments into guest
// memory, applies the PSP relocations and reads the module information.
//
// `main` drives it in this order: `load_executable`, construct the `Runtime`,
// `load_segments`, `apply_relocations`, and later `read_module_info`. Every failure is an
// `Error`; bad relocation entries are only counted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace marlix {

inline constexpr u16 elf_type_prx = 0xFFA0;
inline constexpr u32 prx_load_base = 0x08804000;
inline constexpr u32 section_type_psp_relocations = 0x700000A0;

struct ElfProgramHeader {
    u32 p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};

struct ElfSection {
    std::string name;
    u32 type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct RelocationStats {
    u32 total = 0;
    u32 r32 = 0;
    u32 r26 = 0;
    u32 hi16 = 0;
    u32 lo16 = 0;
    u32 unsupported = 0;
    u32 invalid = 0;
};

struct ModuleInfo {
    u16 attributes = 0;
    u8 version[2] = {};
    std::string name;
    u32 gp = 0;
    u32 lib_ent = 0;
    u32 lib_ent_end = 0;
    u32 lib_stub = 0;
    u32 lib_stub_end = 0;
    u32 address = 0;
};

class ElfImage {
  public:
    ElfImage(std::vector<u8> bytes, std::string path);

    std::vector<u8> bytes;
    std::string path;
    u16 e_type = 0;
    u32 e_entry = 0;
    std::vector<ElfProgramHeader> program_headers;
    std::vector<ElfSection> sections;

    bool is_prx() const { return e_type == elf_type_prx; }
    // 0x08804000 for a PRX, 0 otherwise.
    u32 load_bias() const { return is_prx() ? prx_load_base : 0; }
    // The entry address with the load bias applied.
    u32 entry_address() const { return e_entry + load_bias(); }

    std::vector<u32> segment_bases() const;
    void load_segments(Runtime& rt) const;
    RelocationStats apply_relocations(Runtime& rt) const;
    std::optional<ModuleInfo> read_module_info(Runtime& rt) const;

  private:
    void parse_elf();
};

ElfImage load_executable(const std::filesystem::path& path);

} // namespace marlix
