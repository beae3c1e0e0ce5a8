/*
 * Prints guest registers and memory when the dispatch loop reaches fixed PCs of one particular
 * guest program, to follow its free list, requests, world stream and file objects.
 * `run_probes_before` works ahead of the dispatched function and can end the run by returning
 * false; `run_probes_after` works once the function has returned and watches one word of a manager
 * for changes. Tables tell which PCs matter and which registers hold the objects there. What has
 * to be remembered between dispatches lies in the caller's `ProbeState` and in a static of the
 * file-object probe.
 */
#include "runtime/dispatch/dispatch_probes.h"

#include "runtime/dispatch/diagnostic_line.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/config/environment.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace marlix {

namespace {

u32 word(Runtime& rt, u32 address) {
    return read32(rt, address);
}

bool at_one_of(u32 pc, std::initializer_list<u32> pcs) {
    return std::find(pcs.begin(), pcs.end(), pc) != pcs.end();
}

// Heap manager free-list probe.
constexpr u32 heap_probe_pc = 0x089345B0;
// These are fixed guest addresses, so the probe means something only for a guest program laid out
// this way.
constexpr u32 heap_manager = 0x08BC6500;
constexpr u32 heap_global = 0x08BADEF8;

void heap_probe(Runtime& rt) {
    DiagnosticLine line(rt, "[heapdiag] callback entered manager=");
    line.text(hex32(heap_manager));
    if (valid_range(rt, heap_global, 4)) line.hex(" global=", word(rt, heap_global));
    line.print();
    // Dumps up to 20 rows of four words, 320 bytes in all; row 2, for instance, starts at
    // 0x08BC6520. A row outside valid memory ends the dump, but the list walk below is still
    // tried.
    for (u32 row = 0; row < 20; ++row) {
        const u32 address = heap_manager + row * 16;
        if (!valid_range(rt, address, 16)) break;
        DiagnosticLine dump(rt, "[heapdiag] ");
        dump.text(hex32(address));
        for (u32 i = 0; i < 4; ++i) dump.hex(" ", word(rt, address + 4 * i));
        dump.print();
    }
    if (!valid_range(rt, heap_manager + 8, 4)) return;
    // The word at +8 is taken as the head of the list, and a block address of 0 ends it.
    u32 block = word(rt, heap_manager + 8);
    // The cap of 64 blocks also ends the walk when the list loops back on itself.
    for (u32 index = 0; index < 64 && block != 0; ++index) {
        // The 16 bytes cover the fields read below: size at +0, prev at +8 and next at +12. A bad
        // link is reported and ends the walk, since nothing after it can be followed.
        if (!valid_range(rt, block, 16)) {
            DiagnosticLine(rt, "[heapdiag-free] invalid=").text(hex32(block)).print();
            return;
        }
        const u32 size = word(rt, block), prev = word(rt, block + 8), next = word(rt, block + 12);
        DiagnosticLine(rt, "[heapdiag-free] index=")
            .text(std::to_string(index))
            .hex(" block=", block)
            .hex(" size=", size)
            .hex(" prev=", prev)
            .hex(" next=", next)
            .hex(" end=", block + size)
            .print();
        block = next;
    }
}

// Request allocator probe: which register holds the manager and the request at each PC.
enum class Source { none, gp_slot, a0, a1, v0, s0, s2 };

struct RequestAllocSite {
    u32 pc;
    Source manager;
    Source request;
};

// Each row says where the manager and the request are found when its PC is about to be dispatched.
// At 0x08939114 the manager comes from the gp slot and the request from v0; `none` leaves that
// part out of the line.
constexpr RequestAllocSite request_alloc_sites[] = {
    {0x089390AC, Source::gp_slot, Source::none}, {0x08939114, Source::gp_slot, Source::v0},
    {0x08939590, Source::a0, Source::none},      {0x089395D4, Source::s0, Source::none},
    {0x0893961C, Source::s0, Source::none},      {0x089396D8, Source::s0, Source::s2},
    {0x089397CC, Source::a0, Source::a1},        {0x08956258, Source::none, Source::v0},
};

// Gives 0 for `none` and for a gp slot outside valid memory. A register can hold 0 as well, so
// callers treat 0 as no object.
u32 source_value(Runtime& rt, Source source) {
    const u32* gpr = rt.context.gpr;
    switch (source) {
    case Source::none: return 0;
    case Source::gp_slot: {
        // The one source that goes through memory: the word at gp + 0x1714 holds the value, while
        // the others are the register itself.
        const u32 slot = gpr[reg_gp] + 0x1714;
        return valid_range(rt, slot, 4) ? word(rt, slot) : 0;
    }
    case Source::a0: return gpr[reg_a0];
    case Source::a1: return gpr[reg_a1];
    case Source::v0: return gpr[reg_v0];
    // On MIPS s0 is register 16 and s2 is register 18.
    case Source::s0: return gpr[16];
    case Source::s2: return gpr[18];
    }
    return 0;
}

// The request's words from +16 on, shared by the allocator and world-stream lines.
void request_progress(DiagnosticLine& line, Runtime& rt, u32 request) {
    // The last word, at +48, ends at +52, which is why callers check 52 bytes of the request
    // before coming here.
    line.words(request, {{" source=", 16},
                         {" offset=", 20, true},
                         {" remaining=", 24, true},
                         {" progressed=", 28, true},
                         {" callback=", 48}});
}

void request_alloc_probe(Runtime& rt, const RequestAllocSite& site, i32 uid) {
    DiagnosticLine line(rt, "[reqalloc] pc=");
    line.text(hex32(site.pc))
        .sdec(" uid=", uid)
        .dec(" gen=", thread_switch_generation)
        .registers({{" v0=", 2},
                    {" a0=", 4},
                    {" a1=", 5},
                    {" a2=", 6},
                    {" a3=", 7},
                    {" t0=", 8},
                    {" t1=", 9},
                    {" s0=", 16},
                    {" s1=", 17},
                    {" s2=", 18},
                    {" sp=", 29},
                    {" ra=", 31}});
    // The registers are printed on each hit; the manager and request parts are added only when
    // their address is non-zero and passes the range check.
    const u32 manager = source_value(rt, site.manager);
    if (manager != 0 && valid_range(rt, manager + 0x1B00, 4))
        line.hex(" manager=", manager)
            .hex(" free_head=", word(rt, manager + 0x1AF4))
            .hex(" active_head=", word(rt, manager + 0x1AFC));
    const u32 request = source_value(rt, site.request);
    if (request != 0 && valid_range(rt, request, 52)) {
        line.hex(" req=", request)
            .words(request, {{" prev=", 0}, {" next=", 4}, {" size=", 8, true}});
        request_progress(line, rt, request);
    }
    line.print();
}

// World-stream probe.
constexpr u32 world_callback_pc = 0x089563C0;
// Byte offset of the word that `run_probes_after` compares from one dispatch to the next.
constexpr u32 manager_active = 628;

// At four PCs a register holds the manager: a0 at the callback, s1 (register 17) at two others and
// s0 (register 16) at 0x08956408. Elsewhere the address from the switches is used, and 0 leaves
// the manager out of the line.
u32 world_manager_at(Runtime& rt, const ProbeSwitches& switches, u32 pc) {
    const u32* gpr = rt.context.gpr;
    if (pc == world_callback_pc) return gpr[reg_a0];
    if (pc == 0x08955E7C || pc == 0x08956258) return gpr[17];
    if (pc == 0x08956408) return gpr[16];
    return switches.world_stream_manager;
}

// Returns false only after stopping the run, which can happen at the callback PC alone.
bool world_stream_probe(Runtime& rt, const ProbeSwitches& switches, u32 pc, i32 uid) {
    DiagnosticLine line(rt, "[worlddiag] pc=");
    line.text(hex32(pc)).sdec(" uid=", uid).registers({{" a0=", 4}, {" a1=", 5}, {" ra=", 31}});
    const u32 a0 = rt.context.gpr[reg_a0];
    // The last word listed, at 1036, ends at 1040, the size checked here. A field added further on
    // needs a larger check.
    if (pc == world_callback_pc && valid_range(rt, a0, 1040))
        line.hex(" req=", rt.context.gpr[reg_a1])
            .words(a0, {{" f596=", 596},
                        {" f600=", 600},
                        {" event=", 616, true},
                        {" active=", 628},
                        {" mode=", 636, true},
                        {" work=", 640},
                        {" limit=", 648, true},
                        {" stack=", 1036, true}});
    // `active_before` is the word ahead of the call; the `active_after` printed by
    // `run_probes_after` is its counterpart. That one is read from the manager in the switches, so
    // compare the two only when both lines show the same manager.
    const u32 manager = world_manager_at(rt, switches, pc);
    if (manager != 0 && valid_range(rt, manager + manager_active, 4))
        line.hex(" manager=", manager)
            .hex(" active_before=", word(rt, manager + manager_active))
            .hex(" pending_v0=", rt.context.gpr[reg_v0]);
    line.print();
    // The line is already printed at this point, and the false result makes the loop return before
    // the callback is called.
    if (pc == world_callback_pc && switches.world_stream_stop_at_callback) {
        stop(rt, "World-stream diagnostic stop at callback " + hex32(pc));
        return false;
    }
    return true;
}

// `run_probes_before` calls the world-stream probe only for these PCs. The callback PC has to stay
// among them, or its field dump and its stop would not be reached.
constexpr std::initializer_list<u32> world_stream_pcs = {
    0x08953990, 0x08955134, 0x08955E7C, 0x08956258, 0x089563C0, 0x08956408, 0x089569C0, 0x089569E0};

// File-object probe.
struct FileObjectSite {
    u32 pc;
    Source manager;
    Source object; // the object of a seek, or none when the site is no seek
    // `object` is looked up only when this is set, so a zero object counts as a null seek at these
    // sites alone.
    bool seek;
};

constexpr u32 file_open_pc = 0x08938F04;
constexpr FileObjectSite file_object_sites[] = {
    {file_open_pc, Source::none, Source::none, false},
    {0x08938F7C, Source::none, Source::a0, true},
    {0x089394A4, Source::none, Source::a1, true},
    {0x08955DCC, Source::a0, Source::none, false},
    {0x08955DFC, Source::none, Source::none, false},
    {0x08955E58, Source::none, Source::none, false},
    {0x08955E7C, Source::none, Source::none, false},
};

// The default comparison covers all four members, so going to another manager counts as a change
// even when the three words agree.
struct WatchedManager {
    u32 manager = 0, fileobj = 0, active = 0, mode = 0;
    bool operator==(const WatchedManager&) const = default;
};

// Gives 0 at the open and seek PCs, so those lines carry no manager part and cannot count as a
// change. Register 17 is s1.
u32 file_manager_at(Runtime& rt, const FileObjectSite& site) {
    if (site.pc == 0x08955DCC) return rt.context.gpr[reg_a0];
    if (at_one_of(site.pc, {0x08955DFC, 0x08955E58, 0x08955E7C})) return rt.context.gpr[17];
    return 0;
}

bool file_object_probe(Runtime& rt, const ProbeSwitches& switches, const FileObjectSite& site,
                       i32 uid) {
    // Kept across dispatches, threads and runs. It starts as all zeros while a valid manager is
    // non-zero, so the first one seen counts as a change.
    static WatchedManager last;
    const u32 manager = file_manager_at(rt, site);
    // The furthest word read from the manager is at 648 and ends at 652.
    const bool manager_valid = manager != 0 && valid_range(rt, manager, 652);
    bool changed = false;
    if (manager_valid) {
        const WatchedManager now{manager, word(rt, manager + 624), word(rt, manager + 628),
                                 word(rt, manager + 636)};
        // Compared with the previous valid sighting only: states A, A, B, A give a line for the
        // first A, for B and for the last A.
        changed = !(now == last);
        last = now;
    }
    const u32 object = site.seek ? source_value(rt, site.object) : 0;
    const bool null_seek = site.seek && object == 0;
    // An open or a null seek is printed each time; any other site only when the manager's state
    // has changed, so repeated hits on the same state stay silent.
    if (site.pc == file_open_pc || null_seek || changed) {
        DiagnosticLine line(rt, "[fileobj] pc=");
        line.text(hex32(site.pc))
            .sdec(" uid=", uid)
            .text(std::string(" name=") + current_thread_name)
            .registers({{" v0=", 2},
                        {" a0=", 4},
                        {" a1=", 5},
                        {" a2=", 6},
                        {" a3=", 7},
                        {" s0=", 16},
                        {" s1=", 17},
                        {" sp=", 29},
                        {" ra=", 31}});
        if (site.pc == file_open_pc) line.quoted_string(" path=", rt.context.gpr[reg_a0], 512);
        if (manager_valid)
            line.hex(" manager=", manager)
                .words(manager, {{" f596=", 596},
                                 {" f600=", 600},
                                 {" event=", 616, true},
                                 {" fileobj=", 624},
                                 {" active=", 628},
                                 {" mode=", 636, true},
                                 {" work=", 640},
                                 {" offset=", 644, true},
                                 {" length=", 648, true}});
        if (object != 0 && valid_range(rt, object, 16)) {
            line.hex(" object=", object).text(" words=");
            for (u32 i = 0; i < 4; ++i) line.text((i ? "," : "") + hex32(word(rt, object + 4 * i)));
        }
        line.print();
    }
    // The null seek has been printed above, as it is one of the conditions for the line. Returning
    // false keeps the seek from being dispatched with a null object.
    if (null_seek && switches.file_object_stop_on_null) {
        stop(rt, "File-object diagnostic stop before null seek at " + hex32(site.pc));
        return false;
    }
    return true;
}

} // namespace

