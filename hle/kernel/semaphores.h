// Counting semaphores.
//
// A semaphore holds a count between 0 and its maximum (at least 1). A wait for n takes n at once
// when the count allows, else parks the caller; a signal adds to the count and then walks the
// waiters oldest first, waking each whose wanted count fits what is left, so a later, smaller
// request may pass an earlier, larger one. Deleting a semaphore wakes every waiter with
// "wait deleted". There is no timeout: a wait lasts until it is satisfied or the semaphore goes.
// Ids count from 768 and are never reused.
#pragma once

#include "hle/kernel/uid_table.h"

#include <string>
#include <vector>

namespace marlix {

struct SemaphoreWaiter {
    i32 uid = 0;
    AllegrexContext resume{};
    i32 wanted = 0;
};

struct Semaphore {
    std::string name;
    i32 count = 0;
    i32 max = 0;
    std::vector<SemaphoreWaiter> waiters;
};

UidTable<Semaphore>& semaphores();
// Empties the table (next id 768) and registers the wait-list remover with the scheduler.
void reset_semaphores();

// Takes a thread off every semaphore wait list (the thread is terminated or deleted).
void remove_semaphore_waits(i32 uid);

void sceKernelCreateSema(Runtime& rt, AllegrexContext& ctx);
void sceKernelDeleteSema(Runtime& rt, AllegrexContext& ctx);
void sceKernelSignalSema(Runtime& rt, AllegrexContext& ctx);
void sceKernelWaitSema(Runtime& rt, AllegrexContext& ctx);
void poll_semaphore(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix
