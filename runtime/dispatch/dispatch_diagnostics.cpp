/*
 * Reads the diagnostic environment switches, formats the reports and supplies two slower forms of
 * the dispatch loop. `run_diagnostic_forms` picks one: the diagnostic loop, which keeps a ring of
 * recent dispatches and runs probes and traces, or the profile window, which lets a number of
 * dispatches pass and then counts PCs. Both send each dispatch through `dispatch_traced`, whose
 * `TracedDispatch` argument says which extras apply. The counted PCs are process-wide state,
 * filled by `parse_count_pc` and then updated by `count_pc_hit`.
 */
#include "runtime/dispatch/dispatch_diagnostics.h"

#include "runtime/dispatch/diagnostic_line.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/dispatch_probes.h"
#include "runtime/config/environment.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace marlix {

namespace {

// Slots 0 to `counted_pc_count` - 1 are in use, and `counted_hits[i]` belongs to `counted_pcs[i]`.
constexpr std::size_t max_counted_pcs = 8;
u32 counted_pcs[max_counted_pcs] = {};
u64 counted_hits[max_counted_pcs] = {};
std::size_t counted_pc_count = 0;

} // namespace

NormalLoopSwitches read_normal_loop_switches() {
    NormalLoopSwitches switches;
    switches.progress_every = env_u64("MARLIX_PROGRESS_EVERY", 0);
    switches.report_dispatch_count = env_present("MARLIX_REPORT_DISPATCH_COUNT");
    switches.strict_pc_progress = env_present("MARLIX_STRICT_PC_PROGRESS");
    switches.count_pcs = counted_pc_count != 0;
    return switches;
}

void parse_count_pc() {
    // A second parse would append the same PCs again, so the flag allows one per process;
    // concurrent callers wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        const auto text = env_value("MARLIX_COUNT_PC");
        if (!text) return;
        std::stringstream items(*text);
        std::string item;
        // An item that does not parse or exceeds 32 bits is skipped without using up a slot. With
        // two bad items followed by nine good ones, the first eight good ones are kept.
        while (counted_pc_count < max_counted_pcs && std::getline(items, item, ',')) {
            if (auto value = parse_unsigned_auto(item); value && *value <= 0xFFFFFFFFu)
                counted_pcs[counted_pc_count++] = static_cast<u32>(*value);
        }
    });
}

// Stops at the first match, so a PC listed twice takes two slots but has its hits in the first,
// and the second stays at zero.
void count_pc_hit(u32 pc) {
    for (std::size_t i = 0; i < counted_pc_count; ++i) {
        if (counted_pcs[i] == pc) {
            ++counted_hits[i];
            return;
        }
    }
}

std::vector<CountedPc> counted_pc_hits() {
    std::vector<CountedPc> result;
    // Keeps the order of the variable and includes PCs that were not reached, with zero hits.
    for (std::size_t i = 0; i < counted_pc_count; ++i)
        result.push_back({counted_pcs[i], counted_hits[i]});
    return result;
}

void print_progress_line(u64 dispatches, u32 pc) {
    std::fprintf(stderr, "[progress] dispatch=%llu pc=%s\n",
                 static_cast<unsigned long long>(dispatches), hex32(pc).c_str());
}

// `executed` must not already include chained calls, since the total adds them: 100 executed and
// 40 chained give 140.
void print_dispatch_count(const Runtime& rt, u64 executed) {
    std::fprintf(stderr, "[dispatch-count] executed=%llu chained=%llu total=%llu pc=%s\n",
                 static_cast<unsigned long long>(executed),
                 static_cast<unsigned long long>(rt.chained_count),
                 static_cast<unsigned long long>(executed + rt.chained_count),
                 hex32(rt.context.pc).c_str());
}

void check_pc_progress(Runtime& rt, u32 pc) {
    // A run already stopped keeps its reason; `stop` lets the last one win, so calling it here
    // would replace it.
    if (rt.stopped || rt.context.pc != pc) return;
    stop(rt, "Recompiled function returned without changing PC: " +
                 function_name_or_unknown(rt, pc) + " at " + hex32(pc));
}

namespace {

// Registers, thread id and name are copied at entry, so an entry still describes its dispatch
// after the function has changed them or another thread runs.
struct RecentDispatch {
    u32 pc, a0, a1, a2, a3, sp, ra;
    i32 uid;
    char name[64];
};

// The 64 most recent dispatches, shown when something goes wrong.
struct RecentDispatchRing {
    RecentDispatch entries[64];
    // The slot written next; once `count` has reached 64 it also holds the oldest entry.
    std::size_t next = 0;
    std::size_t count = 0;

