// One line of a dispatch diagnostic or probe, built piece by piece. Guest memory is read only
// where `valid_range` holds, so building a line never throws; `print` writes it to standard
// error.
#pragma once

#include "runtime/memory.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace marlix {

class DiagnosticLine {
  public:
    explicit DiagnosticLine(Runtime& rt, const char* tag) : rt_(rt), text_(tag) {}

    DiagnosticLine& text(const std::string& s) {
        text_ += s;
        return *this;
    }
    DiagnosticLine& hex(const char* label, u32 value) {
        return text(std::string(label) + hex32(value));
    }
    DiagnosticLine& dec(const char* label, u64 value) {
        return text(label + std::to_string(value));
    }
    DiagnosticLine& sdec(const char* label, i64 value) {
        return text(label + std::to_string(value));
    }

    // Each label followed by the general register it names, as hex32.
    DiagnosticLine& registers(std::initializer_list<std::pair<const char*, u32>> regs) {
        for (const auto& [label, index] : regs) hex(label, rt_.context.gpr[index]);
        return *this;
    }

    // Words of a guest object: each field's label, its offset and whether it prints in decimal.
    struct Field {
        const char* label;
        u32 offset;
        bool decimal = false;
    };
    DiagnosticLine& words(u32 base, std::initializer_list<Field> fields) {
        for (const Field& f : fields) {
            const u32 value = read32(rt_, base + f.offset);
            f.decimal ? dec(f.label, value) : hex(f.label, value);
        }
        return *this;
    }

    // " label" and the eight words at address as hex32, separated by commas, when all 32 bytes
    // are guest memory.
    DiagnosticLine& word_list(const char* label, u32 address) {
        if (!valid_range(rt_, address, 32)) return *this;
        text_ += label;
        for (u32 i = 0; i < 8; ++i) text_ += (i ? "," : "") + hex32(read32(rt_, address + 4 * i));
        return *this;
    }

    // The quoted guest string at address, cut short where it cannot be read.
    DiagnosticLine& quoted_string(const char* label, u32 address, u64 max) {
        if (!valid_range(rt_, address, 1)) return *this;
        text_ += label;
        text_ += '"';
        try {
            text_ += read_string(rt_, address, max);
            text_ += '"';
        } catch (const Error&) {
        }
        return *this;
    }

    void print() { std::fprintf(stderr, "%s\n", text_.c_str()); }

  private:
    Runtime& rt_;
    std::string text_;
};

} // namespace marlix
