// The dispatch diagnostics print to standard error and read their switches once per process
// or per run, so each case runs in a child process with its variables set.
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/dispatch_diagnostics.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Moves to the next word, so a run walks through neighbouring functions until the cap or an
// address with none registered.
void advance(Runtime&, AllegrexContext& c) {
    c.pc += 4;
}
// Leaves the pc alone, so the loop comes back to the same address for as long as the cap allows.
void spin(Runtime&, AllegrexContext&) {}
// Address 0 lies outside guest memory, so the load throws the error that ends the run.
void fault(Runtime& rt, AllegrexContext&) {
    load32(rt, 0);
}

struct DiagnosticCase {
    const char* name;
    // A case may set several variables, because some switches work only together. The callback
    // stop set alone lets the run go on to the unregistered 0x089563C4; with its probe it stops at
    // 0x089563C0.
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(Runtime&)> setup; // registers functions and fills guest memory
    u32 entry;
    // The highest number of dispatches. With spin it also fixes the counts: 1200 dispatches and a
    // profile window that starts at 1000 give 200 samples, fewer than the 500 asked for.
    u64 cap;
    // It needs to match only some part of the output unless it carries ^ or $, and the brackets of
    // the log tags have to be escaped.
    const char* expected; // regular expression over standard error and the stop line
};

