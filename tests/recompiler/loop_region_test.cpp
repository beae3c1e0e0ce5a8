// Loops that hold their registers in host locals: the runtime must find the context as the
// per-instruction form leaves it at a fault inside a loop, at an import call right after one,
// and at a tick that switches threads on the first call after one.
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <vector>

namespace marlix {
namespace loop_regions {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

class LoopRegions : public ::testing::Test {
  protected:
    LoopRegions() : runner(GUEST_loop_regions_ELF, loop_regions::register_generated_code) {}
    ~LoopRegions() override {
        tick_hook = nullptr;
        tick_period = 0;
        set_current_thread(-1, "");
    }
    u32 sym(const char* name) { return runner.symbol(name); }
    AllegrexContext& ctx() { return runner.context(); }

    GuestRunner runner;
};

// The loops of the program are translated in the per-loop form the tests rely on.
TEST_F(LoopRegions, EachLoopHoldsItsRegistersInLocals) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    char head[16];
    for (const u32 loop : {sym("region_fault") + 8, sym("region_then_import") + 28,
                           sym("region_then_far_call") + 12, sym("region_spill_reload") + 24}) {
        std::snprintf(head, sizeof head, "L_%08X", loop);
        EXPECT_NE(text.str().find(std::string(head) + "_again:"), std::string::npos) << head;
    }
}

TEST_F(LoopRegions, AFaultInsideALoopFindsTheRegistersAsOfTheFaultingLoad) {
    Runtime& rt = runner.runtime();
    store32(rt, 0x08F00000, 0x08F00010);
    store32(rt, 0x08F00010, 0x00000010); // the second link points outside RAM
    ctx().gpr[reg_v1] = 0xDEADBEEF;
    EXPECT_THROW(runner.call(sym("region_fault"), 0x08F00000), Error);
    EXPECT_EQ(ctx().gpr[reg_v0], 3u);
    EXPECT_EQ(ctx().gpr[reg_v1], 102u);
    EXPECT_EQ(ctx().gpr[reg_a0], 0x10u);
    EXPECT_EQ(ctx().lo, 9u);
    EXPECT_EQ(ctx().hi, 0u);
}

TEST_F(LoopRegions, AnImportRightAfterALoopSeesItsArgumentsAndItsResultReachesTheCaller) {
    static u32 seen[4];
    register_hle(runner.runtime(), "TestModule", 0x0A01, [](Runtime&, AllegrexContext& c) {
        for (u32 i = 0; i < 4; ++i) seen[i] = c.gpr[reg_a0 + i];
        c.gpr[reg_v0] = c.gpr[reg_a0] + c.gpr[reg_a1];
    });
    for (const u32 rounds : {1u, 3u}) {
        runner.call(sym("region_then_import"), rounds);
        EXPECT_EQ(seen[0], 1 + rounds);
        EXPECT_EQ(seen[1], 2 + rounds);
        EXPECT_EQ(seen[2], 3 + rounds);
        EXPECT_EQ(seen[3], 4 + rounds);
        EXPECT_EQ(ctx().gpr[reg_v0], (1 + rounds) + (2 + rounds) + (3 + rounds) + (4 + rounds));
    }
}

// The spill loop's reads take the stored values, at each width, but the read of the word a byte
// store went into; the repeated product is not computed again; the accesses through a1, which
// the loop never writes, go through one span of RAM.
TEST_F(LoopRegions, TheSpillLoopReadsStoredValuesFromItsLocals) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line : {"gpr9 = gpr8;", "gpr10 = u32(i32(i16(u16(gpr8))));",
                             "gpr11 = u32(u8(gpr8));", "gpr12 = u32(i32(i8(u8(gpr8))));",
                             "gpr13 = guest_load32_in(span5, 0u, &fast_view, gpr5, sync);",
                             "u8* const span5 = guest_ram_span(&fast_view, gpr5, 7u);",
                             "// hi and lo hold this result already"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

// The same loop's results, with the buffer in RAM (the inline path) and in EDRAM (the runtime's
// path), against the same rounds computed here.
TEST_F(LoopRegions, ValuesASpillLoopReadsBackAreWhatMemoryHolds) {
    for (const u32 buffer : {0x08F00040u, 0x04000100u}) {
        for (const u32 rounds : {1u, 7u, 300u}) {
            u32 value = 0x7F807F81, v0 = 0, v1 = 0, a2 = 0, a3 = 0, hi = 0, lo = 0, merged = 0;
            for (u32 r = rounds; r != 0; --r) {
                value += 0x0123;
                const i64 product = i64(i32(value)) * i64(i32(value));
                lo = u32(product);
                hi = u32(u64(product) >> 32);
                merged = (value & 0xFFFF00FFu) | ((r & 0xFF) << 8);
                v0 += value;
                v1 += u32(i32(i16(value))) + u32(i32(i8(value)));
                a2 = (a2 ^ (value & 0xFF)) + merged;
                a3 = (a3 + lo) ^ hi;
            }
            runner.call(sym("region_spill_reload"), rounds, buffer);
            const std::string where = std::to_string(rounds) + " rounds at " + hex32(buffer);
            EXPECT_EQ(ctx().gpr[reg_v0], v0) << where;
            EXPECT_EQ(ctx().gpr[reg_v1], v1) << where;
            EXPECT_EQ(ctx().gpr[reg_a2], a2) << where;
            EXPECT_EQ(ctx().gpr[reg_a3], a3) << where;
            EXPECT_EQ(ctx().hi, hi) << where;
            EXPECT_EQ(ctx().lo, lo) << where;
            EXPECT_EQ(read32(runner.runtime(), buffer), merged) << where;
            EXPECT_EQ(read16(runner.runtime(), buffer + 4), u16(value)) << where;
            EXPECT_EQ(load8(runner.runtime(), buffer + 6), u8(value)) << where;
        }
    }
}

// A buffer whose first word is RAM's last: the span is refused, the word store goes through the
// checked path and the halfword store after it faults with the registers as of itself.
TEST_F(LoopRegions, ASpillLoopAtTheEndOfRamFaultsAtTheFirstStorePastIt) {
    const u32 last_word = ram_end - 4;
    store32(runner.runtime(), last_word, 0);
    EXPECT_THROW(runner.call(sym("region_spill_reload"), 3, last_word), Error);
    EXPECT_EQ(read32(runner.runtime(), last_word), 0x7F807F81u + 0x0123u);
    EXPECT_EQ(ctx().gpr[8], 0x7F807F81u + 0x0123u);
    EXPECT_EQ(ctx().gpr[reg_a0], 3u);
    EXPECT_EQ(ctx().gpr[reg_v0], 0u);
}

// The walk loop steps a0 and a2 once a round and goes back while a0 is not a1: where it is
// entered, one test of the RAM both reach lets a copy of it go without checks.
TEST_F(LoopRegions, TheWalkLoopTestsWhatItsPointersReachOnceWhereItIsEntered) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    char head[32];
    std::snprintf(head, sizeof head, "L_%08X_again_walk:", sym("region_walk") + 8);
    for (const std::string& line :
         {std::string(head), std::string("guest_walk_load16(walk, wide4, 0)"),
          std::string("guest_walk_store32(walk, wide6, 0, gpr8)"),
          std::string("guest_ram_walk(walk_rounds, gpr4, 2, 0, 0) && "
                      "guest_ram_walk(walk_rounds, gpr6, 4, 0, 0)")})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

// The walk loop's results wherever its buffers lie: both in RAM, the halfwords running up to
// RAM's last byte, or in EDRAM (the runtime's path), and one round only.
TEST_F(LoopRegions, AWalkLoopReadsAndWritesWhatTheCheckedLoopWould) {
    struct Case {
        u32 from, rounds, to;
    } cases[] = {
        {0x08F00100, 9, 0x08F00200},
        {ram_end - 16, 8, 0x08F00200},
        {0x04000100, 5, 0x04000200},
        {0x08F00100, 1, 0x08F00200},
    };
    for (const Case& c : cases) {
        u32 sum = 0;
        for (u32 i = 0; i < c.rounds; ++i) {
            const u16 half = u16(0x8001 + i * 0x1111);
            store16(runner.runtime(), c.from + 2 * i, half);
            sum += half;
        }
        ctx().gpr[reg_a2] = c.to;
        runner.call(sym("region_walk"), c.from, c.from + 2 * c.rounds);
        const std::string where = hex32(c.from) + ", " + std::to_string(c.rounds) + " rounds";
        EXPECT_EQ(ctx().gpr[reg_v0], sum) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], c.rounds) << where;
        EXPECT_EQ(ctx().gpr[reg_a0], c.from + 2 * c.rounds) << where;
        EXPECT_EQ(ctx().gpr[reg_a2], c.to + 4 * c.rounds) << where;
        for (u32 i = 0; i < c.rounds; ++i)
            EXPECT_EQ(read32(runner.runtime(), c.to + 4 * i), 2u * (0x8001 + i * 0x1111) & 0x1FFFEu)
                << where << " word " << i;
    }
}

