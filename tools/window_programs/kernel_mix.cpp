// The CoreMark-like program: linked-list processing, matrix work, a number-scanning state
// machine and a bitwise CRC, each kernel in many copies specialised by their constants (matrix
// sizes, masks, shifts, character classes, polynomials), with the matrix products and the CRC's
// bit steps written out. A run calls every copy in turn, so its code, some 60 KiB, fills several
// windows and each call lands in another body.
#include "window_programs.h"

namespace marlix::window_programs {
namespace {

constexpr unsigned copies = 16;
constexpr unsigned list_nodes = 32;
constexpr unsigned text_bytes = 64;
constexpr unsigned matrix_limit = 8;
// The text is written in a small alphabet, and each scanner picks its character classes from
// it, so most numbers run through several states before they end.
constexpr unsigned alphabet = '0', alphabet_size = 16;

std::string name(const char* kernel, unsigned k) {
    return std::string(kernel) + "_" + std::to_string(k);
}

// Reverses the list, finds a key (or a value's low bits) and moves its node to the front, then
// folds every node into the result and updates its value.
void write_list(std::ostream& out, Random& random, unsigned k) {
    const bool by_value = random.below(2) == 1;
    const unsigned mask = random.below(2) ? 31 : 63;
    out << "__attribute__((noinline)) static u32 " << name("list", k) << "(u32 seed) {\n"
        << "    struct list_node* p = lists.head;\n"
        << "    struct list_node* reversed = 0;\n"
        << "    while (p) {\n"
        << "        struct list_node* next = p->next;\n"
        << "        p->next = reversed;\n"
        << "        reversed = p;\n"
        << "        p = next;\n"
        << "    }\n"
        << "    lists.head = reversed;\n"
        << "    u32 want = (seed ^ " << hex(random.next()) << ") & " << mask << "u, steps = 0;\n"
        << "    struct list_node* prev = 0;\n"
        << "    for (p = lists.head; p && " << (by_value ? "(p->value & " : "(p->key & ") << mask
        << "u) != want; p = p->next) {\n"
        << "        prev = p;\n"
        << "        ++steps;\n"
        << "    }\n"
        << "    if (p && prev) {\n"
        << "        prev->next = p->next;\n"
        << "        p->next = lists.head;\n"
        << "        lists.head = p;\n"
        << "    }\n"
        << "    u32 acc = steps * " << hex(random.next() | 1u) << ";\n"
        << "    for (p = lists.head; p; p = p->next) {\n"
        << "        acc = acc * " << (3 + 2 * random.below(60)) << "u + (p->value ^ p->key >> "
        << random.below(6) << ");\n"
        << "        if (p->key & " << (1u << random.below(6)) << "u)\n"
        << "            p->value += " << hex(random.next()) << ";\n"
        << "        else\n"
        << "            p->value ^= acc >> " << random.amount() << ";\n"
        << "    }\n"
        << "    return acc;\n}\n\n";
}

std::string element(const char* matrix, unsigned i, unsigned j) {
    return std::string("mats.") + matrix + "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
}

// On the top-left n x n corner: adds a constant to a, multiplies a by b into c with every
// product written out, sums bit fields of c and feeds c back into b.
void write_matrix(std::ostream& out, Random& random, unsigned k) {
    const unsigned n = 3 + k % 3;
    const unsigned field_shift = random.below(12), field_mask = (1u << (2 + random.below(10))) - 1,
                   feedback_shift = random.amount();
    out << "__attribute__((noinline)) static u32 " << name("matrix", k) << "(u32 seed) {\n"
        << "    u32 add = (seed & 0xFFFFu) ^ " << hex(random.next() & 0xFFFF) << ", acc = 0;\n";
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) out << "    " << element("a", i, j) << " += add;\n";
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            out << "    " << element("c", i, j) << " = ";
            for (unsigned m = 0; m < n; ++m)
                out << (m ? " + " : "") << element("a", i, m) << " * " << element("b", m, j);
            out << ";\n";
        }
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j)
            out << "    acc += (" << element("c", i, j) << " >> " << field_shift << ") & "
                << field_mask << "u;\n"
                << "    " << element("b", i, j) << " ^= " << element("c", i, j) << " >> "
                << feedback_shift << ";\n";
    out << "    return acc ^ " << hex(random.next()) << ";\n}\n\n";
}

