// The crash report: its format from given facts, and the report a crashing program leaves.
#include "runtime/process/crash_filter.h"
#include "tests/support/temp_directory.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace marlix {
namespace {

namespace fs = std::filesystem;
using platform::CrashAccess;
using platform::CrashFacts;

// Checks crash reports from two sides: the CrashReport tests format given facts into a buffer, and
// the CrashFilter tests crash a helper program and read the file it leaves. Both go through
// report_lines and then compare by position: title, code, module, an access line for memory faults
// only, guest state, and registers if there are any. crash_and_read waits for the helper to end
// before it reads, since the report is written while the helper is dying.
const std::string title =
    "OmbrelNative (async GE + cross-unit hot-register cache) unhandled exception";

// Splits at CR LF; every line must end with one.
std::vector<std::string> report_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // The marker makes a line without its ending differ from any expected line, so a
            // cut-off report cannot pass unnoticed.
            lines.push_back("<unterminated> " + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string formatted(const CrashFacts& facts, const GuestCrashState& guest) {
    char buffer[2048];
    // The string is built from the returned length, so the tests do not rely on a terminating zero
    // in the buffer.
    return std::string(buffer, format_crash_report(facts, guest, buffer, sizeof buffer));
}

// Facts without a memory fault; tests that want the access line set those fields themselves. The
// address lies 0xD234 above the module base, which is the module_rva expected below.
CrashFacts sample_facts() {
    CrashFacts f{};
    f.code = 11;
    f.address = 0x555555561234;
    f.thread_id = 4242;
    f.module_base = 0x555555554000;
    f.has_registers = true;
    f.rip = 0x555555561234;
    f.rsp = 0x7FFC0000AB00;
    f.rbp = 1;
    f.rax = 2;
    f.rbx = 3;
    // All ones, next to small values and zero in the other registers, shows that each is printed
    // with all 16 digits.
    f.rcx = 0xFFFFFFFFFFFFFFFF;
    f.rdx = 0;
    return f;
}

TEST(CrashReport, FormatOfEachLine) {
    CrashFacts facts = sample_facts();
    facts.memory_fault = true;
    facts.access = CrashAccess::Write;
    facts.fault_address = 0x10;
    GuestCrashState guest{0x0880ABCD, 3, "main_thread"};
    EXPECT_EQ(report_lines(formatted(facts, guest)),
              (std::vector<std::string>{
                  title,
                  "code=0x0000000B address=0000555555561234 host_thread=4242",
                  "module_base=0000555555554000 module_rva=0xD234",
                  "access=write fault_address=0000000000000010",
                  "guest_dispatch_pc=0x0880ABCD guest_thread_uid=3 guest_thread_name=main_thread",
                  "RIP=0000555555561234 RSP=00007FFC0000AB00 RBP=0000000000000001 "
                  "RAX=0000000000000002 RBX=0000000000000003 RCX=FFFFFFFFFFFFFFFF "
                  "RDX=0000000000000000",
              }));
}

TEST(CrashReport, AccessKindsAndOptionalLines) {
    struct Case {
        CrashAccess access;
        const char* line;
    };
    const Case cases[] = {{CrashAccess::Read, "access=read fault_address=0000000000000010"},
                          {CrashAccess::Execute, "access=execute fault_address=0000000000000010"},
                          {CrashAccess::Unknown, "access=unknown fault_address=0000000000000010"}};
    // The state with no guest thread: uid -1 and an empty name.
    const GuestCrashState guest{0, -1, ""};
    for (const Case& c : cases) {
        CrashFacts facts = sample_facts();
        facts.memory_fault = true;
        facts.access = c.access;
        facts.fault_address = 0x10;
        // Index 3 is the access line, which comes before the guest line when there is a memory
        // fault.
        EXPECT_EQ(report_lines(formatted(facts, guest))[3], c.line);
    }

    // No memory fault and no registers: lines 1, 2, 3 and the guest line; an address below the
    // program's base has no offset into it.
    CrashFacts bare{};
    bare.code = 4;
    bare.address = 0x10;
    bare.module_base = 0x400000;
    const auto lines = report_lines(formatted(bare, guest));
    // An assertion, because the next lines index into the vector.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "module_base=0000000000400000 module_rva=0x0");
    EXPECT_EQ(lines[3], "guest_dispatch_pc=0x00000000 guest_thread_uid=-1 guest_thread_name=");
}

TEST(CrashReport, UnterminatedThreadNameAndSmallBufferStayInBounds) {
    GuestCrashState guest{};
    // Fills the whole array, so there is no terminating zero. The report must stop after 63
    // characters and still end the line.
    std::memset(guest.thread_name, 'n', sizeof guest.thread_name);
    const std::string text = formatted(sample_facts(), guest);
    EXPECT_NE(text.find("guest_thread_name=" + std::string(63, 'n') + "\r\n"), std::string::npos);

    char small[10];
    // The result is the number of bytes written, held to the buffer's size. All ten bytes are
    // text, with no room kept for a terminator.
    EXPECT_EQ(format_crash_report(sample_facts(), guest, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), title.substr(0, sizeof small));
}

// Runs a copy of the crashing helper from `dir` and returns how it ended.
int run_helper(const fs::path& dir, const char* mode) {
    const fs::path program = dir / "OmbrelNative";
    // Copied once per directory, so a second run reuses the program. The report's name,
    // OmbrelNative_crash.txt, matches the name given to the copy.
    if (!fs::exists(program)) fs::copy_file(MARLIX_CRASH_HELPER, program);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        // The crashes are intended, so the child turns off core dumps before it becomes the
        // helper.
        setrlimit(RLIMIT_CORE, &no_core);
        execl(program.c_str(), program.c_str(), mode, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves at once, without running the exit handlers
        // copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The raw wait status, to be read with WIFSIGNALED and WTERMSIG.
    return status;
}

struct ChildCase {
    const char* mode;
    int signal;
    const char* access; // how the fourth line begins, or null when the report has none
};

std::string code_text(int signal) {
    char text[32];
    // Signal 11 gives "code=0x0000000B "; the trailing space makes a prefix match cover the whole
    // field.
    std::snprintf(text, sizeof text, "code=0x%08X ", signal);
    return text;
}

std::vector<std::string> crash_and_read(const fs::path& dir, const char* mode, int& status) {
    status = run_helper(dir, mode);
    return report_lines(test::read_file(dir / "OmbrelNative_crash.txt"));
}

TEST(CrashFilter, CrashingProgramLeavesItsReportBesideItself) {
    const std::regex fault_line("code=0x[0-9A-F]{8} address=[0-9A-F]{16} host_thread=[0-9]+");
    const std::regex base_line("module_base=[0-9A-F]{16} module_rva=0x[0-9A-F]+");
    const std::regex registers_line("RIP=[0-9A-F]{16} RSP=[0-9A-F]{16} RBP=[0-9A-F]{16} "
                                    "RAX=[0-9A-F]{16} RBX=[0-9A-F]{16} RCX=[0-9A-F]{16} "
                                    "RDX=[0-9A-F]{16}");
    const std::string guest =
        "guest_dispatch_pc=0x08804000 guest_thread_uid=7 guest_thread_name=worker";
    const ChildCase cases[] = {
        {"write", SIGSEGV, "access=write fault_address=0000000000000010"},
        {"read", SIGSEGV, "access=read fault_address=0000000000000010"},
        {"execute", SIGSEGV, "access=execute fault_address=0000000000000010"},
        {"thread", SIGSEGV, "access=write fault_address=0000000000000010"},
        {"overflow", SIGSEGV, "access=write fault_address="}, // wherever the stack ended
        {"illegal", SIGILL, nullptr},
        {"arithmetic", SIGFPE, nullptr},
    };
    for (const ChildCase& c : cases) {
        // A new directory for each case, so a report left by an earlier crash cannot be taken for
        // this one.
        test::TempDirectory dir;
        int status = 0;
        const auto lines = crash_and_read(dir.path(), c.mode, status);
        // The helper must still die by the signal after the report is written; an ordinary exit
        // would hide the crash from its parent.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.mode << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.mode;
        // Title, code, module, guest state and registers make five lines; a memory fault adds the
        // access line.
        const size_t count = c.access ? 6 : 5;
        ASSERT_EQ(lines.size(), count) << c.mode;
        EXPECT_EQ(lines[0], title);
        EXPECT_TRUE(std::regex_match(lines[1], fault_line)) << lines[1];
        EXPECT_EQ(lines[1].rfind(code_text(c.signal), 0), 0u) << lines[1];
        EXPECT_TRUE(std::regex_match(lines[2], base_line)) << lines[2];
        if (c.access) {
            // Compared as a prefix, because the overflow case cannot know its fault address
            // beforehand.
            EXPECT_EQ(lines[3].rfind(c.access, 0), 0u) << c.mode << ": " << lines[3];
        }
        // Counted from the end, since the optional access line shifts the positions before it.
        EXPECT_EQ(lines[count - 2], guest) << c.mode;
        EXPECT_TRUE(std::regex_match(lines[count - 1], registers_line)) << lines[count - 1];
    }
}

TEST(CrashFilter, JumpToNowhereHasNoOffsetIntoTheProgram) {
    test::TempDirectory dir;
    int status = 0;
    const auto lines = crash_and_read(dir.path(), "execute", status);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1].find(" address=0000000000000010 "), std::string::npos) << lines[1];
    // Address 0x10 lies below the module base, so the offset is given as zero and does not wrap
    // round.
    EXPECT_NE(lines[2].find(" module_rva=0x0"), std::string::npos) << lines[2];
}

TEST(CrashFilter, CrashOnAnotherThreadNamesThatThread) {
    test::TempDirectory dir;
    const pid_t before = getpid();
    int status = 0;
    const auto lines = crash_and_read(dir.path(), "thread", status);
    ASSERT_GE(lines.size(), 2u);
    // 12 is the length of "host_thread=", which is the last field, so the rest of the line is the
    // thread id.
    const std::string thread = lines[1].substr(lines[1].find("host_thread=") + 12);
    // The helper's main thread id equals its process id; the worker's differs from both.
    EXPECT_FALSE(thread.empty());
    EXPECT_NE(thread, std::to_string(before));
    EXPECT_EQ(thread.find_first_not_of("0123456789"), std::string::npos);
}

TEST(CrashFilter, BeforeAnyGuestThreadAndOverwritingAnEarlierReport) {
    test::TempDirectory dir;
    int status = 0;
    // The "early" mode crashes before the helper sets its guest thread and dispatch address, so
    // the report shows the starting values.
    auto lines = crash_and_read(dir.path(), "early", status);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "guest_dispatch_pc=0x00000000 guest_thread_uid=-1 guest_thread_name=");

    // Run in the same directory on purpose. The first report has six lines and this one five, so
    // leftovers of the longer text would show in the count.
    lines = crash_and_read(dir.path(), "illegal", status);
    ASSERT_EQ(lines.size(), 5u) << "the second report replaces the first whole";
    EXPECT_EQ(lines[1].rfind(code_text(SIGILL), 0), 0u);
}

} // namespace
} // namespace marlix