    void record(const AllegrexContext& c, u32 pc) {
        RecentDispatch& e = entries[next];
        e = {pc,
             c.gpr[reg_a0],
             c.gpr[reg_a1],
             c.gpr[reg_a2],
             c.gpr[reg_a3],
             c.gpr[reg_sp],
             c.gpr[reg_ra],
             current_thread_uid,
             {}};
        // Copies 64 bytes whatever the name's length, so `current_thread_name` must have that many
        // readable. The terminator then cuts a longer name to 63 characters.
        std::memcpy(e.name, current_thread_name, sizeof e.name);
        e.name[sizeof e.name - 1] = '\0';
        next = (next + 1) % 64;
        count = std::min<std::size_t>(count + 1, 64);
    }

    void print(const char* header) const {
        std::fprintf(stderr, "%s%zu\n", header, count);
        for (std::size_t i = 0; i < count; ++i) {
            // The oldest entry is `count` slots behind `next`; adding 64 first keeps the unsigned
            // value from wrapping. With `next` 3 and `count` 3 the walk starts at slot 0; with
            // `next` 5 and `count` 64 it starts at slot 5 and ends at slot 4.
            const RecentDispatch& e = entries[(next + 64 - count + i) % 64];
            std::fprintf(
                stderr, "[recent] uid=%d name=%s pc=%s a0=%s a1=%s a2=%s a3=%s sp=%s ra=%s\n",
                e.uid, e.name, hex32(e.pc).c_str(), hex32(e.a0).c_str(), hex32(e.a1).c_str(),
                hex32(e.a2).c_str(), hex32(e.a3).c_str(), hex32(e.sp).c_str(), hex32(e.ra).c_str());
        }
    }
};

// A ring on the stack starts with unset entries, as only `next` and `count` have initializers;
// this gives each entry a known value.
void init_recent_dispatches(RecentDispatchRing& ring) {
    for (RecentDispatch& e : ring.entries) e = {0, 0, 0, 0, 0, 0, 0, -1, {}};
    ring.next = ring.count = 0;
}

// A snapshot taken on each call of `run_diagnostic_forms`; the loops share it by const reference.
struct DiagnosticSwitches {
    bool profile = false;
    u64 profile_start = 0;
    u64 profile_count = 0;
    bool trace_on_error = false;
    bool trace = false;
    // Empty when the variable is absent, does not parse or exceeds 32 bits, so PC 0 remains a
    // value that can be traced.
    std::optional<u32> trace_pc;
    bool strict = false;
    ProbeSwitches probes;

    static DiagnosticSwitches from_environment() {
        DiagnosticSwitches s;
        s.profile = env_present("MARLIX_PROFILE_DISPATCH");
        s.profile_start = env_u64("MARLIX_PROFILE_DISPATCH_START", 0);
        s.profile_count = env_u64("MARLIX_PROFILE_DISPATCH_COUNT", 0);
        s.trace_on_error = env_present("MARLIX_TRACE_ON_ERROR");
        s.trace = env_present("MARLIX_TRACE");
        if (auto text = env_value("MARLIX_TRACE_PC")) {
            if (auto value = parse_unsigned_auto(*text); value && *value <= 0xFFFFFFFFu)
                s.trace_pc = static_cast<u32>(*value);
        }
        s.strict = env_present("MARLIX_STRICT_PC_PROGRESS");
        s.probes = ProbeSwitches::from_environment();
        return s;
    }

    // `strict` is left out because the normal loop can check that itself, and `profile` because
    // `run_diagnostic_forms` tests it separately to choose between the two forms.
    bool others_on() const { return trace_on_error || trace || trace_pc || probes.any(); }
};

// Dispatch counts per PC, with the most frequent listed at the end of a profile.
struct DispatchProfile {
    std::unordered_map<u32, u64> counts;
    DispatchProfile() { counts.reserve(4096); }

    void count(u32 pc) { ++counts[pc]; }

