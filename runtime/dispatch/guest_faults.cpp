/*
 * Handles three rare events in translated code. Two of them stop the run with a message that gives
 * the instruction word and its address. The third runs the callee of a predicted call in place,
 * taking it from the native fast paths, the function registry or the dense table.
 */
#include "runtime/dispatch/guest_faults.h"

#include "runtime/dispatch/dispatch.h"
#include "runtime/registry.h"

namespace marlix {

void unsupported_instruction(Runtime& rt, u32 pc, u32 word, std::string_view text) {
    stop(rt, "Unsupported Allegrex instruction " + hex32(word) + " at " + hex32(pc) + ": " +
                 std::string(text));
}

void arithmetic_overflow(Runtime& rt, u32 pc, u32 word) {
    stop(rt, "Allegrex arithmetic overflow for " + hex32(word) + " at " + hex32(pc));
}

void call_predicted(Runtime& rt, u32 predicted_pc, AllegrexContext& context) {
    const u32 predicted = predicted_pc & guest_mask;
    const u32 target = context.pc & guest_mask;
    RecompiledFunction function = nullptr;
    if (target == predicted) {
        if (auto it = rt.native_fast_paths.find(predicted); it != rt.native_fast_paths.end())
            function = it->second;
        else
            function = lookup_function(rt, predicted);
        if (function == nullptr)
            throw Error("Missing AOT function for native fast path " + hex32(predicted));
    } else {
        const i64 slot = dense_slot(rt, target);
        // Returning here runs nothing and leaves context.pc on the target, so the call is still
        // pending for the caller.
        if (slot < 0 || rt.dense_chainable[slot] == nullptr) return;
        function = rt.dense_chainable[slot];
    }
    function(rt, context);
    // Guest register 0 reads as zero on MIPS, so whatever the callee stored there is dropped.
    context.gpr[0] = 0;
}

} // namespace marlix
