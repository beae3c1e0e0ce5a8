// A runtime for calling profile hooks directly, as the dispatcher would.
#pragma once

#include "runtime/memory.h"
#include "runtime/runtime.h"

#include <memory>
#include <string>
#include <vector>

namespace marlix::test {

class HookCall {
  public:
    static constexpr u32 return_address = 0x08801230;
    static constexpr u32 stack = 0x09F00000;

    HookCall() : rt_(std::make_unique<Runtime>()) {
        ctx().gpr[reg_sp] = stack;
        ctx().gpr[reg_ra] = return_address;
    }
    Runtime& rt() { return *rt_; }
    AllegrexContext& ctx() { return rt_->context; }

    // A NUL-terminated copy of `text` in guest RAM.
    u32 string(const std::string& text) {
        const u32 at = scratch(static_cast<u32>(text.size()) + 1);
        copy_in(*rt_, at, text.c_str(), text.size() + 1);
        return at;
    }
    u32 bytes(const void* data, u32 size) {
        const u32 at = scratch(size);
        copy_in(*rt_, at, data, size);
        return at;
    }
    // Fresh, zeroed guest RAM, 16-aligned.
    u32 scratch(u32 size) {
        const u32 at = next_;
        next_ += (size + 15) & ~15u;
        return at;
    }

  private:
    std::unique_ptr<Runtime> rt_;
    u32 next_ = 0x08900000;
};

} // namespace marlix::test
