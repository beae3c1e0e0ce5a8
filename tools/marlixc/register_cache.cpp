#include "tools/marlixc/register_cache.h"

#include <optional>
#include <set>
#include <vector>

namespace marlixc {

namespace {

constexpr std::string_view gpr_prefix = "ctx.gpr[";

// Calls of the runtime that take `runtime` only to reach guest memory: they neither read nor
// write the context, so they are no fixed point (a fault in them is: see `cache_registers`).
constexpr std::string_view memory_calls[] = {
    "load_word_left(runtime",   "load_word_right(runtime", "store_word_left(runtime",
    "store_word_right(runtime", "copy_lz_match(runtime",
};

// The RAM accessors. The body gives them a copy of the view of its own, whose address goes
// nowhere else, so that the compiler knows that no guest store changes the view's fields.
constexpr std::string_view memory_accessors[] = {
    "guest_load8", "guest_load16", "guest_load32", "guest_store8", "guest_store16", "guest_store32",
};

// The multiply and divide helpers, which also come in a form on hi and lo held in locals.
constexpr std::string_view hilo_helpers[] = {
    "guest_mult", "guest_multu", "guest_madd", "guest_maddu", "guest_div", "guest_divu",
};

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word `word` at `at`, not part of a longer name.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.substr(at, word.size()) != word) return false;
    if (at > 0 && identifier_char(text[at - 1])) return false;
    const std::size_t end = at + word.size();
    return end >= text.size() || !identifier_char(text[end]);
}

