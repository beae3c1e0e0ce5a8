// Runs a translated guest program in a fresh runtime, the way start-up does: the runtime's
// loader places the executable, the program's generated code is registered, and the run starts
// at the module entry with gp from the module information, ra = 0 and sp near the top of RAM.
// Guest address 0 ends the run ("All PSP threads completed"), so a returning entry stops.
#pragma once

#include "runtime/runtime.h"

#include <memory>
#include <string>
#include <vector>

namespace marlix::test {

using Registration = void (*)(Runtime&);

struct RunSettings {
    u32 chain_limit = 48;
    bool units_enabled = true;
    u64 max_dispatches = 20'000'000;
};

class GuestRunner {
  public:
    GuestRunner(const std::string& elf_path, Registration registration,
                const RunSettings& settings = {});

    // Runs from the module entry until the run stops.
    void run();
    // Runs the function registered at pc with a0 and a1 until it returns to address 0.
    void call(u32 pc, u32 a0 = 0, u32 a1 = 0);

    Runtime& runtime() { return *runtime_; }
    AllegrexContext& context() { return runtime_->context; }
    std::vector<u32> words(u32 address, u32 count);
    // The address of a symbol of the executable.
    u32 symbol(const std::string& name) const;

  private:
    void start(u32 pc);

    std::unique_ptr<Runtime> runtime_;
    std::string elf_path_;
    u32 entry_ = 0;
    u32 gp_ = 0;
    u64 max_dispatches_ = 0;
};

} // namespace marlix::test
