// The recompiler's speed on guest programs of several kinds of code, each run three ways:
// translated in the runtime, under qemu-mipsel (a whole process per run, start-up included)
// and the same C compiled for the host. The translated results are checked against the host's
// on every run, and the host's against the program's qemu-mipsel output, made at build time, on
// the first. The runs are interleaved (every program and way once,
// then again) so that a slow phase of a shared machine falls on all of them alike, and the
// table shows the median of the runs:
//
//   bench_recompiled [runs] [program]   (default 5 runs of every program)
#include "bench_programs.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define PROGRAM(name, elf, linux_program, reference)                                               \
    extern "C" void native_run_##name(unsigned* out);                                              \
    namespace marlix::name {                                                                       \
    void register_generated_code(Runtime&);                                                        \
    }
BENCH_PROGRAMS
#undef PROGRAM

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned compared_words = 16;
constexpr unsigned result_words = 512;

struct Program {
    const char* name;
    const char* elf;
    const char* linux_program;
    const char* reference;
    void (*native)(unsigned*);
    marlix::test::Registration registration;
    std::vector<double> translated, native_seconds, qemu;
    bool failed = false;
};

std::vector<Program> programs() {
    return {
#define PROGRAM(name, elf, linux_program, reference)                                               \
    {#name,                                                                                        \
     elf,                                                                                          \
     linux_program,                                                                                \
     reference,                                                                                    \
     native_run_##name,                                                                            \
     marlix::name::register_generated_code,                                                        \
     {},                                                                                           \
     {},                                                                                           \
     {}},
        BENCH_PROGRAMS
#undef PROGRAM
    };
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One translated run in a fresh runtime; false when it did not end normally or its results
// differ from the host's.
bool run_translated(Program& p, const unsigned* expected) {
    marlix::test::GuestRunner runner(p.elf, p.registration, {48, true, 4'000'000'000});
    const auto start = Clock::now();
    runner.run();
    p.translated.push_back(seconds_since(start));
    if (runner.runtime().stop_reason != "All PSP threads completed") {
        std::fprintf(stderr, "%s: %s\n", p.name, runner.runtime().stop_reason.c_str());
        return false;
    }
    const auto words = runner.words(runner.context().gpr[marlix::reg_v0], compared_words);
    if (!std::equal(words.begin(), words.end(), expected)) {
        std::fprintf(stderr, "%s: translated results differ from the host's\n", p.name);
        return false;
    }
    return true;
}

void run_native(Program& p, unsigned* results) {
    std::fill(results, results + result_words, 0u);
    const auto start = Clock::now();
    p.native(results);
    p.native_seconds.push_back(seconds_since(start));
}

// The host's result buffer against the little-endian words qemu-mipsel wrote at build time.
bool native_matches_reference(const Program& p, const unsigned* results) {
    std::ifstream in(p.reference, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    bool same = bytes.size() == 4 * result_words;
    for (unsigned i = 0; same && i < result_words; ++i)
        same = results[i] == (bytes[4 * i] | unsigned(bytes[4 * i + 1]) << 8 |
                              unsigned(bytes[4 * i + 2]) << 16 | unsigned(bytes[4 * i + 3]) << 24);
    if (!same) std::fprintf(stderr, "%s: the host's results differ from qemu-mipsel's\n", p.name);
    return same;
}

bool run_qemu(Program& p) {
    const std::string command =
        std::string("\"") + QEMU_MIPSEL + "\" \"" + p.linux_program + "\" > /dev/null";
    const auto start = Clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    p.qemu.push_back(seconds_since(start));
    return ok;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Program> all = programs();
    if (argc > 2)
        std::erase_if(all, [&](const Program& p) { return std::string(p.name) != argv[2]; });
    static unsigned results[result_words];
    for (int run = 0; run < runs; ++run) {
        for (Program& p : all) {
            if (p.failed) continue;
            run_native(p, results);
            if (run == 0 && !native_matches_reference(p, results)) {
                p.failed = true;
                continue;
            }
            p.failed = !run_translated(p, results) || !run_qemu(p);
        }
    }
    std::printf("%-16s %10s %10s %10s %12s %12s\n", "program", "native ms", "transl. ms", "qemu ms",
                "transl./nat.", "qemu/transl.");
    int status = 0;
    for (const Program& p : all) {
        if (p.failed) {
            std::printf("%-16s failed\n", p.name);
            status = 1;
            continue;
        }
        const double native = median(p.native_seconds), translated = median(p.translated),
                     qemu = median(p.qemu);
        std::printf("%-16s %10.1f %10.1f %10.1f %12.2f %12.2f\n", p.name, native * 1e3,
                    translated * 1e3, qemu * 1e3, translated / native, qemu / translated);
    }
    return status;
}