ProbeSwitches ProbeSwitches::from_environment() {
    ProbeSwitches s;
    s.heap = env_present("MARLIX_HEAP_DIAG");
    s.request_alloc = env_present("MARLIX_REQUEST_ALLOC_DIAG");
    s.world_stream = env_present("MARLIX_WORLD_STREAM_DIAG");
    s.world_stream_stop_at_callback = env_present("MARLIX_WORLD_STREAM_STOP_AT_CALLBACK");
    // The member's initial value is passed as the fallback, and the cast keeps the low 32 bits of
    // what is read.
    s.world_stream_manager =
        static_cast<u32>(env_u64("MARLIX_WORLD_STREAM_MANAGER", s.world_stream_manager));
    s.file_object = env_present("MARLIX_FILE_OBJECT_DIAG");
    s.file_object_stop_on_null = env_present("MARLIX_FILE_OBJECT_STOP_ON_NULL");
    return s;
}

// Helps decide whether the slower diagnostic loop is used. `world_stream_manager` is not counted,
// since an address alone turns no probe on.
bool ProbeSwitches::any() const {
    return heap || request_alloc || world_stream || world_stream_stop_at_callback || file_object ||
           file_object_stop_on_null;
}

// A PC may belong to several probes: with both switches on, 0x08956258 prints a request line and
// then a world-stream line. A false result ends the checks at once and means the function must not
// be dispatched.
bool run_probes_before(Runtime& rt, const ProbeSwitches& switches, u32 pc, i32 uid) {
    if (switches.heap && pc == heap_probe_pc) heap_probe(rt);
    if (switches.request_alloc) {
        for (const auto& site : request_alloc_sites)
            if (site.pc == pc) request_alloc_probe(rt, site, uid);
    }
    if (switches.world_stream && at_one_of(pc, world_stream_pcs) &&
        !world_stream_probe(rt, switches, pc, uid))
        return false;
    if (switches.file_object) {
        for (const auto& site : file_object_sites)
            if (site.pc == pc && !file_object_probe(rt, switches, site, uid)) return false;
    }
    return true;
}

