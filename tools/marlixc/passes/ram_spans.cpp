// Why an access through a span reaches what the checked access would:
// - The base's value is the same at every access as where the loop was entered and the span was
//   taken: no line of the loop writes the base, and a memory slow path reads the locals back
//   from the context, which holds the value the loop loaded, because the loop stores into the
//   context only the locals it writes and the runtime's memory calls do not change it.
// - The span is taken at the lowest address any of the accesses reaches, base + low, for the
//   bytes from there to the end of the highest one, and is null unless all of them lie in RAM's
//   own segment. An access at base + offset, in the same 32-bit arithmetic, is then `offset -
//   low` bytes into the span: RAM's offset base + offset - ram_start is at most RAM's last offset
//   for its width, so the inline path would take the same bytes.
// - When the span is null every access takes the checked path it had before.
#include "tools/marlixc/passes/ram_spans.h"

#include "tools/marlixc/passes/access_text.h"

#include <algorithm>
#include <map>
#include <vector>

namespace marlixc {

namespace {

using namespace access_text;

// One access of the loop through a local base: its line, where its call starts, its name.
struct Site {
    std::size_t line, at;
    std::string_view name; // "guest_load" or "guest_store"
    Access access;
};

void sites_of(const std::string& line, std::size_t index, std::vector<Site>& out) {
    for (AccessCall& call : access_calls(line))
        out.push_back({index, call.at, call.name, std::move(call.access)});
}

} // namespace

SpannedLoop use_ram_spans(std::string_view loop_text) {
    std::vector<std::string> lines = split_lines(loop_text);
    std::vector<Site> sites;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!is_comment(lines[i])) sites_of(lines[i], i, sites);
    std::map<std::string, std::vector<const Site*>> by_base;
    for (const Site& site : sites) by_base[site.access.base].push_back(&site);
    SpannedLoop out;
    std::vector<std::pair<const Site*, std::string>> rewrites; // site, what goes before its args
    for (const auto& [base, uses] : by_base) {
        const bool written = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return !is_comment(l) && writes(l, base);
        });
        if (written || uses.size() < 2) continue;
        std::int64_t low = uses.front()->access.offset, high = low;
        for (const Site* use : uses) {
            low = std::min(low, use->access.offset);
            high = std::max(high, use->access.offset + use->access.width / 8);
        }
        const std::string span = "span" + base.substr(3);
        const std::string start = address_text(base, low);
        out.declarations += "    u8* const " + span + " = guest_ram_span(&fast_view, " + start +
                            ", " + std::to_string(high - low) + "u);\n";
        out.spans.push_back({span, start, high - low});
        for (const Site* use : uses)
            rewrites.emplace_back(use,
                                  span + ", " + std::to_string(use->access.offset - low) + "u, ");
    }
    // Later calls of a line first, so that earlier positions stay where they were.
    std::sort(rewrites.begin(), rewrites.end(), [](const auto& a, const auto& b) {
        return a.first->line != b.first->line ? a.first->line < b.first->line
                                              : a.first->at > b.first->at;
    });
    for (const auto& [site, before] : rewrites) {
        std::string& line = lines[site->line];
        const std::size_t open = line.find('(', site->at);
        line.insert(open + 1, before);
        line.insert(open, "_in");
    }
    for (const std::string& line : lines) out.text += line + "\n";
    return out;
}

} // namespace marlixc
