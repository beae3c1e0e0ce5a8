// Cost of the core's hot paths: one dispatch through `run`, one chained call, guest block copies.
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace marlix {
namespace {

// Two functions that jump to each other forever.
void ping(Runtime&, AllegrexContext& c) {
    // The address pong is registered at; pong sets the pc back to ping's, so the pair never
    // finishes by itself.
    c.pc = 0x08804004;
}
void pong(Runtime&, AllegrexContext& c) {
    c.pc = 0x08804000;
}
void leaf(Runtime&, AllegrexContext& c) {
    c.pc = c.gpr[reg_ra];
}

void BM_Dispatch(benchmark::State& state) {
    Runtime rt;
    register_unit(rt, 0, 0x08804000, 0x4000, ping, nullptr);
    register_function(rt, 0x08804000, ping, "recomp_unit_0000");
    register_function(rt, 0x08804004, pong, "recomp_unit_0000");
    const u64 batch = 1 << 20;
    // Only the cap ends each run: 1 << 20 is 1,048,576 dispatches, which is why the item count is
    // iterations times batch and the reported rate is per dispatch.
    for (auto _ : state) run(rt, 0x08804000, batch);
    state.SetItemsProcessed(static_cast<i64>(state.iterations() * batch));
}
BENCHMARK(BM_Dispatch);

void BM_ChainedCall(benchmark::State& state) {
    Runtime rt;
    register_function(rt, 0x08804000, leaf, "recomp_unit_0000");
    rt.context.gpr[reg_ra] = 0x08804100;
    for (auto _ : state) {
        // leaf moves the pc to the return address, 0x08804100, so each iteration has to point it
        // at leaf again before chaining.
        rt.context.pc = 0x08804000;
        // Keeps the compiler from discarding the call's unused result.
        benchmark::DoNotOptimize(chain(rt, rt.context, nullptr));
    }
    state.SetItemsProcessed(static_cast<i64>(state.iterations()));
}
BENCHMARK(BM_ChainedCall);

void BM_CopyIn(benchmark::State& state) {
    Runtime rt;
    std::vector<u8> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) copy_in(rt, 0x08900000, bytes.data(), bytes.size());
    state.SetBytesProcessed(static_cast<i64>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyIn)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_CopyLzMatch(benchmark::State& state) {
    Runtime rt;
    const u32 length = static_cast<u32>(state.range(1));
    // The two addresses lie range(0) bytes apart. In every registered case that is less than the
    // length (1 and 64 against 4,096; 4,096 against 65,536), so the ranges overlap.
    for (auto _ : state)
        copy_lz_match(rt, 0x08900000 + static_cast<u32>(state.range(0)), 0x08900000, length);
    state.SetBytesProcessed(static_cast<i64>(state.iterations() * length));
}
BENCHMARK(BM_CopyLzMatch)->Args({1, 4096})->Args({64, 4096})->Args({4096, 1 << 16});

} // namespace
} // namespace marlix
