/*
 * Prepares at start what a crash will need, then writes the report when one happens.
 * `install_crash_filter` settles the report path in a static buffer and hands `write_report` to
 * the platform layer. At crash time `write_report` copies the guest globals, has
 * `format_crash_report` build the text in a stack buffer and passes both path and text on to be
 * written. Nothing on that later path allocates memory in this code.
 */
#include "runtime/process/crash_filter.h"

#include "runtime/process/launch_paths.h"
#include "runtime/runtime.h"

#include <cstring>

namespace marlix {

namespace {

constexpr const char* report_name = "OmbrelNative_crash.txt";
char report_path[4096] = "OmbrelNative_crash.txt";

// Appends text and numbers to a fixed buffer without the C library's formatted output, which is
// not safe inside a signal handler.
class ReportWriter {
  public:
    ReportWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    ReportWriter& text(const char* s) {
        while (*s) put(*s++);
        return *this;
    }

    // Upper-case hexadecimal, padded with zeros to at least `digits`.
    ReportWriter& hex(u64 value, int digits) {
        // Sixteen digits hold any 64-bit value. The digits come out lowest first and are put in
        // reverse; the `do` loop makes zero yield one digit. For example, 0x1A with 8 digits gives
        // "0000001A".
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int i = count; i < digits; ++i) put('0');
        while (count > 0) put(reversed[--count]);
        return *this;
    }

    ReportWriter& decimal(i64 value) {
        // Negated as unsigned, because the smallest `i64` has no positive counterpart and negating
        // it as signed would overflow.
        u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
        if (value < 0) put('-');
        char reversed[20];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0) put(reversed[--count]);
        return *this;
    }

    ReportWriter& end_line() { return text("\r\n"); }
    std::size_t length() const { return length_; }

  private:
    void put(char c) {
        // Characters past the capacity are dropped, so `length_` never exceeds it. No terminating
        // zero is written; callers must use the length.
        if (length_ < capacity_) out_[length_++] = c;
    }

    char* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

const char* access_name(platform::CrashAccess access) {
    switch (access) {
    case platform::CrashAccess::Read: return "read";
    case platform::CrashAccess::Write: return "write";
    case platform::CrashAccess::Execute: return "execute";
    default: return "unknown";
    }
}

void write_report(const platform::CrashFacts& facts) {
    char buffer[2048];
    const std::size_t length =
        format_crash_report(facts, current_guest_crash_state(), buffer, sizeof buffer);
    platform::write_crash_file(report_path, buffer, length);
}

} // namespace

GuestCrashState current_guest_crash_state() {
    // The empty braces zero the whole name, and the loop copies at most 63 characters, so a
    // terminator always remains.
    GuestCrashState state{current_dispatch_pc, current_thread_uid, {}};
    // Bounded copy: the name may be changing under a crash on another thread.
    for (std::size_t i = 0; i + 1 < sizeof state.thread_name && current_thread_name[i]; ++i)
        state.thread_name[i] = current_thread_name[i];
    return state;
}

std::size_t format_crash_report(const platform::CrashFacts& facts, const GuestCrashState& guest,
                                char* out, std::size_t capacity) {
    ReportWriter w(out, capacity);
    w.text("OmbrelNative (async GE + cross-unit hot-register cache) unhandled exception")
        .end_line();
    w.text("code=0x").hex(facts.code, 8).text(" address=").hex(facts.address, 16);
    w.text(" host_thread=").decimal(static_cast<i64>(facts.thread_id)).end_line();
    // The offset can be looked up in the program file wherever it was loaded: address 0x401234
    // with base 0x400000 gives 1234. An address below the base gives 0 instead of a wrapped
    // difference.
    const u64 rva = facts.address >= facts.module_base ? facts.address - facts.module_base : 0;
    w.text("module_base=").hex(facts.module_base, 16).text(" module_rva=0x").hex(rva, 1).end_line();
    if (facts.memory_fault) {
        w.text("access=").text(access_name(facts.access));
        w.text(" fault_address=").hex(facts.fault_address, 16).end_line();
    }
    // The caller's state may fill all 64 bytes without a terminator, so a local copy gets one
    // before `text` walks it.
    char name[sizeof guest.thread_name];
    std::memcpy(name, guest.thread_name, sizeof name);
    name[sizeof name - 1] = '\0';
    w.text("guest_dispatch_pc=0x").hex(guest.dispatch_pc, 8);
    w.text(" guest_thread_uid=").decimal(guest.thread_uid);
    w.text(" guest_thread_name=").text(name).end_line();
    if (facts.has_registers) {
        w.text("RIP=").hex(facts.rip, 16).text(" RSP=").hex(facts.rsp, 16);
        w.text(" RBP=").hex(facts.rbp, 16).text(" RAX=").hex(facts.rax, 16);
        w.text(" RBX=").hex(facts.rbx, 16).text(" RCX=").hex(facts.rcx, 16);
        w.text(" RDX=").hex(facts.rdx, 16).end_line();
    }
    return w.length();
}

void install_crash_filter() {
    std::string path = report_name;
    try {
        path = (executable_directory() / report_name).string();
    } catch (const std::exception&) {
        // Without the program's directory the report goes to the current directory.
    }
    // A path of 4095 characters still fits with its terminator. A longer one is replaced by the
    // bare file name, since a cut path would name some other file.
    if (path.size() >= sizeof report_path) path = report_name;
    std::memcpy(report_path, path.c_str(), path.size() + 1);
    // Comes last, so that the handler finds the finished path as soon as it can run.
    platform::install_crash_signals(write_report);
}

} // namespace marlix
