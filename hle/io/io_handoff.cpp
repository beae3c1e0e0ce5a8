#include "hle/io/io_handoff.h"

#include "hle/io/post_dispatch_observer.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/config/environment.h"
#include "runtime/memory.h"

#include <cstdio>
#include <vector>

namespace marlix {

namespace {

// Where the game's streaming thread continues after taking over from a reader, and the pc 40
// bytes further in the same routine at which the data read is first used.
constexpr u32 stream_resume_a = 0x08955E7C;
constexpr u32 stream_release_a = 0x08955EA4;
constexpr u32 stream_resume_b = 0x08956258;
constexpr u32 stream_release_b = 0x08956280;
// The two read callbacks a guest stream object may hold at +0x30.
constexpr u32 stream_callback_a = 0x08953990;
constexpr u32 stream_callback_b = 0x089539CC;
// A game word holding a stream object that is never handed off.
constexpr u32 unhanded_stream_word = 0x08E91474;

bool handoff_diag_arm() {
    static const bool on =
        env_present("MARLIX_UMD_STREAM_DIAG") || env_present("MARLIX_SCHED_DIAG");
    return on;
}

bool handoff_diag_rescue() {
    static const bool on =
        env_present("MARLIX_UMD_STREAM_DIAG") || env_present("MARLIX_SCHED_DIAG");
    return on;
}

// The first rescue of a run is always reported: a game that waits on its own parked reader
// is worth knowing about. Later ones only under the switches.
bool report_rescue() {
    static bool reported = false;
    const bool report = !reported || handoff_diag_rescue();
    reported = true;
    return report;
}

u32 derived_release_pc(u32 handoff_pc) {
    if (handoff_pc == stream_resume_a) return stream_release_a;
    if (handoff_pc == stream_resume_b) return stream_release_b;
    return handoff_pc;
}

} // namespace

std::unordered_map<i32, IoHandoff>& deferred_io() {
    static std::unordered_map<i32, IoHandoff> entries;
    return entries;
}

bool io_handoff(Runtime& rt, AllegrexContext& ctx, u32 result, u32 release_pc) {
    ThreadManagerState& tm = thread_manager();
    const i32 worker = tm.current_uid;
    KernelThread* reader = find_thread(worker);
    if (reader == nullptr || tm.ready.empty()) {
        ctx.gpr[reg_v0] = result;
        return false;
    }
    const AllegrexContext resume = resume_at_ra(ctx, result);
    reader->state = ThreadState::IoDeferred;
    reader->saved_context = resume;
    if (!switch_to_next_thread(ctx, "io-handoff")) {
        // Nothing else could run after all: the reader goes on at once with its result.
        if (KernelThread* again = find_thread(worker)) again->state = ThreadState::Running;
        ctx = resume;
        set_current_kernel_thread(worker);
        return false;
    }
    const u32 handoff_pc = ctx.pc;
    if (release_pc == 0) release_pc = derived_release_pc(handoff_pc);
    deferred_io()[worker] = {tm.current_uid, handoff_pc, release_pc, 0};
    update_post_dispatch_hook();
    if (handoff_diag_arm()) {
        const KernelThread* parked = find_thread(worker);
        std::fprintf(stderr,
                     "[io-handoff] arm worker=%d worker_name=%s worker_resume=%s handoff_uid=%d "
                     "handoff_pc=%s release_pc=%s result=%u\n",
                     worker, parked != nullptr ? parked->name.c_str() : "",
                     hex32(resume.pc).c_str(), tm.current_uid, hex32(handoff_pc).c_str(),
                     hex32(release_pc).c_str(), result);
    }
    return true;
}

u32 io_handoff_release_pc(Runtime& rt, u32 object) {
    if (object == 0 || !valid_range(rt, object, 0x34) || !valid_range(rt, unhanded_stream_word, 4))
        return 0;
    if (read32(rt, unhanded_stream_word) == object) return 0;
    switch (read32(rt, object + 0x30)) {
    case stream_callback_a: return stream_release_a;
    case stream_callback_b: return stream_release_b;
    default: return 0;
    }
}

void forget_deferred_io(i32 uid) {
    if (deferred_io().erase(uid) != 0) update_post_dispatch_hook();
}

bool release_parked_reader(i32 worker) {
    KernelThread* reader = find_thread(worker);
    if (reader == nullptr || reader->state != ThreadState::IoDeferred) return false;
    if (reader->external != 0) {
        reader->state = ThreadState::Ready; // the resume handler queues it
        return false;
    }
    make_thread_ready(worker, reader->saved_context);
    return true;
}

bool release_parked_readers() {
    std::unordered_map<i32, IoHandoff>& entries = deferred_io();
    if (entries.empty()) return false;
    bool readied = false;
    for (const auto& [worker, entry] : entries) {
        if (report_rescue())
            std::fprintf(stderr,
                         "[io-handoff] released before deadlock worker=%d handoff_uid=%d "
                         "release_pc=%s observed=%llu\n",
                         worker, entry.handoff_uid, hex32(entry.release_pc).c_str(),
                         static_cast<unsigned long long>(entry.observed));
        readied = release_parked_reader(worker) || readied;
    }
    entries.clear();
    update_post_dispatch_hook();
    return readied;
}

void reset_io_handoff() {
    deferred_io().clear();
    add_thread_cleanup(forget_deferred_io);
    set_deadlock_rescue(release_parked_readers);
}

} // namespace marlix
