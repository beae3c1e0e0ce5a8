/*
 * Keeps the process-wide table of display lists and hands out their ids, turns a SIGNAL or FINISH
 * into a pending callback event, and saves and restores the GE state around a list. A save makes
 * two copies: one inside the list, which the restore reads, and one as command words in guest
 * memory, which the restore ignores. Lists without a context address are neither saved nor
 * restored.
 */
#include "ge/ge_list.h"

#include "runtime/memory.h"

namespace marlix {

namespace {

// The register ranges of the command-word context, first code in the low byte.
constexpr u16 context_ranges[] = {0x0200, 0x1010, 0x2812, 0x332C, 0x3836, 0x4D42, 0x5150, 0x5853,
                                  0xB55B, 0xC3B8, 0xD0C5, 0xE9D2, 0xECEB, 0xEEEE, 0xF6F0, 0xF9F8};

class ContextWriter {
  public:
    ContextWriter(Runtime& rt, u32 address) : rt_(rt), address_(address) {}
    void put(u32 word) { store32(rt_, address_ + 4 * index_++, word); }
    void skip_to(u32 index) { index_ = index; }
    // An index command followed by one data command per matrix word.
    void matrix(u32 index_code, const u32* words, u32 count) {
        put(index_code << 24);
        // The data code is the index code plus one, and the shift turns a stored word back into
        // its 24-bit operand: 0x3F800000 in the world matrix is written as 0x3B3F8000.
        for (u32 i = 0; i < count; ++i) put(((index_code + 1) << 24) | (words[i] >> 8));
    }

  private:
    Runtime& rt_;
    u32 address_;
    u32 index_ = 0;
};

} // namespace

// The reported numbering differs from the enum's, so a cast will not do: stalled is 5 in the enum
// but reported as 3.
u32 reported_list_state(GeListState state) {
    switch (state) {
    case GeListState::queued: return 1;
    case GeListState::running: return 2;
    case GeListState::stalled: return 3;
    case GeListState::paused: return 4;
    case GeListState::error: return 0x80000100;
    case GeListState::free:
    case GeListState::finished: return 0;
    }
    return 0;
}

bool list_holds_id(GeListState state) {
    return state != GeListState::free && state != GeListState::finished;
}

GeListTables& ge_list_tables() {
    static GeListTables tables;
    return tables;
}

void reset_ge_list_tables() {
    ge_list_tables() = GeListTables{};
}

u32 allocate_ge_list_id(GeListTables& tables) {
    for (u32 i = 0; i < ge_list_slots; ++i) {
        // The search starts after the last id given out and wraps: with the cursor at 63 and slot
        // 63 held, i = 1 gives slot 0, and the cursor moves to 1. The mask needs a power-of-two
        // slot count.
        const u32 slot = (tables.id_cursor + i) & (ge_list_slots - 1);
        const u32 id = ge_list_id_base | slot;
        const auto found = tables.lists.find(id);
        if (found == tables.lists.end() || !list_holds_id(found->second.state)) {
            tables.id_cursor = (slot + 1) & (ge_list_slots - 1);
            return id;
        }
    }
    return 0;
}

u32 event_next_pc(u32 next_pc) {
    return ge_compiled_sdk_version() >= 0x02000011 ? next_pc : 0;
}

bool queue_ge_callback(const GeList& list, bool signal, u16 value, u32 next_pc,
                       std::vector<GeCallbackEvent>& events) {
    const auto& callbacks = ge_list_tables().callbacks;
    const auto found = callbacks.find(list.callback_id);
    if (found == callbacks.end()) return false;
    const GeCallbackRecord& record = found->second;
    const u32 function = signal ? record.signal_func : record.finish_func;
    if (function == 0) return false;
    const u32 argument = signal ? record.signal_arg : record.finish_arg;
    events.push_back({function, value, argument, event_next_pc(next_pc)});
    return true;
}

void save_list_context(Runtime& rt, GeList& list) {
    if (list.context_addr == 0) return;
    list.context_saved = true;
    list.saved_state = ge_state();
    write_ge_context(rt, list.context_addr, ge_state());
}

// The block needs 2048 writable bytes. Three address words sit at 5 to 7 and the commands run from
// word 17 to word 384; the rest stays zero.
void write_ge_context(Runtime& rt, u32 address, const GeState& state) {
    zero(rt, address, 2048);
    ContextWriter out(rt, address);
    out.skip_to(5);
    out.put(state.vaddr);
    out.put(state.iaddr);
    out.put(state.offset);
    out.skip_to(17);
    for (const u16 range : context_ranges) {
        const u32 first = range & 0xFF;
        const u32 last = range >> 8;
        for (u32 c = first; c <= last; ++c) out.put(state.regs[c]);
    }
    const GeTransformState& t = state.transform;
    out.matrix(0x2A, t.bone, 96);
    out.matrix(0x3A, t.world, 12);
    out.matrix(0x3C, t.view, 12);
    out.matrix(0x3E, t.projection, 16);
    out.matrix(0x40, t.texgen, 12);
    // Replaying the data words moves each index, the bone index to 96 for example, so the saved
    // indices come after them.
    out.put(0x2A000000 | (t.bone_index & 0x7F));
    out.put(0x3A000000 | (t.world_index & 0xF));
    out.put(0x3C000000 | (t.view_index & 0xF));
    out.put(0x3E000000 | (t.projection_index & 0xF));
    out.put(0x40000000 | (t.texgen_index & 0xF));
    out.put(ge_cmd::end << 24);
}

void restore_list_context(const GeList& list) {
    if (!list.context_saved) return;
    GeState& state = ge_state();
    for (u32 c = 0; c < 256; ++c) state.regs[c] = list.saved_state.regs[c];
    // The registers were replaced without record_ge_command, which would have compared old and new
    // words, so every generation moves and caches rebuild.
    bump_all_generations(ge_state_generations());
    state.transform = list.saved_state.transform;
    state.offset = list.saved_state.offset;
    state.vaddr = list.saved_state.vaddr;
    state.iaddr = list.saved_state.iaddr;
    state.bbox_visible = list.saved_state.bbox_visible;
}

GeServiceReaders& ge_service_readers() {
    static GeServiceReaders readers;
    return readers;
}

u32 ge_compiled_sdk_version() {
    const auto reader = ge_service_readers().compiled_sdk_version;
    return reader ? reader() : 0;
}

u64 ge_vblank_count() {
    const auto reader = ge_service_readers().vblank_count;
    return reader ? reader() : 0;
}

} // namespace marlix
