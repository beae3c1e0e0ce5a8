// A runtime over a temporary game tree, with a fresh I/O state, and calls of the file handlers
// with their arguments in the guest registers.
#pragma once

#include "hle/io/file_handlers.h"
#include "hle/io/io_state.h"
#include "runtime/memory.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>

namespace marlix::test {

// Guest scratch space of the tests.
inline constexpr u32 path_address = 0x08800000;
inline constexpr u32 buffer_address = 0x08810000;
inline constexpr u32 record_address = 0x08820000;

class IoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        set_game_root(*rt, tree.path());
        reset_io_state();
        reset_file_io_values();
        set_current_thread(0, "module_start");
    }

    AllegrexContext& ctx() { return rt->context; }

    // Runs the handler with the given a0, a1, ... registers (a0-a3, then t0-t3) and returns v0.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), std::initializer_list<u32> args) {
        const u32 registers[] = {reg_a0, reg_a1, reg_a2, reg_a3, 8, 9, 10, 11};
        u32 i = 0;
        for (u32 value : args) ctx().gpr[registers[i++]] = value;
        handler(*rt, ctx());
        return ctx().gpr[reg_v0];
    }

    u32 put_string(const std::string& text, u32 address = path_address) {
        copy_in(*rt, address, text.c_str(), text.size() + 1);
        return address;
    }

    u32 open(const std::string& guest, u32 flags = 1) {
        return call(sceIoOpen, {put_string(guest), flags});
    }

    std::string guest_bytes(u32 address, u32 length) {
        std::string bytes(length, '\0');
        copy_out(*rt, address, bytes.data(), length);
        return bytes;
    }

    TempDirectory tree;
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

} // namespace marlix::test
