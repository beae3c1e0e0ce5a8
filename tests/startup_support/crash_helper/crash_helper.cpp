// A program that installs the crash filter and then fails on purpose in the way its argument
// names, so that the tests can read the report it leaves beside itself. It also carries the
// processor check initializer, as the real program does.
#include "platform/crash_signals.h"
#include "runtime/compiler.h"
#include "runtime/process/crash_filter.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <cstring>
#include <signal.h>
#include <thread>

namespace {

volatile bool stop_recursing = false;
// Read at run time, so the compiler cannot see the faults coming.
volatile std::uintptr_t bad_address = 0x10;

void write_bad() {
    *reinterpret_cast<volatile int*>(bad_address) = 1;
}
void read_bad() {
    (void)*reinterpret_cast<volatile int*>(bad_address);
}
void execute_bad() {
    reinterpret_cast<void (*)()>(bad_address)();
}

MARLIX_NOINLINE int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (stop_recursing) return pad[0];
    return recurse(depth + 1) + pad[0];
}

bool fail(const char* mode) {
    if (std::strcmp(mode, "write") == 0 || std::strcmp(mode, "early") == 0) write_bad();
    if (std::strcmp(mode, "read") == 0) read_bad();
    if (std::strcmp(mode, "execute") == 0) execute_bad();
    if (std::strcmp(mode, "illegal") == 0) __builtin_trap();
    if (std::strcmp(mode, "arithmetic") == 0) raise(SIGFPE);
    if (std::strcmp(mode, "overflow") == 0) recurse(0);
    if (std::strcmp(mode, "thread") == 0) {
        std::thread worker([] {
            marlix::platform::install_crash_stack_for_thread();
            write_bad();
        });
        worker.join();
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    marlix::install_crash_filter();
    if (std::strcmp(argv[1], "early") != 0) {
        marlix::set_current_thread(7, "worker");
        marlix::current_dispatch_pc = 0x08804000;
    }
    fail(argv[1]);
    return 3;
}
