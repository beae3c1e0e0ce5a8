// What the semaphore and event-flag waits share.
//
// A wait that cannot be satisfied at once puts the caller on the object's wait list with its
// resume context (`resume_at_ra`: its registers at the call, pc at its ra, v0 = 0) and blocks
// it. A signal, set or delete later takes the entry off the list and readies the thread with
// that context and the v0 the wait ends with; woken threads enter the ready queue in the order
// they were woken. A thread that leaves a wait any other way (wakeup, terminate, delete) is
// taken off the lists by the remover each object registers with the scheduler.
#pragma once

#include "hle/kernel/thread_manager.h"

namespace marlix {

inline void ready_waiter(i32 uid, AllegrexContext resume, u32 result) {
    resume.gpr[reg_v0] = result;
    make_thread_ready(uid, resume);
}

} // namespace marlix
