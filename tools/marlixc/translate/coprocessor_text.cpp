/*
 * Fills brace-keyed templates through a lookup supplied by the caller, and turns a branch mnemonic
 * into a condition string and flags; neither function writes a statement itself.
 */
#include "tools/marlixc/translate/coprocessor_text.h"

namespace marlixc {

std::string expand_keys(std::string_view pattern,
                        const std::function<std::string(std::string_view key)>& value) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A '{' with no '}' after it is copied as an ordinary character and value is not called.
        const size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string_view::npos;
        if (close == std::string_view::npos) {
            out += pattern[i];
            continue;
        }
        out += value(pattern.substr(i + 1, close - i - 1));
        i = close;
    }
    return out;
}

std::optional<GroupResult> bit_branch(const Instruction& insn, std::span<const BitBranch> forms,
                                      const std::string& bit_set) {
    for (const BitBranch& form : forms) {
        if (!insn.is(form.mnemonic)) continue;
        GroupResult result{GroupOutcome::branch};
        // The parentheses make '!' apply to the whole of bit_set, whatever operators it contains.
        result.condition = form.when_set ? bit_set : "!(" + bit_set + ")";
        result.likely = form.likely;
        return result;
    }
    return std::nullopt;
}

} // namespace marlixc
