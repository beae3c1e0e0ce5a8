// Catching the host faults that no code handled, on any thread.
//
// A fault is turned into a `CrashFacts` record and handed to one reporter, which runs on the
// faulting thread inside the signal handler (on an alternate stack, so a stack overflow is
// reported too) and may use only async-signal-safe calls. After the reporter returns the
// process ends by the same signal, as it would have without the handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlix::platform {

enum class CrashAccess { Read, Write, Execute, Unknown };

struct CrashFacts {
    std::uint32_t code;        // the signal number
    std::uint64_t address;     // the instruction that faulted
    std::uint64_t thread_id;   // the host thread's id
    std::uint64_t module_base; // load address of the program's executable
    bool memory_fault;         // the memory system refused an access
    CrashAccess access;        // what kind of access, when `memory_fault`
    std::uint64_t fault_address;
    bool has_registers;
    std::uint64_t rip, rsp, rbp, rax, rbx, rcx, rdx;
};

using CrashReporter = void (*)(const CrashFacts&);

// Installs the handlers for invalid memory accesses, bus errors, illegal instructions and
// arithmetic faults, and gives the calling thread its alternate stack.
void install_crash_signals(CrashReporter reporter);

// Gives the calling thread an alternate signal stack (for threads started after
// `install_crash_signals`); freed when the thread ends.
void install_crash_stack_for_thread();

// Writes `data` to a fresh file at `path` with async-signal-safe calls only.
bool write_crash_file(const char* path, const char* data, std::size_t size);

} // namespace marlix::platform