    void print_top(const Runtime& rt, std::size_t limit, const char* tag) const {
        std::vector<std::pair<u32, u64>> rows(counts.begin(), counts.end());
        const std::size_t n = std::min(limit, rows.size());
        // Only the first `n` rows are put in order, and PCs with equal counts come out in no fixed
        // order. `n` is capped at the number of rows, so a short or empty profile is fine.
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end(),
                          [](const auto& a, const auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < n; ++i)
            std::fprintf(stderr, "%s %s count=%llu name=%s\n", tag, hex32(rows[i].first).c_str(),
                         static_cast<unsigned long long>(rows[i].second),
                         function_name_or_unknown(rt, rows[i].first).c_str());
    }
};

// The numbers are MIPS register indexes: 2 is v0, 4 to 7 are a0 to a3, 16 to 19 are s0 to s3, 29
// is sp and 31 is ra.
void print_trace_pc_line(Runtime& rt, u32 pc, const std::string& name) {
    const u32* gpr = rt.context.gpr;
    DiagnosticLine line(rt, "[trace-pc] ");
    line.text(hex32(pc) + " " + name)
        .registers({{" v0=", 2},
                    {" a0=", 4},
                    {" a1=", 5},
                    {" a2=", 6},
                    {" a3=", 7},
                    {" s0=", 16},
                    {" s1=", 17},
                    {" s2=", 18},
                    {" s3=", 19},
                    {" sp=", 29},
                    {" ra=", 31}})
        .quoted_string(" a0str=", gpr[reg_a0], 256)
        .quoted_string(" a1str=", gpr[reg_a1], 256);
    // Looked up for each line instead of being kept in `DiagnosticSwitches`; it has an effect only
    // at the PC chosen by MARLIX_TRACE_PC.
    if (env_present("MARLIX_TRACE_MEM"))
        line.word_list(" a0mem=", gpr[reg_a0]).word_list(" a1mem=", gpr[reg_a1]);
    line.print();
}

void print_trace_line(Runtime& rt, u32 pc, const std::string& name) {
    DiagnosticLine(rt, "[dispatch] ")
        .text(hex32(pc) + " " + name)
        .registers({{" a0=", 4}, {" a1=", 5}, {" a2=", 6}, {" a3=", 7}, {" sp=", 29}, {" ra=", 31}})
        .print();
}

void print_unchanged_pc_line(Runtime& rt, u32 pc, const std::string& name) {
    DiagnosticLine(rt, "[unchanged-pc] pc=")
        .text(hex32(pc) + " function=" + name)
        .registers({{" v0=", 2},
                    {" a0=", 4},
                    {" a1=", 5},
                    {" a2=", 6},
                    {" a3=", 7},
                    {" t0=", 8},
                    {" t1=", 9},
                    {" t2=", 10},
                    {" t3=", 11},
                    {" sp=", 29},
                    {" ra=", 31}})
        .print();
}

// What differs between the diagnostic loop and the profile window's single dispatch.
struct TracedDispatch {
    const DiagnosticSwitches& switches;
    RecentDispatchRing* ring = nullptr; // diagnostic loop only: ring, probes and traces
    ProbeState* probes = nullptr;
    bool pre_dispatch = false; // the profile window calls the pre-dispatch hook
};

// One dispatch of the slower loop forms; false when the loop must end.
bool dispatch_traced(Runtime& rt, const TracedDispatch& form) {
    AllegrexContext& context = rt.context;
    // The function moves `context.pc` on and may switch threads, so pc and uid are taken before
    // the call for the hooks, probes and error text that come after it.
    const u32 pc = context.pc;
    rt.thread_switched = false;
    const i32 uid = current_thread_uid;
    const RecompiledFunction function = lookup_function(rt, pc);
    if (function == nullptr) {
        stop(rt, "No recompiled function registered at " + hex32(pc));
        return false;
    }
    current_dispatch_pc = pc;
    count_pc_hit(pc);
    if (form.ring != nullptr) {
        // Recorded before the call, so a dispatch that throws is the newest entry when the ring is
        // printed.
        form.ring->record(context, pc);
        // False means a probe has stopped the run; leaving here keeps the function from being
        // called.
        if (!run_probes_before(rt, form.switches.probes, pc, uid)) return false;
        if (form.switches.trace_pc && *form.switches.trace_pc == pc)
            print_trace_pc_line(rt, pc, function_name_or_unknown(rt, pc));
        if (env_present("MARLIX_TRACE")) print_trace_line(rt, pc, function_name_or_unknown(rt, pc));
    }
    if (form.pre_dispatch && pre_dispatch_hook != nullptr) pre_dispatch_hook(rt, context, pc, uid);
    try {
        function(rt, context);
    } catch (const Error& error) {
        // The ring lives in the frame of `diagnostic_loop` and is gone once the exception leaves
        // it, so it is printed here. Exceptions of types other than `Error` pass through without a
        // dump.
        if (form.ring != nullptr && form.switches.trace_on_error)
            form.ring->print("[recent-dispatches] oldest-to-newest count=");
        throw wrap_dispatch_error(rt, error, pc);
    }
    // Register 0 always reads as zero on MIPS, so a value the function left in its slot is cleared
    // before the probes, the post hook or the next function can see it.
    context.gpr[0] = 0;
    if (form.probes != nullptr) run_probes_after(rt, form.switches.probes, *form.probes, pc, uid);
    if (!rt.stopped && post_dispatch_hook != nullptr) post_dispatch_hook(rt, context, pc, uid);
    // The window form skips the tick once the run is stopped, and the diagnostic form needs a tick
    // hook to be set. A `tick_period` of 0 turns ticks off in both.
    const bool ticks = form.pre_dispatch ? !rt.stopped && tick_period != 0
                                         : tick_hook != nullptr && tick_period != 0;
    if (ticks) tick_if_due(rt, context, true);
    if (form.switches.strict && !rt.stopped && context.pc == pc) {
        if (form.ring != nullptr && form.switches.trace_on_error)
            print_unchanged_pc_line(rt, pc, function_name_or_unknown(rt, pc));
        check_pc_progress(rt, pc);
    }
    return true;
}

void diagnostic_loop(Runtime& rt, u64 max_dispatches, const DiagnosticSwitches& switches) {
    RecentDispatchRing ring;
    init_recent_dispatches(ring);
    ProbeState probes;
    DispatchProfile profile;
    const TracedDispatch form{switches, &ring, &probes, false};
    for (u64 i = 0; i < max_dispatches && !rt.stopped; ++i) {
        if (switches.profile) profile.count(rt.context.pc);
        if (!dispatch_traced(rt, form)) break;
    }
    // What follows is for a run that used up its dispatches. A run stopped for another reason
    // keeps that reason and gets no summary, and a cap of 0 returns without stopping the run.
    if (rt.stopped || max_dispatches == 0) return;
    if (switches.trace_on_error)
        ring.print("[recent-dispatches] dispatch-limit oldest-to-newest count=");
    if (switches.profile) {
        std::fprintf(stderr, "[profile] dispatch limit pc=%s unique=%zu\n",
                     hex32(rt.context.pc).c_str(), profile.counts.size());
        profile.print_top(rt, 20, "[profile]");
    }
    stop(rt, "Dispatch limit reached at " + hex32(rt.context.pc));
}

void profile_window_loop(Runtime& rt, u64 max_dispatches, const DiagnosticSwitches& switches) {
    const u64 start = switches.profile_start;
    const u64 count = switches.profile_count;
    // An unsigned sum that wraps is smaller than `start`, and such a count is treated as no bound,
    // like 0. With start 1000, count 500 and a cap of 1200, `end` is 1200 and up to 200 dispatches
    // are sampled.
    const bool bounded = count != 0 && start + count >= start;
    const u64 end = bounded ? std::min(start + count, max_dispatches) : max_dispatches;
    DispatchProfile profile;
    const TracedDispatch form{switches, nullptr, nullptr, true};
    u64 done = 0;
    // These run in the same form but are not counted. The result can be ignored: without a ring,
    // `dispatch_traced` returns false only after calling `stop`, which the loop condition sees.
    for (; done < std::min(max_dispatches, start) && !rt.stopped; ++done) dispatch_traced(rt, form);
    for (; done < end && !rt.stopped; ++done) {
        profile.count(rt.context.pc);
        dispatch_traced(rt, form);
    }
    // A run that ends before the window opens has `done` below `start`; its sample count is given
    // as 0, since the unsigned difference would wrap.
    std::fprintf(stderr,
                 "[profile-window] start=%llu executed=%llu sampled=%llu pc=%s unique=%zu\n",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(done >= start ? done - start : 0),
                 hex32(rt.context.pc).c_str(), profile.counts.size());
    profile.print_top(rt, 30, "[profile-window]");
    if (!rt.stopped) stop(rt, "Dispatch profile window complete at " + hex32(rt.context.pc));
}

} // namespace

bool run_diagnostic_forms(Runtime& rt, u64 max_dispatches) {
    const DiagnosticSwitches switches = DiagnosticSwitches::from_environment();
    if (!switches.profile && !switches.others_on()) return false;
    // The window form has no ring, probes or traces, so it is used only when none of their
    // switches is on. With a start of 0, or with such a switch on, the diagnostic loop profiles
    // from the first dispatch.
    if (switches.profile && switches.profile_start != 0 && !switches.others_on())
        profile_window_loop(rt, max_dispatches, switches);
    else
        diagnostic_loop(rt, max_dispatches, switches);
    return true;
}

} // namespace marlix
