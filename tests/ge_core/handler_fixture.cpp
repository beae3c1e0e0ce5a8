/*
 * Calls GE handlers directly on reset GE and thread state, passing arguments in a0 to a3 and
 * reading the result from v0. Callback events are gathered from the interrupt queue and the
 * current thread's own queue, once the async worker is idle.
 */
#include "tests/ge_core/handler_fixture.h"

#include "hle/kernel/callbacks.h"
#include "hle/kernel/thread_manager.h"

namespace marlix::test {

void GeHandlerFixture::SetUp() {
    reset_ge_core();
    reset_thread_manager();
    reset_thread_frames();
    install_prim_recorder();
    set_sdk_version(0x06060010);
}

void GeHandlerFixture::TearDown() {
    // The worker must be gone before the runtime it points at.
    stop_ge_async_worker();
    GeFixture::TearDown();
}

u32 GeHandlerFixture::call(Handler handler, u32 a0, u32 a1, u32 a2, u32 a3) {
    AllegrexContext& ctx = rt.context;
    ctx.gpr[reg_a0] = a0;
    ctx.gpr[reg_a1] = a1;
    ctx.gpr[reg_a2] = a2;
    ctx.gpr[reg_a3] = a3;
    // A handler that leaves v0 unwritten returns this marker instead of a plausible result.
    ctx.gpr[reg_v0] = 0xDEADBEEF;
    handler(rt, ctx);
    return ctx.gpr[reg_v0];
}

std::vector<GeCallbackEvent> GeHandlerFixture::delivered() {
    wait_ge_async_idle(rt);
    std::vector<GeCallbackEvent> all = pending_ge_interrupts();
    const auto own = pending_ge_callbacks().find(current_thread_id());
    if (own != pending_ge_callbacks().end())
        all.insert(all.end(), own->second.begin(), own->second.end());
    return all;
}

} // namespace marlix::test
