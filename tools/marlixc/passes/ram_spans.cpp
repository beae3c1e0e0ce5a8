// Why an access through a span reaches what the checked access would:
// - The base's value is the same at every access as where the loop was entered and the span was
//   taken: no operation of the loop writes the base, and a memory slow path reads the locals back
//   from the context, which holds the value the loop loaded, because the loop stores into the
//   context only the locals it writes and the runtime's memory calls do not change it.
// - The span is taken at the lowest address any of the accesses reaches, base + low, for the
//   bytes from there to the end of the highest one, and is null unless all of them lie in RAM's
//   own segment. An access at base + offset, in the same 32-bit arithmetic, is then `offset -
//   low` bytes into the span: RAM's offset base + offset - ram_start is at most RAM's last offset
//   for its width, so the inline path would take the same bytes.
// - When the span is null every access takes the checked path it had before.
#include "tools/marlixc/passes/ram_spans.h"

#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <map>
#include <vector>

namespace marlixc {

namespace {

// One access of the loop through a base register: its operation, and where it goes.
struct Site {
    ir::Operation* op;
    std::int64_t offset;
    unsigned width;
};

// The accessor call of the operation's statement, `guest_load32(...)`, made to go through the
// span: `guest_load32_in(span29, 4u, ...)`.
void through_span(ir::Operation& op, const std::string& span, std::int64_t offset) {
    std::string& text = op.pattern;
    std::size_t at = std::string::npos;
    for (const std::string_view name : {"guest_load", "guest_store"})
        at = std::min(at, text.find(name));
    const std::size_t open = text.find('(', at);
    text.insert(open + 1, span + ", " + std::to_string(offset) + "u, ");
    text.insert(open, "_in");
}

} // namespace

SpannedLoop use_ram_spans(std::vector<ir::Operation>& operations, const ir::Spelling& spelling) {
    // By the base's spelling, so that the spans come in the order of their names.
    std::map<std::string, std::pair<ir::u32, std::vector<Site>>> by_base;
    for (ir::Operation& op : operations) {
        const bool access =
            op.kind == ir::OperationKind::load || op.kind == ir::OperationKind::store;
        if (!access || !op.access || op.access->width > 32 || op.access->base == 0) continue;
        auto& [base, sites] = by_base[spelling.gpr(op.access->base)];
        base = op.access->base;
        sites.push_back({&op, static_cast<std::int32_t>(op.access->offset), op.access->width});
    }
    SpannedLoop out;
    for (auto& [name, entry] : by_base) {
        auto& [base, uses] = entry;
        const bool written =
            std::any_of(operations.begin(), operations.end(),
                        [&](const ir::Operation& op) { return op.writes.has_gpr(base); });
        if (written || uses.size() < 2) continue;
        std::int64_t low = uses.front().offset, high = low;
        for (const Site& use : uses) {
            low = std::min(low, use.offset);
            high = std::max<std::int64_t>(high, use.offset + use.width / 8);
        }
        const std::string span = "span" + std::to_string(base);
        const std::string start =
            ir::print(Emitter::address(base, static_cast<ir::u32>(low)), spelling);
        out.declarations += "    u8* const " + span + " = guest_ram_span(&fast_view, " + start +
                            ", " + std::to_string(high - low) + "u);\n";
        out.spans.push_back({span, start, high - low, base, low});
        for (const Site& use : uses) through_span(*use.op, span, use.offset - low);
    }
    return out;
}

} // namespace marlixc