// Runs one case inside the child process and turns each outcome into text on standard error. A
// stop and an Error both end with exit code 0, so the text alone tells them apart; an exception of
// another type escapes and fails the case.
[[noreturn]] void run_case(const DiagnosticCase& c) {
    // The variables have to be in place before the first dispatch, because a switch that has been
    // read once is not read again.
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    Runtime rt;
    c.setup(rt);
    try {
        run(rt, c.entry, c.cap);
        std::fprintf(stderr, "stop: %s\n", rt.stop_reason.c_str());
    } catch (const Error& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    // The counters are printed here, after the run, so their lines follow the stop line.
    for (const auto& [pc, hits] : counted_pc_hits())
        std::fprintf(stderr, "[count-pc] pc=%s hits=%llu\n", hex32(pc).c_str(),
                     static_cast<unsigned long long>(hits));
    std::exit(0);
}

// Ten functions in a row from 0x08804000; the eleventh word has none.
void straight_line(Runtime& rt) {
    // With a cap above ten the run ends at 0x08804028. A progress report every 4 dispatches then
    // appears twice, at 0x08804010 and 0x08804020.
    for (u32 i = 0; i < 10; ++i)
        register_function(rt, 0x08804000 + 4 * i, advance, "recomp_unit_0000");
}

// Writes the words one after another, four bytes apart.
void store_words(Runtime& rt, u32 address, std::initializer_list<u32> words) {
    for (u32 w : words) {
        store32(rt, address, w);
        address += 4;
    }
}

// The count_pc list has an empty entry and one that is no number. Both must be skipped without
// losing the valid address after them, and the closing $ makes sure that no further counter is
// printed.
const DiagnosticCase cases[] = {
    {"count_pc",
     {{"MARLIX_COUNT_PC", "0x08804000,,abc,0x08804008"}},
     straight_line,
     0x08804000,
     100,
     "\\[count-pc\\] pc=0x08804000 hits=1\n\\[count-pc\\] pc=0x08804008 hits=1\n$"},
    {"progress",
     {{"MARLIX_PROGRESS_EVERY", "4"}},
     straight_line,
     0x08804000,
     100,
     "\\[progress\\] dispatch=4 pc=0x08804010\n\\[progress\\] dispatch=8 pc=0x08804020\nstop: No"},
    {"dispatch_count",
     {{"MARLIX_REPORT_DISPATCH_COUNT", "0"}},
     straight_line,
     0x08804000,
     3,
     "\\[dispatch-count\\] executed=3 chained=0 total=3 pc=0x0880400C\nstop: Dispatch limit "
     "reached at 0x0880400C"},
    {"strict_pc_progress",
     {{"MARLIX_STRICT_PC_PROGRESS", ""}},
     [](Runtime& rt) { register_function(rt, 0x08804000, spin, "recomp_unit_0000"); },
     0x08804000,
     100,
     "stop: Recompiled function returned without changing PC: recomp_unit_0000 at 0x08804000"},
    {"trace",
     {{"MARLIX_TRACE", "1"}},
     straight_line,
     0x08804000,
     2,
     "\\[dispatch\\] 0x08804000 recomp_unit_0000 a0=0x00000000 a1=0x00000000 a2=0x00000000 "
     "a3=0x00000000 sp=0x00000000 ra=0x00000000\n\\[dispatch\\] 0x08804004 .*stop: Dispatch limit"},
    {"trace_pc",
     {{"MARLIX_TRACE_PC", "0x08804004"}, {"MARLIX_TRACE_MEM", ""}},
     [](Runtime& rt) {
         straight_line(rt);
         // Five bytes include the terminating zero. The same bytes appear in a0mem as the
         // little-endian word 0x746F6F62.
         copy_in(rt, 0x08900000, "boot", 5);
         rt.context.gpr[reg_a0] = 0x08900000;
         rt.context.gpr[reg_a1] = 0x0BFFFFFF; // a string that runs out of memory
         rt.ram[ram_size - 1] = 'x';
     },
     0x08804000,
     3,
     "\\[trace-pc\\] 0x08804004 recomp_unit_0000 v0=0x00000000 a0=0x08900000 a1=0x0BFFFFFF .* "
     "ra=0x00000000 a0str=\"boot\" a1str=\" a0mem=0x746F6F62,0x00000000,"},
    {"trace_on_error",
     {{"MARLIX_TRACE_ON_ERROR", ""}},
     [](Runtime& rt) {
         straight_line(rt);
         // The ten functions before this one and the faulting call itself make the 11 entries of
         // the report. The fault comes last because the list runs from oldest to newest.
         register_function(rt, 0x08804028, fault, "recomp_unit_0000");
     },
     0x08804000,
     100,
     "oldest-to-newest count=11\n(\\[recent\\] uid=-1 name= pc=0x0880[0-9A-F]+ [^\n]*\n){10}"
     "\\[recent\\] uid=-1 name= pc=0x08804028 [^\n]*\nerror: Guest memory access"},
    {"profile_whole_run",
     {{"MARLIX_PROFILE_DISPATCH", ""}},
     [](Runtime& rt) { register_function(rt, 0x08804000, spin, "recomp_unit_0000"); },
     0x08804000,
     50,
     "\\[profile\\] dispatch limit pc=0x08804000 unique=1\n\\[profile\\] 0x08804000 count=50 "
     "name=recomp_unit_0000\nstop: Dispatch limit"},
    {"profile_window",
     {{"MARLIX_PROFILE_DISPATCH", ""},
      {"MARLIX_PROFILE_DISPATCH_START", "1000"},
      {"MARLIX_PROFILE_DISPATCH_COUNT", "500"}},
     [](Runtime& rt) { register_function(rt, 0x08804000, spin, "recomp_unit_0000"); },
     0x08804000,
     1200,
     "\\[profile-window\\] start=1000 executed=1200 sampled=200 pc=0x08804000 unique=1\n"
     "\\[profile-window\\] 0x08804000 count=200 name=recomp_unit_0000\n"
     "stop: Dispatch profile window complete at 0x08804000"},
    {"heap_probe",
     {{"MARLIX_HEAP_DIAG", ""}},
     [](Runtime& rt) {
         // The probe reacts to this pc, so a function must be registered here for the dispatch to
         // take place; what it does is of no matter.
         register_function(rt, 0x089345B0, advance, "recomp_unit_0010");
         // The probe finds the first free block through this word, 8 bytes into the manager at
         // 0x08BC6500.
         store32(rt, 0x08BC6508, 0x08A00000);
         // The first word of a block is its size, the third the previous block and the fourth the
         // next. The end is the address plus the size: 0x08A00000 + 0x40 = 0x08A00040.
         store_words(rt, 0x08A00000, {0x40, 0, 0, 0x08A00100});
         // The next pointer 0x10 is no guest memory address. The walk must report it as invalid
         // and end there instead of reading through it.
         store_words(rt, 0x08A00100, {0x80, 0, 0x08A00000, 0x00000010});
     },
     0x089345B0,
     10,
     "\\[heapdiag\\] callback entered manager=0x08BC6500 global=0x00000000\n"
     "(\\[heapdiag\\] 0x08BC6[0-9A-F]+( 0x[0-9A-F]{8}){4}\n){20}"
     "\\[heapdiag-free\\] index=0 block=0x08A00000 size=0x00000040 prev=0x00000000 "
     "next=0x08A00100 end=0x08A00040\n\\[heapdiag-free\\] index=1 block=0x08A00100 [^\n]*\n"
     "\\[heapdiag-free\\] invalid=0x00000010\n"},
    {"request_alloc_probe",
     {{"MARLIX_REQUEST_ALLOC_DIAG", ""}},
     [](Runtime& rt) {
         register_function(rt, 0x089397CC, advance, "recomp_unit_0010");
         rt.context.gpr[reg_a0] = 0x08A00000;
         rt.context.gpr[reg_a1] = 0x08B00000;
         // The size of the request lies at offset 8; the fields left at zero are expected as zeros
         // in the line.
         store32(rt, 0x08B00008, 52);
     },
     0x089397CC,
     10,
     "\\[reqalloc\\] pc=0x089397CC uid=-?[0-9]+ gen=[0-9]+ v0=.* manager=0x08A00000 "
     "free_head=0x00000000 active_head=0x00000000 req=0x08B00000 prev=0x00000000 "
     "next=0x00000000 size=52 source=0x00000000 offset=0 remaining=0 progressed=0 "
     "callback=0x00000000\n"},
    {"world_stream_probe",
     {{"MARLIX_WORLD_STREAM_DIAG", ""}, {"MARLIX_WORLD_STREAM_MANAGER", "0x08A00000"}},
     [](Runtime& rt) {
         register_function(rt, 0x08953990, advance, "recomp_unit_0010");
         register_function(
             rt, 0x08953994,
             [](Runtime& r, AllegrexContext& c) {
                 // The active pointer lies 628 bytes into the manager. Changing it during the
                 // dispatch is what makes the probe print a transition from 0 to 0x08B00000.
                 store32(r, 0x08A00000 + 628, 0x08B00000);
                 c.pc += 4;
             },
             "recomp_unit_0010");
     },
     0x08953990,
     10,
     "\\[worlddiag\\] pc=0x08953990 uid=-?[0-9]+ a0=0x00000000 a1=0x00000000 ra=0x00000000 "
     "manager=0x08A00000 active_before=0x00000000 pending_v0=0x00000000\n"
     "\\[worlddiag-transition\\] dispatch_pc=0x08953994 uid_before=-?[0-9]+ uid_after=-?[0-9]+ "
     "manager=0x08A00000 active=0x00000000->0x08B00000 next_pc=0x08953998 source=0x00000000"},
    {"world_stream_stop_needs_its_probe",
     {{"MARLIX_WORLD_STREAM_STOP_AT_CALLBACK", ""}},
     [](Runtime& rt) { register_function(rt, 0x089563C0, advance, "recomp_unit_0010"); },
     0x089563C0,
     10,
     "^[^\\[]*stop: No recompiled function registered at 0x089563C4"},
    {"world_stream_stop",
     {{"MARLIX_WORLD_STREAM_DIAG", ""}, {"MARLIX_WORLD_STREAM_STOP_AT_CALLBACK", ""}},
     [](Runtime& rt) { register_function(rt, 0x089563C0, advance, "recomp_unit_0010"); },
     0x089563C0,
     10,
     "stop: World-stream diagnostic stop at callback 0x089563C0"},
    {"file_object_probe",
     {{"MARLIX_FILE_OBJECT_DIAG", ""}, {"MARLIX_FILE_OBJECT_STOP_ON_NULL", ""}},
     [](Runtime& rt) {
         register_function(
             rt, 0x08938F04,
             [](Runtime&, AllegrexContext& c) {
                 c.gpr[reg_a0] = 0; // the seek that follows gets no object
                 c.pc = 0x08938F7C;
             },
             "recomp_unit_0010");
         // A function is registered here so that the run can end only through the probe's own
         // stop, not for want of a function.
         register_function(rt, 0x08938F7C, advance, "recomp_unit_0010");
         // Sixteen bytes are the 15 characters of the path and its terminating zero.
         copy_in(rt, 0x08900000, "disc0:/DATA.BIN", 16);
         rt.context.gpr[reg_a0] = 0x08900000;
     },
     0x08938F04,
     10,
     "\\[fileobj\\] pc=0x08938F04 uid=-?[0-9]+ name=[^ ]* v0=.* path=\"disc0:/DATA.BIN\"\n"
     "\\[fileobj\\] pc=0x08938F7C .*\nstop: File-object diagnostic stop before null seek at "
     "0x08938F7C"},
};

// GoogleTest finds this overload by the argument's type; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const DiagnosticCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest runs suites whose names end in DeathTest before the others, while the process is less
// likely to have other threads.
class DispatchDiagnosticsDeathTest : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(DispatchDiagnosticsDeathTest, PrintsItsLines) {
    // This style starts the test program anew for the child instead of only forking, so switches
    // already read in the parent don't carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_case(GetParam()), ::testing::ExitedWithCode(0), GetParam().expected);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Switches, DispatchDiagnosticsDeathTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marlix