// A walk loop that also spills through a3: its copy runs only when a3's span is in RAM too (and
// apart from the walk), and then holds the slots in locals; with a3 in EDRAM, or running past RAM's
// end, the loop as it was runs, and the halfword store past the end faults with the registers as of
// itself.
TEST_F(LoopRegions, AWalkLoopSpillsThroughItsSpanOnlyWhenTheSpanIsInRam) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line :
         {"&& span7 != nullptr && guest_walk_apart(walk_rounds, gpr4, 2, 0, 0, gpr7, 6u) ? "
          "fast_view.ram_base : nullptr;",
          "slot7_0 = gpr2;", "slot7_4 = u16(gpr8);"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    constexpr u32 from = 0x08F00100, rounds = 6;
    for (const u32 spill : {0x08F00300u, 0x04000100u, ram_end - 4}) {
        u32 sum = 0;
        for (u32 i = 0; i < rounds; ++i) {
            const u16 half = u16(0x8001 + i * 0x1111);
            store16(runner.runtime(), from + 2 * i, half);
            sum += half;
        }
        ctx().gpr[reg_a3] = spill;
        const std::string where = hex32(spill);
        if (spill == ram_end - 4) {
            EXPECT_THROW(runner.call(sym("region_walk_spill"), from, from + 2 * rounds), Error);
            EXPECT_EQ(ctx().gpr[reg_v0], 0x8001u) << where;
            EXPECT_EQ(ctx().gpr[reg_a0], from + 2) << where;
            EXPECT_EQ(read32(runner.runtime(), spill), 0x8001u) << where;
            continue;
        }
        runner.call(sym("region_walk_spill"), from, from + 2 * rounds);
        EXPECT_EQ(ctx().gpr[reg_v0], sum) << where;
        EXPECT_EQ(ctx().gpr[reg_a0], from + 2 * rounds) << where;
        EXPECT_EQ(read32(runner.runtime(), spill), sum) << where;
        EXPECT_EQ(read16(runner.runtime(), spill + 4), u16(0x8001 + (rounds - 1) * 0x1111))
            << where;
    }
}

