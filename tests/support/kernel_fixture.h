// A runtime with the game profile installed, for tests of the emulated kernel under the real
// dispatch loop.
//
// Guest threads in these tests are native "bodies": a body is a list of steps registered at
// consecutive guest addresses (entry, entry + 4, ...). Each step runs as one dispatched guest
// function; a step that calls an imported PSP function sets the arguments, ra = the next step
// and pc = the function's import stub, exactly as translated code does, and the stub calls the
// HLE bridge as generated stubs do. A step that ends the body returns to ra (0 for a thread
// entry, which ends the thread).
//
// One fixture at a time: bodies and stubs are found through process-wide tables that the
// constructor empties. The fixture sets the tick period to 256 dispatches with `timer_preempt`
// as the tick hook and restores the hooks when it goes.
#pragma once

#include "hle/kernel/thread_manager.h"
#include "runtime/runtime.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace marlix::test {

using Step = std::function<void(Runtime&, AllegrexContext&)>;

class KernelFixture {
  public:
    static constexpr u32 heap_start = 0x08900000;
    static constexpr u32 main_entry = 0x08810000;

    KernelFixture();
    ~KernelFixture();
    KernelFixture(const KernelFixture&) = delete;
    KernelFixture& operator=(const KernelFixture&) = delete;

    // A fresh runtime with the profile installed again; bodies and stubs are forgotten.
    void reset();

    Runtime& rt() { return *rt_; }
    AllegrexContext& ctx() { return rt_->context; }

    // The import stub of (module, nid), registered on first use; its guest address.
    u32 stub(const std::string& module, u32 nid);

    // Registers a body at `entry` (4-aligned): step i runs at entry + 4 * i.
    void body(u32 entry, std::vector<Step> steps);

    // Runs the dispatch loop from `entry` on the current thread until the run stops.
    void run(u32 entry = main_entry, u64 max_dispatches = 1'000'000);

    // Calls the bound handler of (module, nid) on the live context with these arguments in
    // a0..a3, t0..t3 through the bridge (post-HLE hook included); returns v0.
    u32 call(const std::string& module, u32 nid, std::initializer_list<u32> args = {});

    // A NUL-terminated copy of `text` in guest RAM.
    u32 guest_string(const std::string& text);
    // `bytes` zeroed bytes of guest RAM, 16-aligned.
    u32 guest_buffer(u32 bytes);

  private:
    std::unique_ptr<Runtime> rt_;
    u32 next_stub_ = 0x08A00000;
    u32 next_scratch_ = 0x08880000;
};

// Inside a step: a call of the import at `stub` with these arguments; the step's next step
// runs when the call returns, with the result in v0.
void import_call(AllegrexContext& ctx, u32 stub, std::initializer_list<u32> args = {});
// Inside a step: return to the caller (for a thread entry, ra = 0 ends the thread).
void return_to_caller(AllegrexContext& ctx);
// Inside a step: go on with the next step without calling anything.
void next_step(AllegrexContext& ctx);

// Common ThreadManForUser NIDs.
namespace nid {
inline constexpr u32 create_thread = 0x446D8DE6;
inline constexpr u32 start_thread = 0xF475845D;
inline constexpr u32 exit_delete_thread = 0x809CE29B;
inline constexpr u32 exit_thread = 0xAA73C935;
inline constexpr u32 terminate_delete_thread = 0x383F7BCC;
inline constexpr u32 delete_thread = 0x9FA03CD3;
inline constexpr u32 suspend_thread = 0x9944F31F;
inline constexpr u32 resume_thread = 0x75156E8F;
inline constexpr u32 change_priority = 0x71BC9871;
inline constexpr u32 wait_thread_end = 0x278C0DF5;
inline constexpr u32 sleep_thread = 0x9ACE131E;
inline constexpr u32 wakeup_thread = 0xD59EAD2F;
inline constexpr u32 cancel_wakeup = 0xFCCFAD26;
inline constexpr u32 delay_thread = 0xCEADEB47;
inline constexpr u32 get_thread_id = 0x293B45B8;
inline constexpr u32 system_time_low = 0x369ED59D;
inline constexpr u32 check_callback = 0x349D6D6C;
} // namespace nid

inline constexpr const char* threadman = "ThreadManForUser";

} // namespace marlix::test
