// Text helpers shared by the coprocessor groups (FPU and vector unit): statement templates whose
// placeholders the group names itself, and branches on one condition bit.
#pragma once

#include "tools/marlixc/translate/translator.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marlixc {

// Replaces every `{key}` of `pattern` by value(key); the rest is copied as it stands.
std::string expand_keys(std::string_view pattern,
                        const std::function<std::string(std::string_view key)>& value);

// A branch taken when a condition bit is set (`when_set`) or clear, in its normal or likely form.
struct BitBranch {
    std::string_view mnemonic;
    bool when_set;
    bool likely;
};

// The branch outcome of `insn` when it is one of `forms`; `bit_set` is the C++ expression that is
// true when the bit is set.
std::optional<GroupResult> bit_branch(const Instruction& insn, std::span<const BitBranch> forms,
                                      const std::string& bit_set);

} // namespace marlixc
