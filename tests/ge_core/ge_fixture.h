// A runtime with display lists written as words into guest RAM, and a recorder in place of
// primitive execution.
#pragma once

#include "ge/display_list.h"
#include "ge/ge_list.h"
#include "ge/ge_state.h"
#include "ge/prim_seam.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace marlix::test {

constexpr u32 cmd(u32 code, u32 operand = 0) {
    return code << 24 | (operand & 0xFFFFFF);
}

struct PrimCall {
    u32 vaddr;
    u32 iaddr;
    u32 operand;
    u32 merged;
};

struct PrimRecorder {
    std::vector<PrimCall> prims;
    std::atomic<u32> calls{0}; // readable from another thread while lists run
    std::string fail_with;     // a non-empty text makes the next draw fail
    u8 bbox_visible = 1;
};

PrimRecorder& prim_recorder();
void install_prim_recorder();
void clear_prim_recorder();

class GeFixture : public ::testing::Test {
  protected:
    static constexpr u32 list_base = 0x08100000;

    void SetUp() override;
    void TearDown() override;

    void write(u32 address, std::initializer_list<u32> words);
    GeList list_at(u32 address, u32 stall = 0) const;
    bool run(GeList& list);
    void set_sdk_version(u32 version);
    void add_callback(i32 id, GeCallbackRecord record);

    Runtime rt;
    std::vector<GeCallbackEvent> events;
};

} // namespace marlix::test
