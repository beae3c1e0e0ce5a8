/*
 * Lets tests run native C++ steps as guest functions. `body` and `stub` store their entries in
 * process-wide tables keyed by guest address and register a shared trampoline there; when the
 * dispatch loop reaches such an address, the trampoline uses `pc` to find the entry. Steps move on
 * by changing `pc` through `import_call`, `next_step` or `return_to_caller`. `call` skips the loop
 * and goes to the bridge directly.
 */
#include "tests/support/kernel_fixture.h"

#include "generated/generated_abi.h"
#include "hle/profile/install_profile.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <map>
#include <stdexcept>

namespace marlix::test {

namespace {

struct StubRecord {
    u32 index;
    std::string module;
    u32 nid;
};

std::map<u32, Step>& steps() {
    static std::map<u32, Step> table;
    return table;
}

std::map<u32, StubRecord>& stubs() {
    static std::map<u32, StubRecord> table;
    return table;
}

// The step itself must set the next `pc`; nothing here advances it.
void step_trampoline(Runtime& rt, AllegrexContext& ctx) {
    const auto found = steps().find(ctx.pc);
    if (found == steps().end()) throw Error("no test step at " + hex32(ctx.pc));
    found->second(rt, ctx);
}

void stub_trampoline(Runtime& rt, AllegrexContext& ctx) {
    const StubRecord& s = stubs().at(ctx.pc);
    run_import_stub(rt, ctx, s.index, s.module, s.nid);
}

// The fifth to eighth values go to registers 8 to 11. Registers beyond the given arguments keep
// their old contents.
void set_arguments(AllegrexContext& ctx, std::initializer_list<u32> args) {
    static constexpr u32 registers[] = {reg_a0, reg_a1, reg_a2, reg_a3, 8, 9, 10, 11};
    if (args.size() > std::size(registers)) throw std::invalid_argument("too many arguments");
    u32 i = 0;
    for (const u32 value : args) ctx.gpr[registers[i++]] = value;
}

} // namespace

KernelFixture::KernelFixture() {
    reset();
}

// Stub and scratch addresses start over, so those obtained before a reset must not be used after
// it.
void KernelFixture::reset() {
    rt_ = std::make_unique<Runtime>();
    next_stub_ = 0x08A00000;
    next_scratch_ = 0x08880000;
    steps().clear();
    stubs().clear();
    ombrel::install_profile(*rt_, heap_start);
    tick_period = 256;
    tick_us = 64;
    tick_hook = timer_preempt;
    rt_->tick_counter = 0;
}

// The hooks and the tick period are global, so they are cleared here to keep them from acting
// after the fixture's runtime is gone.
KernelFixture::~KernelFixture() {
    tick_hook = nullptr;
    tick_period = 0;
    post_hle_hook = nullptr;
    pre_dispatch_hook = nullptr;
    post_dispatch_hook = nullptr;
}

u32 KernelFixture::stub(const std::string& module, u32 nid) {
    // The same import yields the same address each time, so tests may ask for it repeatedly.
    for (const auto& [address, s] : stubs())
        if (s.module == module && s.nid == nid) return address;
    const u32 address = next_stub_;
    next_stub_ += 8;
    stubs()[address] = {static_cast<u32>(stubs().size()), module, nid};
    register_function(*rt_, address, stub_trampoline, module + "::" + hex32(nid));
    return address;
}

void KernelFixture::body(u32 entry, std::vector<Step> list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const u32 pc = entry + static_cast<u32>(4 * i);
        // A second body at the same address replaces the earlier steps one by one; a longer old
        // body keeps its tail.
        steps()[pc] = std::move(list[i]);
        register_function(*rt_, pc, step_trampoline, "test_step_" + hex32(pc));
    }
}

void KernelFixture::run(u32 entry, u64 max_dispatches) {
    marlix::run(*rt_, entry, max_dispatches);
}

u32 KernelFixture::call(const std::string& module, u32 nid, std::initializer_list<u32> args) {
    set_arguments(ctx(), args);
    call_hle_direct(*rt_, module, nid, ctx());
    return ctx().gpr[reg_v0];
}

u32 KernelFixture::guest_string(const std::string& text) {
    // The extra byte stays zero from `guest_buffer` and ends the string.
    const u32 address = guest_buffer(static_cast<u32>(text.size() + 1));
    copy_in(*rt_, address, text.data(), text.size());
    return address;
}

u32 KernelFixture::guest_buffer(u32 bytes) {
    const u32 address = next_scratch_;
    // Rounds the size up to a multiple of 16, so 17 bytes take 32 and the next address stays
    // aligned. Nothing is ever given back before a reset.
    next_scratch_ += (bytes + 15) & ~u32{15};
    zero(*rt_, address, bytes);
    return address;
}

void import_call(AllegrexContext& ctx, u32 stub, std::initializer_list<u32> args) {
    set_arguments(ctx, args);
    // The return address must be taken before `pc` is overwritten with the stub.
    ctx.gpr[reg_ra] = ctx.pc + 4;
    ctx.pc = stub;
}

void return_to_caller(AllegrexContext& ctx) {
    ctx.pc = ctx.gpr[reg_ra];
}

void next_step(AllegrexContext& ctx) {
    ctx.pc += 4;
}

} // namespace marlix::test