// A walk loop that spills through a3 every round: its copy holds the two slots in locals and
// stores them back where it is left, and runs only when the words it walks share no byte with
// the slots; where they do (a3 inside the words, or overlapping their first or last one) the loop
// as it was reads back what it spilled. Words or slots in EDRAM take the checked loop.
TEST_F(LoopRegions, AWalkLoopHoldsItsSpillSlotsOnlyWhereNothingElseReachesThem) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line :
         {"guest_walk_apart(walk_rounds, gpr4, 4, 0, 0, gpr7, 8u) ? fast_view.ram_base",
          "slot7_0 = gpr2;", "slot7_4 = gpr8;",
          "guest_span_store32(span7, 0u, slot7_0); guest_span_store32(span7, 4u, slot7_4);\n"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    constexpr u32 data = 0x08F00100;
    struct Case {
        u32 from, rounds, spill;
    } cases[] = {
        {data, 7, 0x08F00300}, {data, 1, 0x08F00300},       {data, 7, data + 8},
        {data, 7, data - 4},   {data, 7, data + 24},        {data, 7, data + 28},
        {data, 7, data - 8},   {0x04000100, 5, 0x08F00300}, {data, 5, 0x04000300},
    };
    for (const Case& c : cases) {
        std::map<u32, u32> memory; // the words the loop may read or write, as it leaves them
        for (u32 i = 0; i < c.rounds; ++i) {
            store32(runner.runtime(), c.from + 4 * i, 0x1000 + i * 0x0101);
            memory[c.from + 4 * i] = 0x1000 + i * 0x0101;
        }
        for (const u32 at : {c.spill, c.spill + 4}) {
            if (memory.contains(at)) continue;
            store32(runner.runtime(), at, 0xCCCCCCCCu);
            memory[at] = 0xCCCCCCCCu;
        }
        u32 a0 = c.from, v0 = 0, v1 = 0, t0 = 0;
        do {
            t0 = memory[a0];
            a0 += 4;
            v0 += t0;
            memory[c.spill] = v0;
            ++v1;
            memory[c.spill + 4] = t0;
        } while (a0 != c.from + 4 * c.rounds);
        ctx().gpr[reg_a3] = c.spill;
        runner.call(sym("region_walk_slot"), c.from, c.from + 4 * c.rounds);
        const std::string where = hex32(c.from) + ", spill at " + hex32(c.spill) + ", " +
                                  std::to_string(c.rounds) + " rounds";
        EXPECT_EQ(ctx().gpr[reg_v0], v0) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], v1) << where;
        EXPECT_EQ(ctx().gpr[reg_a0], a0) << where;
        EXPECT_EQ(ctx().gpr[8], t0) << where;
        for (const auto& [at, word] : memory)
            EXPECT_EQ(read32(runner.runtime(), at), word) << where << " word at " << hex32(at);
    }
}

