/*
 * Implements the guest's counting semaphores as calls that read their arguments from a0 to a3 and
 * answer in v0. A wait that cannot be met parks the caller on the semaphore's own list, and signal
 * or delete hands parked threads on through ready_waiter. These calls leave each parked waiter
 * wanting more than the count, so a wait that fits is granted without looking at the list. Thread
 * switches come last, because a switch replaces ctx.
 */
#include "hle/kernel/semaphores.h"

#include "hle/kernel/object_waits.h"

#include <algorithm>

namespace marlix {

namespace {

constexpr u32 error_unknown_or_bad_count = 0x80020199;
constexpr u32 error_poll_short = 0x800201AE;
constexpr u32 error_illegal_count = 0x800201B0;

i32 signed_arg(const AllegrexContext& ctx, u32 reg) {
    return static_cast<i32>(ctx.gpr[reg]);
}

// The semaphore a wait or poll for n may use, or nullptr when the id or n is refused.
Semaphore* waitable(const AllegrexContext& ctx) {
    Semaphore* sema = semaphores().find(ctx.gpr[reg_a0]);
    const i32 n = signed_arg(ctx, reg_a1);
    // An n above the maximum is refused at once, since no signal can raise the count past max and
    // the wait could not be met.
    if (sema == nullptr || n <= 0 || n > sema->max) return nullptr;
    return sema;
}

// With count 3 and waiters wanting 5, 2 and 1, the 5 is skipped, then the 2 and the 1 are taken
// and the count ends at 0. One pass is enough, as the count only falls during it.
void wake_satisfied(Semaphore& sema) {
    auto& waiters = sema.waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->wanted > sema.count) {
            ++it;
            continue;
        }
        sema.count -= it->wanted;
        ready_waiter(it->uid, it->resume, 0);
        it = waiters.erase(it);
    }
}

} // namespace

UidTable<Semaphore>& semaphores() {
    static UidTable<Semaphore> table;
    return table;
}

void reset_semaphores() {
    semaphores().reset(first_semaphore_uid);
    add_wait_list_remover(remove_semaphore_waits);
}

void remove_semaphore_waits(i32 uid) {
    for (auto& [id, sema] : semaphores().items)
        std::erase_if(sema.waiters, [uid](const SemaphoreWaiter& w) { return w.uid == uid; });
}

void sceKernelCreateSema(Runtime& rt, AllegrexContext& ctx) {
    const std::string name = read_object_name(rt, ctx.gpr[reg_a0], "semaphore");
    const i32 initial = signed_arg(ctx, reg_a2);
    const i32 max = signed_arg(ctx, reg_a3);
    if (initial < 0 || max < 1 || initial > max) {
        ctx.gpr[reg_v0] = error_illegal_count;
        return;
    }
    ctx.gpr[reg_v0] = semaphores().insert(Semaphore{name, initial, max, {}});
}

void sceKernelDeleteSema(Runtime&, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    Semaphore* sema = semaphores().find(uid);
    if (sema == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_or_bad_count;
        return;
    }
    // Waiters are readied while the entry still exists, since the list and its resume contexts
    // live inside it.
    for (const auto& waiter : sema->waiters)
        ready_waiter(waiter.uid, waiter.resume, kernel_error_wait_deleted);
    semaphores().erase(uid);
    ctx.gpr[reg_v0] = 0;
    preempt_if_higher_priority(ctx, "semaphore-delete");
}

void sceKernelSignalSema(Runtime&, AllegrexContext& ctx) {
    Semaphore* sema = semaphores().find(ctx.gpr[reg_a0]);
    const i32 n = signed_arg(ctx, reg_a1);
    // The sum is taken in 64 bits so that a large n cannot overflow. A signal past the maximum is
    // refused whole: count 3, max 4 and n 2 give 5, and the count stays 3.
    if (sema == nullptr || n <= 0 || i64{sema->count} + n > sema->max) {
        ctx.gpr[reg_v0] = error_unknown_or_bad_count;
        return;
    }
    sema->count += n;
    wake_satisfied(*sema);
    ctx.gpr[reg_v0] = 0;
    preempt_if_higher_priority(ctx, "semaphore-signal");
}

void sceKernelWaitSema(Runtime& rt, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    Semaphore* sema = waitable(ctx);
    if (sema == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_or_bad_count;
        return;
    }
    const i32 n = signed_arg(ctx, reg_a1);
    if (sema->count >= n) {
        sema->count -= n;
        ctx.gpr[reg_v0] = 0;
        return;
    }
    const AllegrexContext resume = resume_at_ra(ctx);
    // The caller joins the list before blocking, because ctx belongs to another thread after the
    // switch.
    sema->waiters.push_back({current_thread_id(), resume, n});
    block_current_thread(rt, ctx, resume, "semaphore " + std::to_string(uid));
}

void poll_semaphore(Runtime&, AllegrexContext& ctx) {
    Semaphore* sema = waitable(ctx);
    const i32 n = signed_arg(ctx, reg_a1);
    if (sema == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_or_bad_count;
    } else if (sema->count < n) {
        ctx.gpr[reg_v0] = error_poll_short;
    } else {
        sema->count -= n;
        ctx.gpr[reg_v0] = 0;
    }
}

} // namespace marlix
