// Entry points generated code calls in unusual situations: an instruction without a
// translation, a trapping add that overflowed, and a call whose target the translator
// predicted and the game profile may serve with a native fast path.
#pragma once

#include "runtime/runtime.h"

#include <string_view>

namespace marlix {

void unsupported_instruction(Runtime& rt, u32 pc, u32 word, std::string_view text);
void arithmetic_overflow(Runtime& rt, u32 pc, u32 word);
void call_predicted(Runtime& rt, u32 predicted_pc, AllegrexContext& context);

} // namespace marlix
