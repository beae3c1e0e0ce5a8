/*
 * Turns a fatal processor signal into a CrashFacts record and passes it to the one installed
 * reporter. install_crash_signals stores the reporter and the load address, then registers
 * on_crash; on a fault, on_crash has gather_facts read the signal information and saved registers,
 * calls the reporter and raises the signal again. Both globals are written at install time and
 * just read in the handler. Threads started later need install_crash_stack_for_thread to have an
 * alternate stack.
 */
#include "platform/crash_signals.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace marlix::platform {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t alternate_stack_size = 64 * 1024;
constexpr long page_fault_trap = 14;
constexpr long page_fault_write = 0x2;
constexpr long page_fault_fetch = 0x10;

CrashReporter crash_reporter = nullptr;
std::uint64_t program_base = 0;

// The kernel's page-fault error code tells what kind of access was refused.
CrashAccess access_kind(const mcontext_t& machine) {
    // Other traps, such as a general protection fault, do not carry these page-fault bits.
    if (machine.gregs[REG_TRAPNO] != page_fault_trap) return CrashAccess::Unknown;
    const long error = machine.gregs[REG_ERR];
    // An error of 0x14 has bit 0x10 and is Execute, 0x6 has bit 0x2 and is Write, 0x4 has neither
    // and is Read.
    if (error & page_fault_fetch) return CrashAccess::Execute;
    if (error & page_fault_write) return CrashAccess::Write;
    return CrashAccess::Read;
}

CrashFacts gather_facts(int signal, const siginfo_t* info, const ucontext_t* context) {
    CrashFacts facts{};
    facts.code = static_cast<std::uint32_t>(signal);
    facts.thread_id = static_cast<std::uint64_t>(syscall(SYS_gettid));
    facts.module_base = program_base;
    if (info) facts.address = reinterpret_cast<std::uint64_t>(info->si_addr);
    if (context) {
        const mcontext_t& m = context->uc_mcontext;
        facts.has_registers = true;
        facts.rip = static_cast<std::uint64_t>(m.gregs[REG_RIP]);
        facts.rsp = static_cast<std::uint64_t>(m.gregs[REG_RSP]);
        facts.rbp = static_cast<std::uint64_t>(m.gregs[REG_RBP]);
        facts.rax = static_cast<std::uint64_t>(m.gregs[REG_RAX]);
        facts.rbx = static_cast<std::uint64_t>(m.gregs[REG_RBX]);
        facts.rcx = static_cast<std::uint64_t>(m.gregs[REG_RCX]);
        facts.rdx = static_cast<std::uint64_t>(m.gregs[REG_RDX]);
        // For a memory fault si_addr is the data address, so the saved RIP replaces it; si_addr
        // stays as the fallback without a context.
        facts.address = facts.rip;
    }
    // Only a fault raised by the processor (a positive code) names a refused address; a signal
    // sent by a process does not.
    const bool memory_signal = signal == SIGSEGV || signal == SIGBUS;
    if (memory_signal && info && info->si_code > 0) {
        facts.memory_fault = true;
        facts.fault_address = reinterpret_cast<std::uint64_t>(info->si_addr);
        facts.access = context ? access_kind(context->uc_mcontext) : CrashAccess::Unknown;
    }
    return facts;
}

void on_crash(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (crash_reporter)
        crash_reporter(gather_facts(signal, info, static_cast<const ucontext_t*>(context)));
    // The handler was reset to the default on entry; sending the signal again ends the process
    // by it once the handler returns, also for a signal that was sent rather than caused.
    raise(signal);
    errno = saved_errno;
}

void set_alternate_stack(void* memory) {
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alternate_stack_size;
    sigaltstack(&stack, nullptr);
}

struct ThreadAlternateStack {
    std::unique_ptr<char[]> memory{new char[alternate_stack_size]};
    ThreadAlternateStack() { set_alternate_stack(memory.get()); }
    // The body runs before the member is freed, so the kernel lets go of the stack while its
    // memory still exists.
    ~ThreadAlternateStack() {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
};

std::uint64_t find_program_base() {
    Dl_info where{};
    // Looked up at install time because dladdr is not async-signal-safe; 0 means the lookup
    // failed.
    if (dladdr(reinterpret_cast<void*>(&find_program_base), &where) == 0) return 0;
    return reinterpret_cast<std::uint64_t>(where.dli_fbase);
}

} // namespace

void install_crash_stack_for_thread() {
    thread_local ThreadAlternateStack stack;
}

void install_crash_signals(CrashReporter reporter) {
    // Both are set before the first sigaction, since a fault may arrive as soon as a handler is in
    // place.
    crash_reporter = reporter;
    program_base = find_program_base();
    install_crash_stack_for_thread();
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // The kernel blocks the handled signal by itself, so the raise in on_crash stays pending until
    // the handler returns.
    sigemptyset(&action.sa_mask);
    for (int signal : crash_signals) sigaction(signal, &action, nullptr);
}

bool write_crash_file(const char* path, const char* data, std::size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        // A write may be partial: of 100 bytes with 60 taken, the next round sends the remaining
        // 40.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    close(fd);
    return ok;
}

} // namespace marlix::platform