void run_probes_after(Runtime& rt, const ProbeSwitches& switches, ProbeState& state, u32 pc,
                      i32 uid) {
    // The word is watched at one fixed address, so without a configured manager there is nothing
    // to compare between dispatches.
    if (!switches.world_stream || switches.world_stream_manager == 0) return;
    const u32 manager = switches.world_stream_manager;
    // Returning here leaves `state` untouched, so the next readable value is compared with the
    // last one seen.
    if (!valid_range(rt, manager + manager_active, 4)) return;
    const u32 active = word(rt, manager + manager_active);
    // The first readable value only sets the baseline. Later changes are reported after whichever
    // PC was dispatched: a first value of 0 prints nothing, and a non-zero value after a later
    // dispatch prints one transition line with that PC.
    if (state.world_active_seen && active != state.world_active) {
        DiagnosticLine line(rt, "[worlddiag-transition] dispatch_pc=");
        line.text(hex32(pc))
            .sdec(" uid_before=", uid)
            .sdec(" uid_after=", current_thread_uid)
            .hex(" manager=", manager)
            .hex(" active=", state.world_active)
            .hex("->", active)
            .hex(" next_pc=", rt.context.pc);
        // The new value is taken as the address of a request, so its progress is added when it is
        // non-zero and 52 bytes are valid there.
        if (active != 0 && valid_range(rt, active, 52)) request_progress(line, rt, active);
        line.print();
    }
    state.world_active_seen = true;
    state.world_active = active;
    // Printed at these PCs whether or not the word changed. The function may have switched
    // threads, so the uid from before the call stands beside the current one.
    if (at_one_of(pc, {0x08955E7C, 0x08956258, 0x089563C0, 0x08956408}))
        DiagnosticLine(rt, "[worlddiag-after] dispatch_pc=")
            .text(hex32(pc))
            .sdec(" uid_before=", uid)
            .sdec(" uid_after=", current_thread_uid)
            .hex(" manager=", manager)
            .hex(" active_after=", active)
            .hex(" next_pc=", rt.context.pc)
            .print();
}

} // namespace marlix
