/*
 * Holds the process-wide state of the running guest thread and dispatch, and builds a `Runtime`
 * with zeroed guest memory and settings taken from the environment. `set_current_thread` updates
 * the thread globals; a snapshot taken before some work and compared after it tells whether
 * another thread ran in between.
 */
#include "runtime/runtime.h"

#include "runtime/config/environment.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace marlix {

const char* const gpr_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                   "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                   "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                   "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

i32 current_thread_uid = -1;
u64 thread_switch_generation = 0;
char current_thread_name[64] = {};
u32 current_dispatch_pc = 0;
DispatchHook pre_dispatch_hook = nullptr;
DispatchHook post_dispatch_hook = nullptr;
ContextHook post_hle_hook = nullptr;
ContextHook tick_hook = nullptr;
u64 tick_period = 0;
DispatchStatusCallback dispatch_status_callback = nullptr;
u64 dispatch_status_period = 0;

// Has to be `free`, matching the `calloc` in `allocate_guest_buffer`.
void GuestBufferDeleter::operator()(u8* p) const noexcept {
    std::free(p);
}

namespace {

GuestBuffer allocate_guest_buffer(std::size_t size) {
    void* p = std::calloc(size, 1);
    if (p == nullptr) throw std::bad_alloc();
    return GuestBuffer(static_cast<u8*>(p));
}

// MARLIX_NO_CHAIN wins over a depth. A depth that does not parse or exceeds 4096 is ignored, not
// clamped, so 5000 gives 48.
u32 chain_limit_from_environment() {
    if (env_present("MARLIX_NO_CHAIN")) return 0;
    if (auto text = env_value("MARLIX_CHAIN_DEPTH")) {
        if (auto value = parse_unsigned_auto(*text); value && *value <= 4096)
            return static_cast<u32>(*value);
    }
    return 48;
}

} // namespace

// `ram_base` copies the pointer held by `ram`, so `ram` must be declared before it in the class.
Runtime::Runtime()
    : edram(allocate_guest_buffer(edram_size)), ram(allocate_guest_buffer(ram_size)),
      ram_base(ram.get()), watch_write(env_present("MARLIX_WATCH_WRITE")),
      hle_names(build_hle_name_table()), import_cache(256, nullptr),
      hle_histogram(env_present("MARLIX_HLE_HISTOGRAM")) {
    chain_limit = chain_limit_from_environment();
}

void set_current_thread(i32 uid, const std::string& name) {
    // Compared before the uid is overwritten; setting the same thread again, even under a new
    // name, is no switch.
    if (uid != current_thread_uid) ++thread_switch_generation;
    current_thread_uid = uid;
    std::memset(current_thread_name, 0, sizeof current_thread_name);
    std::memcpy(current_thread_name, name.data(),
                std::min(name.size(), sizeof current_thread_name - 1));
}

ThreadSnapshot take_thread_snapshot() {
    return {current_thread_uid, thread_switch_generation};
}

// The uid alone would miss a round trip: after 5, 7, 5 it matches again, but the generation has
// risen by two.
bool same_thread(const ThreadSnapshot& snapshot) {
    return snapshot.current_thread_uid == current_thread_uid &&
           snapshot.thread_switch_generation == thread_switch_generation;
}

} // namespace marlix
