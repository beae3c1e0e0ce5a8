/*
 * Interprets a GE display list: it fetches command words from guest memory, records them in the GE
 * register state, and carries out those that branch, draw, test a bounding box or signal the CPU.
 * A run goes on until the list stalls, pauses, finishes or fails. The pc, call stack and command
 * count live in the list, so a stalled one can be run again from where it stopped. Draws and box
 * tests go through the prim seam, which is handed the register state and its generation counters.
 * Callbacks are queued as events for the caller, not called from here.
 */
#include "ge/display_list.h"

#include "ge/ge_async.h"
#include "ge/list_activity.h"
#include "ge/list_summary.h"
#include "ge/phase_timers.h"
#include "ge/prim_seam.h"
#include "ge/raster/raster_batch.h"
#include "runtime/config/environment.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace marlix {

namespace {

constexpr u32 list_address_mask = 0x0FFFFFFF;
// Tried from the largest down. Near the end of a memory region the long runs no longer fit, and
// the last entry still lets a single word be read there.
constexpr u32 window_lengths[] = {65536, 16384, 4096, 1024, 256, 64, 4};

struct Switches {
    bool diag = ge_diag_enabled();
    bool phase = ge_phase_diag_enabled();
    bool frame_time = ge_frame_time_diag_enabled();
    bool render_trace = env_present("MARLIX_GE_RENDER_TRACE");
    bool render_diag = env_present("MARLIX_GE_RENDER_DIAG");
    bool suspicious_only = env_present("MARLIX_GE_RENDER_TRACE_SUSPICIOUS_ONLY");
};

const Switches& switches() {
    // Built on first use and kept, so these switches cannot be changed during a run of the
    // program.
    static const Switches values;
    return values;
}

// The render-trace companions are read again at every traced draw.
u64 trace_number(const char* name, u64 fallback) {
    const std::optional<std::string> text = env_value(name);
    if (!text) return fallback;
    // Text that is set but is not a number gives 0 here, not the fallback. For the line budget
    // that means no trace lines at all.
    return parse_unsigned_auto(*text).value_or(0);
}

// Diagnostic state of the draw lines; only the thread running lists touches it.
struct RenderDiagnostics {
    u64 trace_lines = 0;
    std::unordered_set<u64> seen_keys;
};

RenderDiagnostics& render_diagnostics() {
    static RenderDiagnostics state;
    return state;
}

std::string fixed5(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", static_cast<double>(value));
    return text;
}

float bits_to_float(u32 bits) {
    // Matrix entries are kept as raw 32-bit words. Copying the bytes reinterprets them without
    // breaking the aliasing rules.
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The host view the interpreter reads command words through: one run of guest memory that
// lies wholly in EDRAM or RAM.
class FetchWindow {
  public:
    explicit FetchWindow(const Runtime& rt) : rt_(rt) {}

    bool fetch(u32 pc, u32& word) {
        if (!covers(pc) && !rebuild(pc)) return false;
        std::memcpy(&word, base_ + (pc - start_), 4);
        return true;
    }

  private:
    bool covers(u32 pc) const {
        // The whole word must lie inside the window: one of 64 bytes from 0x08001000 covers
        // 0x0800103C but not 0x08001040. The sums are 64-bit so that they cannot wrap near the top
        // of the address space.
        return base_ && pc >= start_ && u64(pc) + 4 <= u64(start_) + length_;
    }
    bool rebuild(u32 pc) {
        // Cleared first, so a failed rebuild leaves no old window behind. The new one starts at
        // `pc` itself, which suits straight-line lists; a branch to any address before the
        // window's start rebuilds it.
        base_ = nullptr;
        for (const u32 length : window_lengths) {
            if (const u8* view = host_pointer_const(rt_, pc, length)) {
                base_ = view;
                start_ = pc;
                length_ = length;
                return true;
            }
        }
        return false;
    }

    const Runtime& rt_;
    const u8* base_ = nullptr;
    u32 start_ = 0;
    u32 length_ = 0;
};

class ListRunner {
  public:
    ListRunner(Runtime& rt, GeList& list, std::vector<GeCallbackEvent>& events,
               std::atomic<u32>* shared_stall)
        : rt_(rt), list_(list), events_(events), shared_stall_(shared_stall), window_(rt),
          state_(ge_state()), generations_(ge_state_generations()) {}

    bool run();

  private:
    // `next` carries on at the address the handler left in its `next` argument, `done` ends the
    // run with success, and `failed` ends it after `fail` has set the error state.
    enum class Step { next, done, failed };

    u32 current_stall() const {
        // The shared value, when there is one, takes the place of the list's own. It is loaded
        // again before each command, so a stall address moved during the run is noticed at the
        // next word.
        return shared_stall_ ? shared_stall_->load(std::memory_order_seq_cst) : list_.stall;
    }
    void count_command(u32 code) {
        if (switches().diag) ++list_.op_counts[code];
        ++list_.commands;
        if (switches().phase) ge_frame_time().ge_command_count.fetch_add(1);
    }
    Step fail(const std::string& message) {
        list_.state = GeListState::error;
        report_ge_failure(rt_, message);
        return Step::failed;
    }
    bool call_depth_full() const { return list_.call_stack.size() >= list_.max_depth; }
    void push_call(u32 return_pc) {
        // CALL and the calling signals share this stack. The saved base is put back only by signal
        // behaviour 18; a plain RET restores the offset alone.
        list_.call_stack.push_back({return_pc, state_.offset, state_.regs[ge_cmd::base]});
    }

    Step act(u32 pc, u32 word, u32& next);
    Step prim(u32 pc, u32 word, u32& next);
    Step bbox(u32 pc, u32 word);
    Step end(u32 pc, u32 word, u32& next);
    Step signal(u32 pc, u32 previous, u32 word, u32& next);
    Step finish(u32 pc, u32 previous);
    void merge_triangle_lists(u32& operand, u32& merged, u32& next);
    void trace_draw(u32 pc, u32 operand, u32 vaddr, u32 iaddr, const GeRenderStats& stats);
    void note_first_draw(u32 pc, u32 word, const GeRenderStats& stats);

    Runtime& rt_;
    GeList& list_;
    std::vector<GeCallbackEvent>& events_;
    std::atomic<u32>* shared_stall_;
    FetchWindow window_;
    GeState& state_;
    GeStateGenerations& generations_;
};

bool ListRunner::run() {
    list_.state = GeListState::running;
    // The count belongs to the list and carries over from run to run, so a list already at the
    // limit fails before its first fetch.
    if (list_.commands >= ge_command_limit) {
        fail("GE display list exceeded the command safety limit at " + hex32(list_.pc));
        return false;
    }
    for (;;) {
        const u32 stall = current_stall();
        // A stall address of 0 means there is none. The test comes before the fetch, so the word
        // at the stall address is not executed and `pc` still points at it for a later run.
        if (stall != 0 && list_.pc == stall) {
            list_.stall = stall;
            list_.state = GeListState::stalled;
            dump_ge_list_summary(list_);
            return true;
        }
        const u32 pc = list_.pc;
        u32 word = 0;
        if ((pc & 3) != 0 || !window_.fetch(pc, word)) {
            fail("GE display list PC is invalid: " + hex32(pc));
            return false;
        }
        // Recording comes before acting and covers commands that `act` merely steps past, for
        // which it is the main effect.
        record_ge_command(state_, generations_, word);
        count_command(word >> 24);
        // The default successor; a handler that branches overwrites it. The mask drops the top
        // four address bits.
        u32 next = (pc + 4) & list_address_mask;
        const Step step = act(pc, word, next);
        if (step == Step::failed) return false;
        if (step == Step::done) return true;
        list_.pc = next;
        // Stops a list that jumps in a circle and would never end by itself. The test is "at
        // least" because one merged PRIM can add many commands to the count in a single step.
        if (list_.commands >= ge_command_limit) {
            fail("GE display list exceeded the command safety limit at " + hex32(list_.pc));
            return false;
        }
    }
}

ListRunner::Step ListRunner::act(u32 pc, u32 word, u32& next) {
    const u32 operand = word & 0xFFFFFF;
    switch (word >> 24) {
    case ge_cmd::vaddr: state_.vaddr = ge_address(state_, operand); return Step::next;
    case ge_cmd::iaddr: state_.iaddr = ge_address(state_, operand); return Step::next;
    case ge_cmd::prim: return prim(pc, word, next);
    case ge_cmd::bbox: return bbox(pc, word);
    case ge_cmd::jump: next = ge_address(state_, operand & 0xFFFFFC); return Step::next;
    case ge_cmd::bjump:
        // Taken when the last box test found nothing visible, which lets a list skip the commands
        // for an object that is out of view. Clearing the two low operand bits keeps the target
        // word-aligned.
        if (state_.bbox_visible == 0) next = ge_address(state_, operand & 0xFFFFFC);
        return Step::next;
    case ge_cmd::call:
        if (call_depth_full()) return fail("GE display-list CALL stack overflow at " + hex32(pc));
        push_call(pc + 4);
        next = ge_address(state_, operand & 0xFFFFFC);
        return Step::next;
    case ge_cmd::ret: {
        // Checked before `back`, which is undefined on an empty vector.
        if (list_.call_stack.empty())
            return fail("GE display-list RET with empty stack at " + hex32(pc));
        const GeCallFrame frame = list_.call_stack.back();
        list_.call_stack.pop_back();
        state_.offset = frame.saved_offset;
        next = frame.return_pc & list_address_mask;
        return Step::next;
    }
    case ge_cmd::end: return end(pc, word, next);
    // The operand becomes the upper 24 bits of the offset: 0x081234 gives 0x08123400. ORIGIN,
    // below, uses the address of its own command word instead.
    case ge_cmd::offset: state_.offset = operand << 8; return Step::next;
    case ge_cmd::origin: state_.offset = pc; return Step::next;
    default: return Step::next;
    }
}

// Consecutive triangle-list PRIMs become one draw of up to 0xFFFF vertices.
void ListRunner::merge_triangle_lists(u32& operand, u32& merged, u32& next) {
    u32 total = operand & 0xFFFF;
    u32 p = next;
    while (total < 0xFFFF) {
        const u32 stall = current_stall();
        // Words from the stall address on may not be written yet, so the look-ahead must stop
        // where `run` would.
        if (stall != 0 && p == stall) break;
        u32 word = 0;
        if (!window_.fetch(p, word)) break;
        const u32 n = word & 0xFFFF;
        const bool triangles = (word >> 24) == ge_cmd::prim && ((word >> 16) & 7) == 3;
        // Only whole triangles may be joined, or leftover vertices would pair up with those of the
        // next PRIM. Comparing with the room left keeps the total within the 16-bit count: with
        // 65400 gathered, 135 more fit and 138 do not.
        if (!triangles || n == 0 || n % 3 != 0 || n > 0xFFFF - total) break;
        total += n;
        ++merged;
        // Words taken here do not pass through `run`, so its counting and the PRIM register update
        // are done on the spot. The register ends up holding the last word taken.
        if (switches().diag) ++list_.prims;
        count_command(ge_cmd::prim);
        state_.regs[ge_cmd::prim] = word;
        p = (p + 4) & list_address_mask;
    }
    if (merged > 1) {
        // Type 3 goes back above the 16-bit count, so PRIMs of 6 and 9 vertices become operand
        // 0x3000F. `next` moves past the words taken, or they would be drawn twice.
        operand = total | 0x30000;
        next = p;
    }
}

ListRunner::Step ListRunner::prim(u32 pc, u32 word, u32& next) {
    if (switches().diag) ++list_.prims;
    // The cursors as they stand before the draw, which the trace line still needs after they have
    // moved on.
    const u32 vaddr = state_.vaddr;
    const u32 iaddr = state_.iaddr;
    u32 operand = word & 0xFFFFFF;
    const u32 count = operand & 0xFFFF;
    const u32 type = (operand >> 16) & 7;
    u32 merged = 1;
    // The first PRIM must itself hold whole triangles, or those appended to it would start in the
    // middle of one.
    if (type == 3 && count != 0 && count % 3 == 0 && count < 0xFFFF)
        merge_triangle_lists(operand, merged, next);
    // Set only when a diagnostic line is going to read the statistics. The cursor results are used
    // either way.
    const bool collect = switches().render_trace || switches().render_diag;
    GeRenderStats stats{};
    std::string error;
    if (!ge_prim_seam().execute_prim(rt_, state_, state_.transform, vaddr, iaddr, operand, &stats,
                                     &error, merged, generations_.draw_state, generations_.camera,
                                     generations_.lighting, collect))
        return fail("GE rasterizer failed at " + hex32(pc) + ": " + error);
    // The draw decides where the cursors end up, so a following PRIM with no VADDR or IADDR of its
    // own starts from there.
    state_.vaddr = stats.vaddr_after;
    state_.iaddr = stats.iaddr_after;
    if (switches().render_trace) trace_draw(pc, operand, vaddr, iaddr, stats);
    if (switches().render_diag) note_first_draw(pc, word, stats);
    return Step::next;
}

ListRunner::Step ListRunner::bbox(u32 pc, u32 word) {
    // The test reads vertices, which kept draws may be about to write outside RAM.
    const bool indexed = ((state_.regs[ge_cmd::vtype] >> 11) & 3) != 0;
    // The index cursor matters only when bits 11 and 12 of the vertex type are not both zero.
    // Without indices it may hold a leftover address, which should not force a flush.
    if (!reads_stay_in_ram(state_.vaddr) || (indexed && !reads_stay_in_ram(state_.iaddr)))
        flush_raster_batch();
    BboxResult result{};
    std::string error;
    if (!ge_prim_seam().bbox_test(rt_, state_, state_.transform, state_.vaddr, state_.iaddr,
                                  word & 0xFFFF, result, error))
        return fail("GE BBOX failed at " + hex32(pc) + ": " + error);
    state_.bbox_visible = result.visible;
    state_.vaddr = result.vaddr;
    state_.iaddr = result.iaddr;
    return Step::next;
}

ListRunner::Step ListRunner::end(u32 pc, u32 word, u32& next) {
    // END takes its meaning from the word just before it in memory, whatever path led here. If
    // that word cannot be read, or is neither SIGNAL nor FINISH, execution simply goes on.
    if (pc < 4 || !valid_range(rt_, pc - 4, 4)) return Step::next;
    const u32 previous = read32(rt_, pc - 4);
    switch (previous >> 24) {
    case ge_cmd::signal: return signal(pc, previous, word, next);
    case ge_cmd::finish: return finish(pc, previous);
    default: return Step::next;
    }
}

ListRunner::Step ListRunner::signal(u32 pc, u32 previous, u32 word, u32& next) {
    const u32 behaviour = (previous >> 16) & 0xFF;
    const u32 arg = previous & 0xFFFF;
    list_.signal_behaviour = static_cast<u8>(behaviour);
    // Whoever the signal reaches sees the draws before it done.
    flush_raster_batch();
    list_.signal_value = static_cast<u16>(arg);
    // The target is split over two words: SIGNAL gives the high half and END the low half. Halves
    // 0x0812 and 0x3456 make 0x08123454 once the two low bits are dropped.
    const u32 target = ((arg << 16) | (word & 0xFFFF)) & 0x0FFFFFFC;
    // Counted from the SIGNAL word, not from END. Going backwards relies on the mask: from
    // 0x08001000, a target of 0x0FFFFFF0 leads to 0x08000FF0.
    const u32 relative = (pc - 4 + target) & list_address_mask;
    switch (behaviour) {
    case 1:
    case 2: queue_ge_callback(list_, true, static_cast<u16>(arg), pc + 4, events_); break;
    // Nothing happens yet. The behaviour stored above makes a later FINISH pause the list instead
    // of ending it, unless another SIGNAL replaces it first.
    case 3: break;
    case 8: memory_fence(); break;
    case 16: next = target; break;
    case 19: next = relative; break;
    case 21: next = ge_address(state_, target); break;
    case 17:
    case 20:
    case 22:
        if (call_depth_full()) return fail("GE SIGNAL CALL stack overflow at " + hex32(pc));
        push_call(pc + 4);
        // Behaviours 17, 20 and 22 are the calling forms of jumps 16, 19 and 21: absolute,
        // relative to the SIGNAL, and resolved by `ge_address`.
        next = behaviour == 17 ? target : behaviour == 20 ? relative : ge_address(state_, target);
        break;
    case 18: {
        if (list_.call_stack.empty()) return fail("GE SIGNAL RET with empty stack at " + hex32(pc));
        const GeCallFrame frame = list_.call_stack.back();
        list_.call_stack.pop_back();
        state_.offset = frame.saved_offset;
        // This write does not go through `record_ge_command`, so the draw-state generation handed
        // to later draws is raised by hand, and only when the value really changes.
        if (state_.regs[ge_cmd::base] != frame.saved_base) {
            state_.regs[ge_cmd::base] = frame.saved_base;
            ++generations_.draw_state;
        }
        next = frame.return_pc & list_address_mask;
        break;
    }
    default:
        return fail("Unsupported GE SIGNAL behavior " + std::to_string(behaviour) + " at " +
                    hex32(pc));
    }
    return Step::next;
}

ListRunner::Step ListRunner::finish(u32 pc, u32 previous) {
    const u32 value = previous & 0xFFFF;
    list_.signal_value = static_cast<u16>(value);
    // Looks at the last SIGNAL's behaviour, kept in the list. Only a real finish restores the
    // list's saved context; a paused list is not over.
    const bool pause = list_.signal_behaviour == 3;
    if (pause) {
        list_.state = GeListState::paused;
    } else {
        list_.state = GeListState::finished;
        restore_list_context(list_);
    }
    const auto& callbacks = ge_list_tables().callbacks;
    const auto found = callbacks.find(list_.callback_id);
    if (found != callbacks.end()) {
        const GeCallbackRecord& record = found->second;
        // A pause reports to the signal handler and a finish to the finish handler. With no record
        // for the list's callback id, or a zero function, no event is queued.
        const u32 function = pause ? record.signal_func : record.finish_func;
        const u32 argument = pause ? record.signal_arg : record.finish_arg;
        if (function != 0) events_.push_back({function, value, argument, event_next_pc(pc + 4)});
    }
    // `run` returns on `done` without storing `next`, so the pc is moved past END here, before the
    // summary is dumped.
    list_.pc = pc + 4;
    dump_ge_list_summary(list_);
    return Step::done;
}

bool suspicious_draw(const GeRenderStats& s) {
    // Box extents are tested only when the box is valid. One from x 100 to x 2200 is 2100 wide and
    // counts as suspicious, though neither edge exceeds the 4096 limit below.
    const bool wide_box = s.screen_box_valid && (s.screen_max_x - s.screen_min_x > 2048 ||
                                                 s.screen_max_y - s.screen_min_y > 2048);
    // A `w` close to zero makes the perspective divide blow up, so it is flagged like non-finite
    // values.
    return s.nonfinite > 0 || s.min_abs_w < 1e-5f || s.max_screen > 4096 || wide_box;
}

void ListRunner::trace_draw(u32 pc, u32 operand, u32 vaddr, u32 iaddr, const GeRenderStats& s) {
    const u64 start = trace_number("MARLIX_GE_RENDER_TRACE_START_VBLANK", 0);
    // The end defaults to the start, so a start alone traces a single vblank, and with neither set
    // only vblank 0 is traced.
    const u64 last = trace_number("MARLIX_GE_RENDER_TRACE_END_VBLANK", start);
    const u64 min_pixels = trace_number("MARLIX_GE_RENDER_TRACE_MIN_PIXELS", 0);
    const u64 budget = trace_number("MARLIX_GE_RENDER_TRACE_MAX_LINES", 200000);
    const u64 vblank = ge_vblank_count();
    const bool suspicious = suspicious_draw(s);
    RenderDiagnostics& diag = render_diagnostics();
    // The line number advances only for draws that get past these filters, so the budget limits
    // printed lines over the whole process, not draws seen or lines per run.
    if (vblank < start || vblank > last || diag.trace_lines >= budget || s.tested < min_pixels ||
        (switches().suspicious_only && !suspicious))
        return;
    const u32* r = state_.regs;
    const GeTransformState& t = state_.transform;
    auto n = [](u64 value) { return std::to_string(value); };
    std::string line =
        "[ge-render-trace] vblank=" + n(vblank) + " line=" + n(++diag.trace_lines) +
        " pc=" + hex32(pc) + " prim=" + n((operand >> 16) & 7) + " count=" + n(operand & 0xFFFF) +
        " vtype=" + hex32(r[ge_cmd::vtype] & 0xFFFFFF) + " vaddr=" + hex32(vaddr) +
        " iaddr=" + hex32(iaddr) + " texfmt=" + n(r[0xC3] & 0xF) + " texen=" + n(r[0x1E] & 1) +
        " clear=" + n(r[ge_cmd::clearmode] & 0x701) + " depthclip=" + n(r[0x1C] & 1) +
        " ztest=" + n(r[0x23] & 1) + " cull=" + n(r[0x1D] & 1) + " tested=" + n(s.tested) +
        " written=" + n(s.written) + " tris=" + n(s.triangles) + " culled=" + n(s.culled) +
        " skin=" + n(s.skin) + " morph=" + n(s.morph) + " nonfinite=" + n(s.nonfinite) +
        " minabsw=" + fixed5(s.min_abs_w) + " clip=[";
    for (int i = 0; i < 4; ++i) line += (i ? "," : "") + fixed5(s.clip_min[i]);
    line += ":";
    for (int i = 0; i < 4; ++i) line += (i ? "," : "") + fixed5(s.clip_max[i]);
    line += "] screen=[" + fixed5(s.screen_min_x) + "," + fixed5(s.screen_min_y) + ":" +
            fixed5(s.screen_max_x) + "," + fixed5(s.screen_max_y) +
            "] maxscreen=" + fixed5(s.max_screen) + " cursors=" + n(t.bone_index) + "," +
            n(t.world_index) + "," + n(t.view_index) + "," + n(t.projection_index) + "," +
            n(t.texgen_index) + " worldT=" + fixed5(bits_to_float(t.world[9])) + "," +
            fixed5(bits_to_float(t.world[10])) + "," + fixed5(bits_to_float(t.world[11])) +
            " viewT=" + fixed5(bits_to_float(t.view[9])) + "," + fixed5(bits_to_float(t.view[10])) +
            "," + fixed5(bits_to_float(t.view[11])) + " suspicious=" + (suspicious ? "1" : "0") +
            "\n";
    std::fputs(line.c_str(), stderr);
}

void ListRunner::note_first_draw(u32 pc, u32 word, const GeRenderStats& s) {
    const u64 type = (word >> 16) & 7;
    const u32 vertex_type = state_.regs[ge_cmd::vtype] & 0xFFFFFF;
    const u32 format = state_.regs[0xC3] & 0xF;
    // The fields cannot overlap: type from bit 56, vertex type in bits 24 to 47, format in the low
    // four. Type 3, vertex type 0x11C and format 3 give 0x030000011C000003. A combination is
    // printed once per process.
    const u64 key = type << 56 | u64(vertex_type) << 24 | format;
    if (!render_diagnostics().seen_keys.insert(key).second) return;
    auto n = [](u64 value) { return std::to_string(value); };
    // `word` is the original command, so the count printed is that of the first PRIM, whereas
    // `trace_draw` is given the merged operand.
    const std::string line =
        "[ge-render] first pc=" + hex32(pc) + " prim=" + n(type) + " count=" + n(word & 0xFFFF) +
        " vtype=" + hex32(vertex_type) + " texfmt=" + n(format) + " points=" + n(s.points) +
        " lines=" + n(s.lines) + " triangles=" + n(s.triangles) + " rectangles=" + n(s.rectangles) +
        " uvgen=" + n(s.uvgen) + " culled=" + n(s.culled) + " flat=" + n(s.flat) +
        " tested=" + n(s.tested) + " written=" + n(s.written) + " unsupported=" + n(s.unsupported) +
        "\n";
    std::fputs(line.c_str(), stderr);
}

// Closes the frame GE time on every way out of the interpreter.
struct TimingGuard {
    GeTimingScope scope = begin_ge_timing_scope();
    ~TimingGuard() { end_ge_timing_scope(scope); }
};

} // namespace

// Returns true for a list that stalled, paused or finished, and false once `fail` has put it in
// the error state. Events queued before a failure stay in `events`. With a null `shared_stall`,
// the list's own stall address is used.
bool execute_display_list(Runtime& rt, GeList& list, std::vector<GeCallbackEvent>& events,
                          std::atomic<u32>* shared_stall) {
    const TimingGuard timing;
    const DisplayListActivity activity;
    // Closed first: the kept draws are drawn while the list still counts as running and timed.
    const RasterBatchScope batch;
    return ListRunner(rt, list, events, shared_stall).run();
}

} // namespace marlix