// The product loop's chains become products of their base by the constant they compute.
TEST_F(LoopRegions, ShiftAndAddChainsBecomeProducts) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line :
         {"gpr2 = gpr9 * 0x01000194u;", "gpr9 = gpr9 * 0x01000193u;", "gpr3 = gpr9 * 0xFFFFFFF8u;",
          "gpr11 = gpr9 * 0xFFFFFFF8u;", "gpr3 = gpr9 * 0xFFFFFFF9u;", "gpr12 = gpr12 + gpr12;",
          "gpr15 = guest_walk_entry_load32(table_gpr6, u32(gpr14 - gpr6) >> 2, 4u);"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

// What the product loop gives, against the same steps in C++, with the bytes and the table in
// RAM (the walk, its lookup by entries), the bytes in EDRAM (every access through the runtime,
// which stores and reloads the locals in the middle of a chain), the table in EDRAM or ending at
// RAM's last byte, and for one round.
TEST_F(LoopRegions, AProductLoopGivesWhatItsShiftsAndAddsWould) {
    struct Case {
        u32 from, count, table;
    } cases[] = {{0x08F00100, 37, 0x08F01000},
                 {0x04000100, 11, 0x08F01000},
                 {0x08F00100, 23, 0x04001000},
                 {0x08F00100, 29, ram_end - 1024},
                 {0x08F00300, 1, 0x08F01000}};
    for (const Case& c : cases) {
        for (u32 n = 0; n < 256; ++n)
            store32(runner.runtime(), c.table + 4 * n, n * 0x9E3779B9u + c.table);
        ctx().gpr[reg_a2] = c.table;
        u32 hash = 0x811C9DC5u, sum = 0, v0 = 0, v1 = 0, t3 = 0, t4 = 0, t5 = 0, t0 = 0, t6 = 0,
            t7 = 0;
        for (u32 i = 0; i < c.count; ++i) {
            const u8 byte = u8(0x5A + i * 37);
            store8(runner.runtime(), c.from + i, byte);
            hash ^= byte;
            v0 = hash * 0x01000194u;
            hash = v0 - hash;
            t3 = 0u - hash * 8u;
            v1 = t3 + hash;
            t5 = byte;
            t0 = byte + 3u;
            t4 = 8u * byte + t0;
            t6 = c.table + 4 * (hash & 0xFF);
            t7 = read32(runner.runtime(), t6);
            sum += t4 + t5 + v1 + t7 + t3;
        }
        runner.call(sym("region_products"), c.from, c.from + c.count);
        const std::string where = hex32(c.from) + ", " + std::to_string(c.count) + " bytes";
        EXPECT_EQ(ctx().gpr[9], hash) << where;
        EXPECT_EQ(ctx().gpr[10], sum) << where;
        EXPECT_EQ(ctx().gpr[reg_v0], v0) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], v1) << where;
        EXPECT_EQ(ctx().gpr[8], t0) << where;
        EXPECT_EQ(ctx().gpr[11], t3) << where;
        EXPECT_EQ(ctx().gpr[12], t4) << where;
        EXPECT_EQ(ctx().gpr[13], t5) << where;
        EXPECT_EQ(ctx().gpr[14], t6) << where;
        EXPECT_EQ(ctx().gpr[15], t7) << where;
    }
}

