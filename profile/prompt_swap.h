// Keyboard and pad button prompts in the game's own text table.
//
// When keyboard prompts are on, the game's text table file is served rewritten: every entry
// that names a button has a slot long enough for both its keyboard and its pad form, and the
// file holds the keyboard forms (profile/prompt_rewrite.h writes it). `prompt_swap_list()`
// names those slots. Once per vblank `swap_prompt_texts` keeps the copy of the table in guest
// memory in step with the input in use: it finds the table (a search at most every 120
// vblanks while it is not located), checks each vblank that it is still there, and rewrites
// every slot when the player switches between pad and keyboard.
//
// Every guest read and write is range-checked first, so a table that moved, shrank or was
// never there only makes the swap stop. Main thread only.
#pragma once

#include "runtime/runtime.h"

#include <string>
#include <vector>

namespace ombrel {

using marlix::u32;
using marlix::u64;

struct PromptSwapItem {
    u32 offset = 0; // byte offset of the slot from the start of the table block
    std::u16string keyboard_text;
    std::u16string pad_text;
    u32 slot_length = 0; // in UTF-16 units: the longer form plus 1
};

std::vector<PromptSwapItem>& prompt_swap_list();

struct PromptSwapState {
    u32 base = 0; // guest address of the table block, 0 while not located
    u32 mode = 0; // 0 keyboard forms in guest memory, 1 pad forms
    u64 next_search_vblank = 0;
};
PromptSwapState& prompt_swap_state();

void swap_prompt_texts(marlix::Runtime& rt, u64 vblank, bool pad_active);

// True when guest memory at the address holds every unit of text followed by a NUL unit.
// False, without reading, when those bytes are not all in guest memory.
bool guest_wstring_equals(marlix::Runtime& rt, u32 address, const std::u16string& text);

} // namespace ombrel
