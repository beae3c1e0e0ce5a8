// The keyboard form of the game's text table.
//
// When keyboard prompts are on, the disc serves a rewritten copy of the game's "ENGLISH.QLX":
// in-text button symbols ("~X~") become keyboard keys in every entry, and in the entries that
// explain the controls (keys "C0".."C3*", "EMHELP*" and three debug screens) the handheld's
// control phrases become the PC's. Each entry of a rewritten table gets a slot long enough for
// both its keyboard and its pad form; for the "MAIN" table the slots of changed entries go to
// `prompt_swap_list()`, so that `swap_prompt_texts` can put the pad forms in when a pad is in
// use. The copy lives in "OmbrelNative_prompts" under the temporary folder.
//
// Every step tolerates a broken file: the result is then no copy, and the game reads its own.
// Main thread only (the disc registers the file inside a file-system call of the game).
#pragma once

#include "profile/text_table.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

enum PromptMode : u32 { keyboard_form = 0, pad_form = 1 };

// Rewrites the entry's text into the mode's form in place; true when anything was replaced.
bool rewrite_prompt_text(std::string_view key, std::u16string& text, u32 mode);

// Appends the rewritten block of a parsed table to `out` and its swap items (the "MAIN" table's
// changed entries, offsets from the block's start) to `prompt_swap_list()`. False, with nothing
// written, when no entry changes or a key points past the table's text.
bool rewrite_text_table(const TextTable& table, std::vector<u8>& out);

// Empties `prompt_swap_list()`, rewrites the game's text table at `source` and writes the copy;
// its path, or none when the game's own file is to be served (the list is then left empty).
std::optional<std::filesystem::path> rewrite_prompt_table(const std::filesystem::path& source);

} // namespace ombrel