// Scans the text for numbers (digits, signs, a point, an exponent, separators of its own) and
// counts where each one ends, then changes one character of the text within the alphabet.
void write_scanner(std::ostream& out, Random& random, unsigned k) {
    auto character = [&] { return alphabet + random.below(alphabet_size); };
    const unsigned digit = alphabet + random.below(6), digits = 4 + random.below(5);
    const unsigned separator = character(), sign = character(), other_sign = character(),
                   point = character(), exponent = character(), other_exponent = character();
    const std::string is_digit =
                          "c - " + std::to_string(digit) + "u < " + std::to_string(digits) + "u",
                      not_digit =
                          "c - " + std::to_string(digit) + "u >= " + std::to_string(digits) + "u",
                      is_sign = "(c == " + std::to_string(sign) +
                                "u || c == " + std::to_string(other_sign) + "u)";
    out << "__attribute__((noinline)) static u32 " << name("scan", k) << "(u32 seed) {\n"
        << "    u32 state = 0, transitions = 0;\n"
        << "    for (u32 i = 0; i < TEXT; ++i) {\n"
        << "        u32 c = scan.text[i];\n"
        << "        if (c == " << separator << "u) {\n"
        << "            scan.counts[state] += 1u;\n"
        << "            state = 0;\n"
        << "            continue;\n"
        << "        }\n"
        << "        switch (state) {\n"
        << "        case 0:\n"
        << "            if (" << is_digit << ") state = 1;\n"
        << "            else if " << is_sign << " state = 2;\n"
        << "            else if (c == " << point << "u) state = 3;\n"
        << "            else state = 6;\n"
        << "            ++transitions;\n"
        << "            break;\n"
        << "        case 1:\n"
        << "            if (c == " << point << "u) { state = 3; ++transitions; }\n"
        << "            else if (" << not_digit << ") { state = 6; ++transitions; }\n"
        << "            break;\n"
        << "        case 2:\n"
        << "            if (" << is_digit << ") state = 1;\n"
        << "            else if (c == " << point << "u) state = 3;\n"
        << "            else state = 6;\n"
        << "            ++transitions;\n"
        << "            break;\n"
        << "        case 3:\n"
        << "            if (c == " << exponent << "u || c == " << other_exponent
        << "u) { state = 4; ++transitions; }\n"
        << "            else if (" << not_digit << ") { state = 6; ++transitions; }\n"
        << "            break;\n"
        << "        case 4:\n"
        << "            state = " << is_sign << " || " << is_digit << " ? 5 : 6;\n"
        << "            ++transitions;\n"
        << "            break;\n"
        << "        case 5:\n"
        << "            if (" << not_digit << ") { state = 6; ++transitions; }\n"
        << "            break;\n"
        << "        default: break;\n"
        << "        }\n"
        << "    }\n"
        << "    scan.counts[state] += 1u;\n"
        << "    scan.text[seed & (TEXT - 1)] = (unsigned char)(" << alphabet
        << "u + ((scan.text[seed & (TEXT - 1)] + " << (1 + random.below(alphabet_size - 1))
        << "u) & " << alphabet_size - 1 << "u));\n"
        << "    return transitions * 8u + state;\n}\n\n";
}

// A 16-bit CRC, bit by bit, of a word's four bytes, each bit step written out.
void write_crc(std::ostream& out, Random& random, unsigned k) {
    const std::uint32_t polynomial = (random.next() & 0xFFFF) | 0x8001;
    out << "__attribute__((noinline)) static u32 " << name("crc", k) << "(u32 crc, u32 word) {\n";
    for (unsigned byte = 0; byte < 4; ++byte) {
        out << "    crc ^= (word >> " << 8 * byte << ") & 0xFFu;\n";
        for (unsigned bit = 0; bit < 8; ++bit)
            out << "    crc = (crc & 1u) ? (crc >> 1) ^ " << hex(polynomial) << " : crc >> 1;\n";
    }
    out << "    return crc;\n}\n\n";
}

void write_data(std::ostream& out) {
    out << "#define NODES " << list_nodes << "\n#define TEXT " << text_bytes
        << "\n\n"
           "struct list_node {\n    struct list_node* next;\n    u32 key;\n    u32 value;\n};\n\n"
           "static struct {\n    struct list_node nodes[NODES];\n    struct list_node* head;\n} "
           "lists;\n"
           "static struct {\n    u32 a["
        << matrix_limit << "][" << matrix_limit << "];\n    u32 b[" << matrix_limit << "]["
        << matrix_limit << "];\n    u32 c[" << matrix_limit << "][" << matrix_limit
        << "];\n} mats;\n"
           "static struct {\n    unsigned char text[TEXT];\n    u32 counts[8];\n} scan;\n\n";
}

