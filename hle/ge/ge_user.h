// The sceGe_user module: display-list queueing, synchronisation, GE callbacks, context save and
// load, register read and the EDRAM queries.
//
// With the asynchronous GE worker allowed, an enqueue hands the list to the worker (starting
// it) and the synchronisation handlers wait for it; with MARLIX_GE_ASYNC=0 lists run at once
// inside the enqueue and stall-update handlers and their callbacks are queued on the calling
// guest thread. Handlers that read or change GE state or the callback table first wait for the
// worker to go idle; when that wait reports a worker failure the run is stopping and the handler
// returns with v0 untouched.
//
// Main host thread only.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

void sceGeEdramGetAddr(Runtime& rt, AllegrexContext& ctx);
void sceGeEdramGetSize(Runtime& rt, AllegrexContext& ctx);
void sceGeEdramSetAddrTranslation(Runtime& rt, AllegrexContext& ctx);
void set_ge_callback(Runtime& rt, AllegrexContext& ctx);
void remove_ge_callback(Runtime& rt, AllegrexContext& ctx);
void enqueue_display_list_tail(Runtime& rt, AllegrexContext& ctx);
void enqueue_display_list_head(Runtime& rt, AllegrexContext& ctx);
void dequeue_display_list(Runtime& rt, AllegrexContext& ctx);
void update_list_stall(Runtime& rt, AllegrexContext& ctx);
void sync_display_list(Runtime& rt, AllegrexContext& ctx);
void wait_ge_draw(Runtime& rt, AllegrexContext& ctx);
void read_ge_register(Runtime& rt, AllegrexContext& ctx);
void store_ge_context(Runtime& rt, AllegrexContext& ctx);
void load_ge_context(Runtime& rt, AllegrexContext& ctx);

// Profile installation: stops the worker, empties the list and callback tables, resets the
// register file, the worker's counters and the phase timers, and connects the GE to the
// system services (SDK version, vblank count, delivery of worker callbacks).
void reset_ge_core();

} // namespace marlix
