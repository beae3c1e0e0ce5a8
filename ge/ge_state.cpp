/*
 * Holds the GE register file and updates it one command word at a time. record_ge_command stores
 * the word, looks up in a compile-time table which generation counter it moves, and passes the
 * matrix and weight codes on to ge_matrix_command. The counters live apart from the state, so a
 * reset can zero the state while they keep growing. Code that replaces registers wholesale has to
 * move the generations itself.
 */
#include "ge/ge_state.h"

#include <array>
#include <cstring>

namespace marlix {

namespace {

enum class RegisterGroup : u8 { none, draw_state, lighting, camera_always, camera_on_change };

struct CodeRange {
    u8 first;
    u8 last;
    RegisterGroup group;
};

// Both ends are inclusive. Codes in no range, such as the bone, world and texgen uploads, are
// still stored but move no counter.
constexpr CodeRange grouped_ranges[] = {
    {0x12, 0x12, RegisterGroup::draw_state},       {0x17, 0x1B, RegisterGroup::lighting},
    {0x1E, 0x1F, RegisterGroup::draw_state},       {0x21, 0x23, RegisterGroup::draw_state},
    {0x3C, 0x3F, RegisterGroup::camera_always},    {0x42, 0x47, RegisterGroup::camera_on_change},
    {0x4C, 0x4D, RegisterGroup::camera_on_change}, {0x53, 0x58, RegisterGroup::lighting},
    {0x5B, 0x5D, RegisterGroup::lighting},         {0x5F, 0x9A, RegisterGroup::lighting},
    {0x9C, 0x9D, RegisterGroup::draw_state},       {0xA0, 0xB1, RegisterGroup::draw_state},
    {0xB8, 0xBF, RegisterGroup::draw_state},       {0xC2, 0xC3, RegisterGroup::draw_state},
    {0xC5, 0xCA, RegisterGroup::draw_state},       {0xCD, 0xD0, RegisterGroup::draw_state},
    {0xD2, 0xD5, RegisterGroup::draw_state},       {0xDB, 0xDB, RegisterGroup::draw_state},
    {0xDE, 0xE1, RegisterGroup::draw_state},       {0xE7, 0xE9, RegisterGroup::draw_state},
};

constexpr std::array<RegisterGroup, 256> make_group_table() {
    std::array<RegisterGroup, 256> table{};
    for (const CodeRange& range : grouped_ranges)
        for (u32 c = range.first; c <= range.last; ++c) table[c] = range.group;
    return table;
}

constexpr std::array<RegisterGroup, 256> register_groups = make_group_table();

// A data word for a 12-word matrix: indices 12-15 address no word but still advance.
void store_matrix_word(u32* matrix, u32& index, u32 operand) {
    const u32 i = index & 0xF;
    if (i <= 11) matrix[i] = operand << 8;
    index = (index + 1) & 0xF;
}

// Writes the diagonal only, so the matrix must be zero beforehand.
void set_identity_3x4(u32* matrix) {
    matrix[0] = matrix[4] = matrix[8] = ge_one_float;
}

} // namespace

GeState& ge_state() {
    static GeState state{};
    return state;
}

GeStateGenerations& ge_state_generations() {
    static GeStateGenerations generations{};
    return generations;
}

void record_ge_command(GeState& state, GeStateGenerations& generations, u32 word) {
    const u32 c = word >> 24;
    const u32 old = state.regs[c];
    state.regs[c] = word;
    const bool changed = word != old;
    switch (register_groups[c]) {
    case RegisterGroup::draw_state: generations.draw_state += changed; break;
    case RegisterGroup::lighting: generations.lighting += changed; break;
    // A repeated view or projection word still goes to the next matrix element, so an unchanged
    // word can change the matrix and has to count.
    case RegisterGroup::camera_always: ++generations.camera; break;
    case RegisterGroup::camera_on_change: generations.camera += changed; break;
    case RegisterGroup::none: break;
    }
    if (c >= 0x2A && c <= 0x41) ge_matrix_command(state.transform, c, word & 0xFFFFFF);
}

void ge_matrix_command(GeTransformState& t, u32 command, u32 operand) {
    switch (command) {
    case 0x2A: t.bone_index = operand & 0x7F; return;
    case 0x2B: {
        const u32 i = t.bone_index & 0x7F;
        // Indices 96 to 127 store nothing but still advance, and 127 wraps to 0.
        if (i <= 95) t.bone[i] = operand << 8;
        t.bone_index = (t.bone_index + 1) & 0x7F;
        return;
    }
    case 0x3A: t.world_index = operand & 0xF; return;
    case 0x3B: store_matrix_word(t.world, t.world_index, operand); return;
    case 0x3C: t.view_index = operand & 0xF; return;
    case 0x3D: store_matrix_word(t.view, t.view_index, operand); return;
    case 0x3E: t.projection_index = operand & 0xF; return;
    case 0x3F:
        // All sixteen indices address a word here, so no bound check is needed.
        t.projection[t.projection_index & 0xF] = operand << 8;
        t.projection_index = (t.projection_index + 1) & 0xF;
        return;
    case 0x40: t.texgen_index = operand & 0xF; return;
    case 0x41: store_matrix_word(t.texgen, t.texgen_index, operand); return;
    default:
        if (command >= 0x2C && command <= 0x33) t.morph_weights[command - 0x2C] = operand << 8;
        return;
    }
}

void reset_ge_matrices(GeTransformState& t) {
    // Clears the upload indices and weights too, and gives the identity writes below their zero
    // background.
    std::memset(&t, 0, sizeof t);
    for (u32 k = 0; k < 8; ++k) set_identity_3x4(t.bone + 12 * k);
    set_identity_3x4(t.world);
    set_identity_3x4(t.view);
    set_identity_3x4(t.texgen);
    t.projection[0] = t.projection[5] = t.projection[10] = t.projection[15] = ge_one_float;
    t.morph_weights[0] = ge_one_float;
}

void bump_all_generations(GeStateGenerations& generations) {
    ++generations.draw_state;
    ++generations.lighting;
    ++generations.camera;
}

void reset_ge_state() {
    GeState& state = ge_state();
    state = GeState{};
    bump_all_generations(ge_state_generations());
    // Must follow the assignment, which leaves all matrices zero.
    reset_ge_matrices(state.transform);
}

u32 ge_address(const GeState& state, u32 operand) {
    // The shift pushes the command code out of the word: BASE 0x10080000 gives 0x08000000, and
    // operand 0x123456 with offset 0 makes 0x08123456. The mask comes after the addition, so a
    // carry out of 28 bits is dropped.
    const u32 high = (state.regs[ge_cmd::base] & 0xFFFF0000) << 8;
    return ((high | (operand & 0xFFFFFF)) + state.offset) & 0x0FFFFFFF;
}

} // namespace marlix