// True when the text after a register use assigns to it (=, +=, <<= and the like, not ==).
bool assigns(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    rest.remove_prefix(i);
    if (rest.starts_with("==")) return false;
    if (rest.starts_with("=")) return true;
    for (std::string_view op : {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="})
        if (rest.starts_with(op)) return true;
    return false;
}

struct Registers {
    std::set<unsigned> used, written;
    bool hilo = false;
};

// The registers the body uses and writes; nothing when a use is not of the plain form (an
// address taken, a computed index), in which case the body keeps the context form.
std::optional<Registers> scan(std::string_view text) {
    Registers regs;
    for (std::size_t at = text.find("ctx.gpr"); at != std::string_view::npos;
         at = text.find("ctx.gpr", at + 1)) {
        if (text.substr(at, gpr_prefix.size()) != gpr_prefix) return std::nullopt;
        if (at > 0 && (text[at - 1] == '&' || identifier_char(text[at - 1]))) return std::nullopt;
        std::size_t i = at + gpr_prefix.size();
        unsigned index = 0;
        const std::size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            index = index * 10 + (text[i++] - '0');
        if (i == digits || i >= text.size() || text[i] != ']' || index == 0 || index > 31)
            return std::nullopt;
        regs.used.insert(index);
        if (assigns(text.substr(i + 1))) regs.written.insert(index);
    }
    for (std::string_view field : {"ctx.hi", "ctx.lo"})
        for (std::size_t at = text.find(field); at != std::string_view::npos;
             at = text.find(field, at + 1))
            if (word_at(text, at, field)) regs.hilo = true;
    for (std::string_view helper : hilo_helpers)
        if (text.find(std::string(helper) + "(ctx, ") != std::string_view::npos) regs.hilo = true;
    return regs;
}

std::string local_name(unsigned index) {
    return "gpr" + std::to_string(index);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string on_local_view(std::string text) {
    for (std::string_view accessor : memory_accessors)
        text = replace_all(text, std::string(accessor) + "(view, ",
                           std::string(accessor) + "(&fast_view, ");
    return text;
}

constexpr std::string_view local_view_declaration =
    "    MemoryView fast_view = view != nullptr ? *view : MemoryView{};\n";

// The line with every cached use spelled as its local.
std::string rewrite_uses(std::string line) {
    line = on_local_view(std::move(line));
    for (std::string_view helper : hilo_helpers)
        line = replace_all(line, std::string(helper) + "(ctx, ",
                           std::string(helper) + "(gpr_hi, gpr_lo, ");
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.compare(i, gpr_prefix.size(), gpr_prefix) == 0) {
            std::size_t end = line.find(']', i);
            out += "gpr" + line.substr(i + gpr_prefix.size(), end - i - gpr_prefix.size());
            i = end + 1;
        } else if (word_at(line, i, "ctx.hi")) {
            out += "gpr_hi";
            i += 6;
        } else if (word_at(line, i, "ctx.lo")) {
            out += "gpr_lo";
            i += 6;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// Where in a rewritten line the runtime first gets to see the context: a bare `ctx`, or a
// `runtime` or `view` handed to a call other than a memory call. npos when the line is no fixed
// point.
std::size_t fixed_point(std::string_view text) {
    std::string line(text);
    for (std::string_view call : memory_calls)
        for (std::size_t at = line.find(call); at != std::string::npos;
             at = line.find(call, at + 1))
            line.replace(at, call.size(), std::string(call.size(), ' '));
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (word_at(line, i, "runtime") || word_at(line, i, "view")) return i;
        if (word_at(line, i, "ctx") && (i + 3 >= line.size() || line[i + 3] != '.')) return i;
    }
    return std::string::npos;
}

// The open brace of the innermost block still open at `position`, and its closing brace, when
// both are on the line.
std::optional<std::pair<std::size_t, std::size_t>> enclosing_block(std::string_view line,
                                                                   std::size_t position) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < position; ++i) {
        if (line[i] == '{') open.push_back(i);
        if (line[i] == '}' && !open.empty()) open.pop_back();
    }
    if (open.empty()) return std::nullopt;
    int depth = 0;
    for (std::size_t i = open.back(); i < line.size(); ++i) {
        if (line[i] == '{') ++depth;
        if (line[i] == '}' && --depth == 0) return std::make_pair(open.back(), i);
    }
    return std::nullopt;
}

// The locals a rewritten line assigns to.
std::set<std::string> assigned_locals(std::string_view line) {
    std::set<std::string> out;
    for (std::size_t at = line.find("gpr"); at != std::string_view::npos;
         at = line.find("gpr", at + 1)) {
        if (at > 0 && identifier_char(line[at - 1])) continue;
        std::size_t end = at + 3;
        while (end < line.size() && identifier_char(line[end])) ++end;
        if (assigns(line.substr(end))) out.insert(std::string(line.substr(at, end - at)));
    }
    return out;
}

class Rewriter {
  public:
    explicit Rewriter(const Registers& regs) : regs_(regs) {
        for (const unsigned r : regs.written)
            store_ += "ctx.gpr[" + std::to_string(r) + "] = " + local_name(r) + "; ";
        if (regs.hilo) store_ += "ctx.hi = gpr_hi; ctx.lo = gpr_lo; ";
    }

    // Reads every local back but those the line itself assigns after its call.
    std::string load_except(const std::set<std::string>& assigned) const {
        std::string load;
        for (const unsigned r : regs_.used)
            if (!assigned.contains(local_name(r)))
                load += local_name(r) + " = ctx.gpr[" + std::to_string(r) + "]; ";
        if (regs_.hilo && !assigned.contains("gpr_hi")) load += "gpr_hi = ctx.hi; ";
        if (regs_.hilo && !assigned.contains("gpr_lo")) load += "gpr_lo = ctx.lo; ";
        return load;
    }

    const std::string& store() const { return store_; }

    // One line of the body, with what makes the context current around its fixed point.
    std::string line(std::string_view original) const {
        const std::size_t first = original.find_first_not_of(' ');
        if (first == std::string_view::npos || original.substr(first).starts_with("//"))
            return std::string(original) + "\n";
        std::string line = rewrite_uses(std::string(original));
        const std::size_t at = fixed_point(line);
        if (at == std::string::npos)
            return replace_all(line, "return;", "{ " + store_ + "return; }") + "\n";
        const std::string before = store_ + "synced = true;";
        const std::string after = load_except(assigned_locals(line)) + "synced = false;";
        if (const auto block = enclosing_block(line, at)) {
            line.insert(block->second, " " + after + " ");
            line.insert(block->first + 1, " " + before);
            return line + "\n";
        }
        const std::size_t indent = line.find_first_not_of(' ');
        const std::string pad = line.substr(0, indent == std::string::npos ? 0 : indent);
        return pad + before + "\n" + line + "\n" + pad + after + "\n";
    }

  private:
    Registers regs_;
    std::string store_;
};

} // namespace

CachedBody cache_registers(std::string_view statements) {
    const std::optional<Registers> regs = scan(statements);
    if (!regs || (regs->used.empty() && !regs->hilo)) return {"", std::string(statements), ""};
    CachedBody body;
    for (const unsigned r : regs->used)
        body.declarations +=
            "    u32 " + local_name(r) + " = ctx.gpr[" + std::to_string(r) + "];\n";
    if (regs->hilo) body.declarations += "    u32 gpr_hi = ctx.hi, gpr_lo = ctx.lo;\n";
    body.declarations += "    bool synced = false;\n";
    const Rewriter rewriter(*regs);
    body.write_back = rewriter.store();
    std::size_t start = 0;
    while (start < statements.size()) {
        std::size_t end = statements.find('\n', start);
        if (end == std::string_view::npos) end = statements.size();
        body.statements += rewriter.line(statements.substr(start, end - start));
        start = end + 1;
    }
    if (body.statements.find("&fast_view") != std::string::npos)
        body.declarations += local_view_declaration;
    return body;
}

LocalView use_local_view(std::string_view statements) {
    LocalView body{"", on_local_view(std::string(statements))};
    if (body.statements.find("&fast_view") != std::string::npos)
        body.declaration = local_view_declaration;
    return body;
}

} // namespace marlixc
