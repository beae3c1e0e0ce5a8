/*
 * Reads the per-game table line by line. A line is split into fields, wrapped in a row reader that
 * checks counts and converts numbers, registers and symbol names, and then stored in the table
 * according to its first field. Errors carry the line number and end the parse, so a caller gets a
 * whole table or an exception. Lookups of predicted indirect calls run later over the stored
 * ranges.
 */
#include "tools/marlixc/decode/game_table.h"

#include "runtime/context.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/decode/text_lines.h"

#include <charconv>

namespace marlixc {

namespace {

// Splits a row into fields, honouring double quotes and their escapes.
std::vector<std::string> fields_of(std::string_view line, int line_number) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        // A # starts a comment only where a field could begin; inside an unquoted field, as in
        // a#b, it is kept.
        if (line[i] == '#') break;
        std::string field;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    throw marlix::Error("game table line " + std::to_string(line_number) +
                                        ": unterminated quoted field");
                if (line[i] == '"') break;
                // \n becomes a newline and any other escaped character stands for itself, so \"
                // does not close the field.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    field += line[i] == 'n' ? '\n' : line[i];
                } else {
                    field += line[i];
                }
            }
            // Steps over the closing quote. The field is stored even when empty, so "" still
            // counts as one.
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') field += line[i++];
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Holds the resolver by reference, so a reader must not outlive it; each one here lasts for a
// single row.
class RowReader {
  public:
    RowReader(std::vector<std::string> fields, int line_number, const SymbolResolver& symbols)
        : fields_(std::move(fields)), line_(line_number), symbols_(symbols) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw marlix::Error("game table line " + std::to_string(line_) + ": " + what);
    }
    // The count includes the row's kind, so expect(3) means two arguments. Call it before reading
    // arguments, since the accessors index without a bounds check.
    void expect(std::size_t count) const {
        if (fields_.size() != count)
            fail(fields_[0] + " takes " + std::to_string(count - 1) + " fields");
    }
    const std::string& text(std::size_t i) const { return fields_[i]; }

    u32 number(std::size_t i) const {
        std::string_view t = fields_[i];
        int base = 10;
        // from_chars does not accept a 0x prefix itself, so it is removed and the base set by
        // hand. The whole field must then be digits that fit 32 bits.
        if (t.starts_with("0x") || t.starts_with("0X")) {
            t.remove_prefix(2);
            base = 16;
        }
        u32 value = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, base);
        if (ec != std::errc() || end != t.data() + t.size() || t.empty())
            fail("bad number \"" + fields_[i] + "\"");
        return value;
    }

    u32 address(std::size_t i) const {
        // An empty name would match the executable's null symbol.
        if (fields_[i].empty()) fail("empty address");
        // A leading digit decides for a number, so a symbol starting with one cannot be named.
        // With no resolver set, every name is reported as unknown.
        const char c = fields_[i][0];
        if (c >= '0' && c <= '9') return number(i);
        if (auto value = symbols_ ? symbols_(fields_[i]) : std::nullopt) return *value;
        fail("unknown symbol \"" + fields_[i] + "\"");
    }

    // Names are tried first, then plain numbers from 0 to 31.
    u32 reg(std::size_t i) const {
        for (u32 r = 0; r < 32; ++r)
            if (fields_[i] == marlix::gpr_names[r]) return r;
        const u32 r = number(i);
        if (r >= 32) fail("bad register \"" + fields_[i] + "\"");
        return r;
    }

  private:
    std::vector<std::string> fields_;
    int line_;
    const SymbolResolver& symbols_;
};

void apply_row(GameTable& table, const RowReader& row) {
    const std::string& kind = row.text(0);
    if (kind == "windows") {
        row.expect(3);
        table.window_base = row.address(1);
        table.window_count = row.number(2);
        // Only the range check uses the masked address; the stored base keeps its upper bits. The
        // 64-bit arithmetic stops a large count from wrapping round and passing.
        const u64 first = *table.window_base & marlix::guest_mask;
        if (first < marlix::ram_start || *table.window_count == 0 ||
            first + u64{*table.window_count} * window_size > marlix::ram_end)
            row.fail("windows must lie inside guest RAM");
    } else if (kind == "entry") {
        row.expect(2);
        table.entries.insert(row.address(1));
    } else if (kind == "predicted-call") {
        row.expect(2);
        table.predicted_calls.insert(row.address(1));
    } else if (kind == "predicted-indirect-call") {
        row.expect(5);
        table.predicted_indirect_calls.push_back(
            {row.address(1), row.address(2), row.reg(3), row.address(4)});
    } else if (kind == "trap-text") {
        row.expect(3);
        // A later row for the same address replaces the earlier text.
        table.trap_texts[row.address(1)] = row.text(2);
    } else if (kind == "copy-loop") {
        row.expect(2);
        table.copy_loops.insert(row.address(1));
    } else if (kind == "insert") {
        row.expect(4);
        if (row.text(2) != "before" && row.text(2) != "after")
            row.fail("insert wants before or after");
        // Several insertions may share an address; the multimap keeps them in file order.
        table.insertions.emplace(row.address(1), Insertion{row.text(2) == "after", row.text(3)});
    } else if (kind == "insert-at") {
        row.expect(5);
        if (row.text(3) != "before" && row.text(3) != "after")
            row.fail("insert-at wants before or after");
        table.anchored_insertions.push_back(
            {row.address(1), row.text(2), Insertion{row.text(3) == "after", row.text(4)}});
    } else if (kind == "include") {
        row.expect(2);
        table.includes.push_back(row.text(1));
    } else {
        row.fail("unknown row \"" + kind + "\"");
    }
}

} // namespace

// Both ends of a range are included, and the first matching row in file order wins. With rows
// 0x100 to 0x120 and 0x110 to 0x130 for one register, address 0x118 takes the first row's target.
std::optional<u32> GameTable::predicted_indirect(u32 address, u32 reg) const {
    for (const PredictedIndirectCall& call : predicted_indirect_calls)
        if (address >= call.first && address <= call.last && reg == call.reg) return call.target;
    return std::nullopt;
}

GameTable parse_game_table(std::string_view text, const SymbolResolver& symbols) {
    GameTable table;
    for_each_line(text, [&](std::string_view line, int line_number) {
        auto fields = fields_of(line, line_number);
        // Blank and comment-only lines yield no fields and are skipped, which guarantees that a
        // row has a kind to read.
        if (!fields.empty()) apply_row(table, RowReader(std::move(fields), line_number, symbols));
    });
    return table;
}

} // namespace marlixc