// Walks that run past RAM's end are refused where the loop is entered: the accesses keep their
// checks and the first one past the end faults with the registers as of itself, whether it is
// the load (before the increments of its round) or the store (after the one of a0).
TEST_F(LoopRegions, AWalkPastTheEndOfRamFaultsAtTheFirstAccessPastIt) {
    struct Case {
        u32 from, to, rounds_done, a0, a2, v1;
    } cases[] = {
        {ram_end - 8, 0x08F00200, 4, ram_end, 0x08F00210, 4}, // the fifth load faults
        {0x08F00100, ram_end - 8, 2, 0x08F00106, ram_end, 2}, // the third store faults
    };
    for (const Case& c : cases) {
        u32 sum = 0;
        for (u32 i = 0; i < 3 + c.rounds_done; ++i) {
            if (c.from + 2 * i + 2 > ram_end) break;
            store16(runner.runtime(), c.from + 2 * i, u16(0x100 + i));
        }
        const u32 loads = c.a0 == ram_end ? c.rounds_done : c.rounds_done + 1;
        for (u32 i = 0; i < loads; ++i) sum += 0x100 + i;
        ctx().gpr[reg_a2] = c.to;
        EXPECT_THROW(runner.call(sym("region_walk"), c.from, c.from + 20), Error);
        const std::string where = hex32(c.from) + " to " + hex32(c.to);
        EXPECT_EQ(ctx().gpr[reg_v0], sum) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], c.v1) << where;
        EXPECT_EQ(ctx().gpr[reg_a0], c.a0) << where;
        EXPECT_EQ(ctx().gpr[reg_a2], c.a2) << where;
        EXPECT_EQ(ctx().gpr[8], 2 * (0x100 + loads - 1)) << where;
        EXPECT_EQ(read32(runner.runtime(), c.to + 4 * (c.rounds_done - 1)),
                  2 * (0x100 + c.rounds_done - 1))
            << where;
    }
}

// The partition loop holds the registers of both loops inside it, and its swap, laid out after
// the return, runs in the same locals: one region, whose inner heads are plain labels.
TEST_F(LoopRegions, ANestedLoopHoldsItsRegistersAcrossItsInnerLoops) {
    std::ifstream unit(std::string(UNITS_loop_regions_DIR) + "/generated_unit_0000.cpp");
    std::stringstream stream;
    stream << unit.rdbuf();
    const std::string text = stream.str();
    const auto label = [&](u32 offset) {
        char name[16];
        std::snprintf(name, sizeof name, "L_%08X", sym("region_nested") + offset);
        return std::string(name);
    };
    const std::size_t outer = text.find(label(4) + "_again:");
    ASSERT_NE(outer, std::string::npos);
    for (const u32 inner : {32u, 68u}) {
        EXPECT_EQ(text.find(label(inner) + "_again:"), std::string::npos) << label(inner);
        EXPECT_GT(text.find(label(inner) + ":"), outer) << label(inner);
    }
    // The swap comes before the return's stretch, inside the loop.
    EXPECT_LT(text.find(label(112) + ":"), text.find(label(100) + ":"));
}

struct Partition {
    u32 i, j, swaps, t1, t2, t3, t4;
};

// The routine's rounds on `words`, which start at guest address `base`.
Partition partition(std::vector<u32>& words, u32 base, u32 i, u32 j, u32 pivot) {
    Partition p{i, j, 0, 0, 0, 0, 0};
    const auto at = [&](u32 address) -> u32& { return words[(address - base) / 4]; };
    for (;;) {
        p.t1 = p.j < p.i;
        if (p.t1) break;
        p.t2 = at(p.i);
        p.t3 = p.t2 < pivot;
        while (p.t3) {
            p.i += 4;
            p.t2 = at(p.i);
            p.t3 = p.t2 < pivot;
        }
        p.t4 = at(p.j);
        p.t3 = pivot < p.t4;
        while (p.t3) {
            p.j -= 4;
            p.t4 = at(p.j);
            p.t3 = pivot < p.t4;
        }
        p.t1 = p.j < p.i;
        if (p.t1) break;
        at(p.i) = p.t4;
        at(p.j) = p.t2;
        ++p.swaps;
        p.i += 4;
        p.j -= 4;
    }
    return p;
}