// Fills the records from a seed of the program's own, so the host's and the guest's runs start
// alike; the nodes' keys are distinct.
void write_setup(std::ostream& out) {
    out << "static void set_up(void) {\n"
           "    u32 x = 11;\n"
           "    for (u32 i = 0; i < NODES; ++i) {\n"
           "        x = x * 1664525u + 1013904223u;\n"
           "        lists.nodes[i].next = i + 1 < NODES ? &lists.nodes[i + 1] : 0;\n"
           "        lists.nodes[i].key = (i * 37u + 11u) & 63u;\n"
           "        lists.nodes[i].value = x;\n"
           "    }\n"
           "    lists.head = &lists.nodes[0];\n"
           "    for (u32 i = 0; i < "
        << matrix_limit
        << "; ++i)\n"
           "        for (u32 j = 0; j < "
        << matrix_limit
        << "; ++j) {\n"
           "            x = x * 1664525u + 1013904223u;\n"
           "            mats.a[i][j] = x >> 20;\n"
           "            mats.b[i][j] = x & 0xFFFu;\n"
           "            mats.c[i][j] = x;\n"
           "        }\n"
           "    for (u32 i = 0; i < TEXT; ++i) {\n"
           "        x = x * 1664525u + 1013904223u;\n"
           "        scan.text[i] = (unsigned char)("
        << alphabet
        << "u + (x >> 28));\n"
           "    }\n"
           "    for (u32 i = 0; i < 8; ++i) scan.counts[i] = i;\n"
           "}\n\n";
}

// Every iteration calls each copy of each kernel once, folding the results through the CRCs.
void write_driver(std::ostream& out, Random& random) {
    out << "void run_test(u32* out) {\n"
           "    set_up();\n"
           "    u32 crc = 0xFFFFu;\n"
           "    for (u32 it = 0; it < ITERATIONS; ++it) {\n"
           "        u32 seed = it * 0x9E3779B9u + 1u;\n";
    for (unsigned k = 0; k < copies; ++k)
        out << "        crc = " << name("crc", k) << "(crc, " << name("list", k) << "(seed ^ "
            << hex(random.next()) << "));\n"
            << "        crc = " << name("crc", (k + 1) % copies) << "(crc, " << name("matrix", k)
            << "(seed + " << hex(random.next()) << "));\n"
            << "        crc = " << name("crc", (k + 2) % copies) << "(crc, " << name("scan", k)
            << "(seed >> " << random.below(8) << "));\n";
    out << "    }\n"
           "    out[0] = crc;\n"
           "    u32 sum = 0, order = 0;\n"
           "    for (const struct list_node* p = lists.head; p; p = p->next) {\n"
           "        sum = sum * 31u + p->value;\n"
           "        order = order * 64u + p->key;\n"
           "    }\n"
           "    out[1] = sum;\n"
           "    out[2] = order;\n"
           "    for (u32 i = 0; i < 8; ++i) out[3 + i] = scan.counts[i];\n"
           "    for (u32 i = 0; i < "
        << matrix_limit
        << "; ++i)\n"
           "        for (u32 j = 0; j < "
        << matrix_limit
        << "; ++j) {\n"
           "            out[11 + i % 5] = out[11 + i % 5] * 33u + mats.a[i][j] + mats.b[i][j];\n"
           "            out[16 + i] ^= mats.c[i][j] + j;\n"
           "        }\n"
           "    for (u32 i = 0; i < TEXT; ++i) out[24 + i / 4] = out[24 + i / 4] << 8 | "
           "scan.text[i];\n"
           "}\n";
}

} // namespace

void write_kernel_mix(std::ostream& out, unsigned iterations) {
    Random random(0x5EED0004);
    out << "/* Generated by window_program_writer: list, matrix, state machine and CRC kernels, "
           "each in "
        << copies
        << "\n   specialised copies. */\n"
           "#include \"programs/diff_harness.h\"\n\n#define ITERATIONS "
        << iterations << "\n";
    write_data(out);
    for (unsigned k = 0; k < copies; ++k) {
        write_list(out, random, k);
        write_matrix(out, random, k);
        write_scanner(out, random, k);
        write_crc(out, random, k);
    }
    write_setup(out);
    write_driver(out, random);
}

} // namespace marlix::window_programs
