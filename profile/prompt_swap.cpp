/*
 * Keeps the button prompts in guest memory in the form that suits the input device in use. Each
 * call first checks that the block found earlier is still there, searches for it again if not, and
 * then rewrites the slots when the wanted form differs from the recorded one. The steps share one
 * item list and one state, both function-local statics.
 */
#include "profile/prompt_swap.h"

#include "runtime/memory.h"

#include <algorithm>
#include <functional>

namespace ombrel {

using namespace marlix;

namespace {

constexpr u64 search_interval = 120;
constexpr std::size_t min_needle_units = 12;
constexpr u32 search_start = 0x08800000;
constexpr u32 search_end = 0x0A000000;

const std::u16string& present_form(const PromptSwapItem& item, u32 mode) {
    return mode == 1 ? item.pad_text : item.keyboard_text;
}

// Base + offset as a guest address, or 0 when it would leave the 32-bit range.
u32 slot_address(u32 base, u32 offset) {
    return offset > 0xFFFFFFFFu - base ? 0 : base + offset;
}

// One comparison stands in for the whole table. The middle entry is compared in the form last
// written, so s.mode must match guest memory or a table still in place would count as lost.
bool still_located(Runtime& rt, const std::vector<PromptSwapItem>& items, PromptSwapState& s) {
    const PromptSwapItem& middle = items[items.size() / 2];
    const u32 address = slot_address(s.base, middle.offset);
    return address != 0 && guest_wstring_equals(rt, address, present_form(middle, s.mode));
}

// Little-endian UTF-16 with a closing NUL unit: "A" gives 41 00 00 00. The NUL keeps a longer text
// that merely begins with the needle from matching.
std::vector<u8> needle_bytes(const std::u16string& text) {
    std::vector<u8> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<u8>(unit & 0xFF));
        bytes.push_back(static_cast<u8>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// With 8 items this checks indices 2, 4 and 6; with one item, index 0 three times. The list must
// not be empty.
bool confirms(Runtime& rt, const std::vector<PromptSwapItem>& items, u32 candidate) {
    const std::size_t n = items.size();
    for (const std::size_t i : {n / 4, n / 2, 3 * n / 4}) {
        const u32 address = slot_address(candidate, items[i].offset);
        if (address == 0 || !guest_wstring_equals(rt, address, items[i].keyboard_text))
            return false;
    }
    return true;
}

void locate(Runtime& rt, const std::vector<PromptSwapItem>& items, PromptSwapState& s) {
    const auto probe = std::find_if(items.begin(), items.end(), [](const PromptSwapItem& i) {
        return i.keyboard_text.size() >= min_needle_units;
    });
    if (probe == items.end()) return;
    if (!valid_range(rt, search_start, u64{search_end} - search_start)) return;
    const u8* begin = host_pointer_const(rt, search_start, u64{search_end} - search_start);
    if (begin == nullptr) return;
    const u8* end = begin + (search_end - search_start);
    const std::vector<u8> needle = needle_bytes(probe->keyboard_text);
    const u8* hit =
        std::search(begin, end, std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    if (hit == end) return;
    const u32 found = search_start + static_cast<u32>(hit - begin);
    // The table starts before the text; an offset beyond the find would wrap below address 0.
    if (probe->offset > found) return;
    const u32 candidate = found - probe->offset;
    if (!confirms(rt, items, candidate)) return;
    s.base = candidate;
    // The search and the checks matched keyboard texts, so that form is in memory whatever the
    // mode was before.
    s.mode = 0;
}

void write_forms(Runtime& rt, const std::vector<PromptSwapItem>& items, u32 base, u32 want) {
    for (const PromptSwapItem& item : items) {
        const u32 address = slot_address(base, item.offset);
        if (address == 0 || !valid_range(rt, address, u64{item.slot_length} * 2)) continue;
        const std::u16string& text = present_form(item, want);
        // Writes the whole slot, so nothing of a longer earlier form stays: a 6-unit slot going
        // from "Space" to "A" gets "A" and five NULs.
        for (u32 i = 0; i < item.slot_length; ++i)
            store16_checked(rt, address + 2 * i, i < text.size() ? text[i] : u16{0});
    }
}

} // namespace

std::vector<PromptSwapItem>& prompt_swap_list() {
    static std::vector<PromptSwapItem> items;
    return items;
}

PromptSwapState& prompt_swap_state() {
    static PromptSwapState state;
    return state;
}

bool guest_wstring_equals(Runtime& rt, u32 address, const std::u16string& text) {
    if (!valid_range(rt, address, (u64{text.size()} + 1) * 2)) return false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const u32 at = address + static_cast<u32>(2 * i);
        const u16 unit = static_cast<u16>(read8(rt, at) | (read8(rt, at + 1) << 8));
        if (unit != (i < text.size() ? text[i] : u16{0})) return false;
    }
    return true;
}

void swap_prompt_texts(Runtime& rt, u64 vblank, bool pad_active) {
    const std::vector<PromptSwapItem>& items = prompt_swap_list();
    PromptSwapState& s = prompt_swap_state();
    if (items.empty()) return;
    if (s.base != 0 && !still_located(rt, items, s)) s.base = 0;
    if (s.base == 0 && vblank >= s.next_search_vblank) {
        // Set before the search so that a failed one waits too: a miss at vblank 1000 puts the
        // next try at 1120.
        s.next_search_vblank = vblank + search_interval;
        locate(rt, items, s);
    }
    const u32 want = pad_active ? 1 : 0;
    // A table located just above has mode 0, so an active pad gets its forms within the same call.
    if (s.base == 0 || want == s.mode) return;
    write_forms(rt, items, s.base, want);
    s.mode = want;
}

} // namespace ombrel