// Partitions of words in RAM (the inline path) and in EDRAM (every access through the runtime,
// which stores and reloads the outer loop's locals), with one word, two, many with repeats, and
// many distinct, against the same rounds computed here.
TEST_F(LoopRegions, ANestedLoopPartitionsAsTheGuestCodeWould) {
    struct Case {
        u32 base, count, modulus;
    } cases[] = {{0x08F00400, 1, 0},   {0x08F00400, 2, 0},  {0x08F00400, 300, 16},
                 {0x08F00400, 257, 0}, {0x04000200, 90, 0}, {0x04000200, 41, 5}};
    for (const Case& c : cases) {
        std::vector<u32> words(c.count);
        u32 x = c.count * 2654435761u;
        for (u32& word : words) {
            x = x * 1664525u + 1013904223u;
            word = c.modulus ? (x >> 16) % c.modulus : x;
        }
        for (u32 k = 0; k < c.count; ++k) store32(runner.runtime(), c.base + 4 * k, words[k]);
        const u32 last = c.base + 4 * (c.count - 1), pivot = words[c.count / 2];
        ctx().gpr[reg_a2] = pivot;
        const Partition model = partition(words, c.base, c.base, last, pivot);
        runner.call(sym("region_nested"), c.base, last);
        const std::string where = hex32(c.base) + ", " + std::to_string(c.count) + " words";
        EXPECT_EQ(ctx().gpr[reg_v0], model.i) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], model.j) << where;
        EXPECT_EQ(ctx().gpr[reg_a3], model.swaps) << where;
        EXPECT_EQ(ctx().gpr[9], model.t1) << where;
        EXPECT_EQ(ctx().gpr[10], model.t2) << where;
        EXPECT_EQ(ctx().gpr[11], model.t3) << where;
        EXPECT_EQ(ctx().gpr[12], model.t4) << where;
        for (u32 k = 0; k < c.count; ++k)
            EXPECT_EQ(read32(runner.runtime(), c.base + 4 * k), words[k])
                << where << ", word " << k;
    }
}

// A j past RAM's end faults at its first load, after i's loop ran three rounds: the registers are
// those of the faulting load, i's loop's included.
TEST_F(LoopRegions, AFaultInsideANestedLoopFindsTheRegistersAsOfTheFaultingLoad) {
    const u32 base = 0x08F00400;
    const u32 words[] = {1, 2, 3, 40, 5};
    for (u32 k = 0; k < 5; ++k) store32(runner.runtime(), base + 4 * k, words[k]);
    ctx().gpr[reg_a2] = 10;
    ctx().gpr[reg_v0] = 0xDEADBEEF;
    ctx().gpr[12] = 0x12345678;
    const u32 bad = ram_end + 0x00100000;
    EXPECT_THROW(runner.call(sym("region_nested"), base, bad), Error);
    EXPECT_EQ(ctx().gpr[reg_a0], base + 12);
    EXPECT_EQ(ctx().gpr[reg_a1], bad);
    EXPECT_EQ(ctx().gpr[reg_a3], 0u);
    EXPECT_EQ(ctx().gpr[9], 0u);
    EXPECT_EQ(ctx().gpr[10], 40u);
    EXPECT_EQ(ctx().gpr[11], 0u);
    EXPECT_EQ(ctx().gpr[12], 0x12345678u);
    EXPECT_EQ(ctx().gpr[reg_v0], 0xDEADBEEFu);
}

// The tick after the first call out of a loop switches to another thread, which starts at
// `region_resume` with the registers the loop and the callee left.
u32 resume_pc;
u32 tick_v0, tick_v1, tick_a1;
void preempt_once(Runtime&, AllegrexContext& c) {
    if (resume_pc == 0) return;
    tick_v0 = c.gpr[reg_v0];
    tick_v1 = c.gpr[reg_v1];
    tick_a1 = c.gpr[reg_a1];
    set_current_thread(current_thread_uid + 1, "preempting");
    c.gpr[reg_ra] = 0;
    c.pc = resume_pc;
    resume_pc = 0;
}

TEST_F(LoopRegions, AThreadSwitchAtTheFirstTickAfterALoopResumesWithItsRegisters) {
    const u32 mark = 0x08F00020;
    for (const RunSettings settings : {RunSettings{48, true}, RunSettings{1, true}}) {
        GuestRunner fresh(GUEST_loop_regions_ELF, loop_regions::register_generated_code, settings);
        store32(fresh.runtime(), mark, 0);
        resume_pc = fresh.symbol("region_resume");
        tick_hook = preempt_once;
        tick_period = 2;
        fresh.runtime().tick_counter = 1;
        fresh.call(fresh.symbol("region_then_far_call"), mark, 4);
        EXPECT_EQ(resume_pc, 0u) << "no tick ran";
        EXPECT_EQ(tick_v0, 10u);
        EXPECT_EQ(tick_v1, 11u);
        EXPECT_EQ(tick_a1, 0u);
        // The preempting thread stored v0 + v1; the caller's own store after the call never ran.
        EXPECT_EQ(read32(fresh.runtime(), mark), 21u);
        EXPECT_EQ(fresh.runtime().stop_reason, "All PSP threads completed");
        set_current_thread(-1, "");
    }
}

} // namespace
} // namespace marlix::test
