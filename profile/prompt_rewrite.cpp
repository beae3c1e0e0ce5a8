#include "profile/prompt_rewrite.h"

#include "profile/prompt_swap.h"
#include "runtime/runtime.h"

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace ombrel {

namespace fs = std::filesystem;

namespace {

struct PromptRow {
    std::u16string_view psp;
    std::u16string_view keyboard;
    std::u16string_view pad;
};

// The in-text button symbols, replaced in every entry.
constexpr std::array<PromptRow, 4> button_tokens{{
    {u"~X~", u"Space", u"A"},
    {u"~O~", u"Left mouse", u"B"},
    {u"~S~", u"Left Shift", u"X"},
    {u"~T~", u"F", u"Y"},
}};

// The control phrases of the help texts. A phrase that contains another comes first, so that
// "L button + analog stick down" is replaced whole before "analog stick down" or "L button"
// could take part of it.
constexpr std::array<PromptRow, 33> control_phrases{{
    {u"L button + analog stick down", u"Middle mouse + S", u"LB + Left stick down"},
    {u"L button + analog stick left", u"Middle mouse + A", u"LB + Left stick left"},
    {u"L button + analog stick right", u"Middle mouse + D", u"LB + Left stick right"},
    {u"L button + down button", u"Middle mouse + Down arrow", u"LB + D-pad down"},
    {u"L button + left button", u"Middle mouse + Q", u"LB + D-pad left"},
    {u"L button + right button", u"Middle mouse + E", u"LB + D-pad right"},
    {u"L button + R button", u"Middle mouse + Right mouse", u"LB + RB"},
    {u"R button + L button", u"Right mouse + Middle mouse", u"RB + LB"},
    {u"L button and R button", u"Middle mouse and Right mouse", u"LB and RB"},
    {u"analog stick left and analog stick right", u"A and D", u"Left stick left and right"},
    {u"analog stick up and analog stick down", u"W and S", u"Left stick up and down"},
    {u"left button and right button", u"Q and E", u"D-pad left and right"},
    {u"up button and down button", u"Up and Down arrows", u"D-pad up and down"},
    {u"analog stick left", u"A", u"Left stick left"},
    {u"analog stick right", u"D", u"Left stick right"},
    {u"analog stick up", u"W", u"Left stick up"},
    {u"analog stick down", u"S", u"Left stick down"},
    {u"analog stick", u"WASD", u"Left stick"},
    {u"directional buttons", u"arrow keys", u"D-pad"},
    {u"the down button", u"the Down arrow", u"D-pad down"},
    {u"the up button", u"the Up arrow", u"D-pad up"},
    {u"down button", u"Down arrow", u"D-pad down"},
    {u"up button", u"Up arrow", u"D-pad up"},
    {u"left button", u"Q", u"D-pad left"},
    {u"right button", u"E", u"D-pad right"},
    {u"SELECT button", u"Tab", u"Back"},
    {u"L button", u"Middle mouse", u"LB"},
    {u"R button", u"Right mouse", u"RB"},
    {u"D-PAD LEFT/RIGHT", u"Q/E", u"D-pad left/right"},
    {u"CROSS", u"Space", u"A"},
    {u"CIRCLE", u"Left mouse", u"B"},
    {u"SQUARE", u"Left Shift", u"X"},
    {u"TRIANGLE", u"F", u"Y"},
}};

// Replaces every match of each row in turn. The search goes on after the inserted text, so a
// row never rewrites its own replacement; later rows see what earlier ones left.
template <std::size_t N>
bool replace_all(std::u16string& text, const std::array<PromptRow, N>& rows, u32 mode) {
    bool changed = false;
    for (const PromptRow& row : rows) {
        const std::u16string_view with = mode == pad_form ? row.pad : row.keyboard;
        for (std::size_t at = text.find(row.psp); at != std::u16string::npos;
             at = text.find(row.psp, at)) {
            text.replace(at, row.psp.size(), with);
            at += with.size();
            changed = true;
        }
    }
    return changed;
}

// The entries that explain the controls: the control screens, the help pages and three debug
// screens.
bool explains_controls(std::string_view key) {
    if (key.size() >= 3 && key[0] == 'C' && key[1] >= '0' && key[1] <= '3') return true;
    return key.starts_with("EMHELP") || key == "DBGHELP" || key == "DBGQUIT" || key == "DBGSEL";
}

std::u16string entry_text(const std::u16string& text, std::size_t start) {
    const std::size_t end = text.find(u'\0', start);
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

std::optional<std::vector<u8>> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Writes under a name of its own and renames it over the target, so no reader (another run, or
// the disc of this one) ever sees half a file.
bool write_file_atomically(const fs::path& target, const std::vector<u8>& bytes) {
    std::random_device entropy;
    fs::path temporary = target;
    temporary += "." + std::to_string(entropy()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

std::optional<fs::path> rewrite_and_write(const fs::path& source) {
    const std::optional<std::vector<u8>> bytes = read_file(source);
    if (!bytes) return std::nullopt;
    std::vector<TextTable> tables;
    if (!parse_text_table(*bytes, tables)) return std::nullopt;
    std::vector<std::optional<std::vector<u8>>> blocks(tables.size());
    bool rewritten = false;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!tables[i].parsed) continue;
        std::vector<u8> block;
        if (!rewrite_text_table(tables[i], block)) continue;
        blocks[i] = std::move(block);
        rewritten = true;
    }
    if (!rewritten) return std::nullopt;
    const std::optional<std::vector<u8>> file = assemble_text_table(*bytes, tables, blocks);
    if (!file) return std::nullopt;
    const fs::path folder = fs::temp_directory_path() / "OmbrelNative_prompts";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path target = folder / "ENGLISH.QLX";
    if (!write_file_atomically(target, *file)) return std::nullopt;
    return target;
}

} // namespace

bool rewrite_prompt_text(std::string_view key, std::u16string& text, u32 mode) {
    bool changed = replace_all(text, button_tokens, mode);
    if (explains_controls(key)) changed = replace_all(text, control_phrases, mode) || changed;
    return changed;
}

bool rewrite_text_table(const TextTable& table, std::vector<u8>& out) {
    TextTable rebuilt = table;
    rebuilt.text.clear();
    std::vector<PromptSwapItem> items;
    bool changed = false;
    for (TextKey& key : rebuilt.keys) {
        const std::size_t start = key.offset / 2;
        if (start > table.text.size()) return false;
        std::u16string keyboard = entry_text(table.text, start);
        std::u16string pad = keyboard;
        const bool replaced = rewrite_prompt_text(key.key, keyboard, keyboard_form);
        rewrite_prompt_text(key.key, pad, pad_form);
        const u64 new_offset = u64{rebuilt.text.size()} * 2;
        const std::size_t slot = std::max(keyboard.size(), pad.size()) + 1;
        // Many keys on one long text multiply it; a text the game could not even hold in its
        // memory marks a broken file, and the table is left as it is.
        if (new_offset + 2 * u64{slot} > marlix::ram_size) return false;
        key.offset = static_cast<u32>(new_offset);
        if (replaced) {
            changed = true;
            if (table.name == "MAIN")
                items.push_back({key.offset, keyboard, pad, static_cast<u32>(slot)});
        }
        rebuilt.text += keyboard;
        rebuilt.text.append(slot - keyboard.size(), u'\0');
    }
    if (!changed) return false;
    const std::size_t block_start = out.size();
    const std::size_t data_start = write_text_block(rebuilt, out);
    if (out.size() - block_start > 0xFFFFFFFFu) {
        out.resize(block_start);
        return false;
    }
    for (PromptSwapItem& item : items) item.offset += static_cast<u32>(data_start);
    std::vector<PromptSwapItem>& list = prompt_swap_list();
    list.insert(list.end(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
    return true;
}

std::optional<fs::path> rewrite_prompt_table(const fs::path& source) {
    prompt_swap_list().clear();
    std::optional<fs::path> written;
    try {
        written = rewrite_and_write(source);
    } catch (const std::exception&) {
        // Whatever failed, the game's own file is served.
    }
    // The game reads its own file then, which holds none of the keyboard forms: searching
    // guest memory for them every two seconds would find nothing.
    if (!written) prompt_swap_list().clear();
    return written;
}

} // namespace ombrel
