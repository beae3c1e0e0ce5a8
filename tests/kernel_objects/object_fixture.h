// A runtime and a context for calling object handlers directly, outside any guest thread.
#pragma once

#include "hle/kernel/thread_manager.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>
#include <initializer_list>

namespace marlix {

class ObjectFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_thread_manager();
        set_stack_top(0x0BFF0000);
    }

    static void set_stack_top(u32 top) { thread_manager().stack_top = top; }

    // Calls a handler with a0, a1, ... from `args` and returns its v0.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), std::initializer_list<u32> args) {
        static constexpr u32 arg_registers[] = {reg_a0, reg_a1, reg_a2, reg_a3, reg_t0};
        u32 i = 0;
        for (u32 value : args) ctx.gpr[arg_registers[i++]] = value;
        ctx.gpr[reg_v0] = 0xCCCCCCCC;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }

    Runtime rt;
    // The live context: handlers that block or preempt switch it to another guest thread.
    AllegrexContext& ctx = rt.context;
};

} // namespace marlix
