/*
 * Carries out a guest sprintf call on the host. The format is copied out of guest memory and
 * walked once; each conversion takes its arguments in order from one slot counter, first from
 * registers and then from the guest stack, and adds its text to a host-side buffer that also
 * counts the length. Only after the walk is the destination range tested and the text copied in
 * with its NUL, so the text arguments are read before the destination is overwritten. A conversion
 * that fails stops the run with a reason and no text is delivered.
 */
#include "profile/sprintf.h"

#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace ombrel {

using marlix::i32;
using marlix::i64;
using marlix::u32;
using marlix::u64;

namespace {

constexpr u64 format_limit = 4096;
constexpr u64 string_limit = 65536;
constexpr int register_slots = 6; // a2, a3, t0, t1, t2, t3
// No text longer than guest RAM can be written, so past this only the length is counted; the
// length still feeds %n and the final range test.
constexpr u64 kept_limit = marlix::ram_size;
// Digit runs saturate here, far above any length that can be written.
constexpr i64 number_limit = i64{1} << 40;

// The pieces of one integer field; padding comes as counts, so a huge width costs nothing.
struct IntegerParts {
    std::string prefix;
    u64 zeros = 0; // leading zeros, from the precision
    std::string digits;
    u64 pad = 0;
    bool pad_after = false;
    bool zero_pad = false; // the padding is '0' between prefix and digits
};

// Works out a field's pieces without joining them. The base must lie between 2 and 16, the reach
// of the digit alphabet. For example, 5 with precision 3 and width 6 gives digits "5", two zeros
// and a pad of 3.
IntegerParts integer_parts(const IntegerFormat& f) {
    IntegerParts p;
    const char* alphabet = f.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    u64 value = f.magnitude;
    // Runs at least once, so that a value of 0 still yields the digit "0".
    do {
        p.digits.insert(p.digits.begin(), alphabet[value % static_cast<u64>(f.base)]);
        value /= static_cast<u64>(f.base);
    } while (value != 0);
    // Precision 0 prints a zero value as no digits at all; sign, prefix and padding still apply.
    if (f.precision == 0 && p.digits == "0") p.digits.clear();
    if (f.precision > 0 && static_cast<u64>(f.precision) > p.digits.size())
        p.zeros = static_cast<u64>(f.precision) - p.digits.size();
    // The alternate forms look at the digit string as the precision left it, not at the value.
    const bool all_zero_digit = p.zeros == 0 && p.digits == "0";
    const bool digits_empty = p.zeros == 0 && p.digits.empty();
    const bool leading_zero = p.zeros != 0 || (!p.digits.empty() && p.digits[0] == '0');
    if (f.negative)
        p.prefix = "-";
    else if (f.plus)
        p.prefix = "+";
    else if (f.space)
        p.prefix = " ";
    // A lone "0" or an empty digit string gets no prefix, so %#x prints 255 as "0xff" but 0 as
    // "0".
    if (f.alternate && f.base == 16 && !digits_empty && !all_zero_digit)
        p.prefix += f.upper ? "0X" : "0x";
    // Octal adds a zero only where none leads already: 8 becomes "010", and with precision 3 the
    // precision's own zero serves. With precision 0, a zero value prints as "0".
    if (f.alternate && f.base == 8 && (digits_empty || !leading_zero)) p.prefix += "0";
    const u64 field = p.prefix.size() + p.zeros + p.digits.size();
    if (f.width > 0 && static_cast<u64>(f.width) > field) p.pad = static_cast<u64>(f.width) - field;
    p.pad_after = f.left;
    // Left alignment or a given precision turns zero padding off. "%05d" of -42 has a 3-character
    // field and a pad of 2, printed after the sign: "-0042".
    p.zero_pad = !f.left && f.zero && f.precision < 0;
    return p;
}

// The text being built: kept while it could still fit guest memory, counted always.
class Output {
  public:
    explicit Output(std::size_t reserve) { text_.reserve(reserve); }
    u64 length() const { return length_; }
    const std::string& text() const { return text_; }
    void add(char c) { add(1, c); }
    // A piece is kept whole or not at all. Once one is dropped the length is past kept_limit, so
    // every later piece is dropped as well; text_ is therefore complete exactly while length_ is
    // within the limit.
    void add(u64 count, char c) {
        if (length_ + count <= kept_limit) text_.append(static_cast<std::size_t>(count), c);
        length_ += count;
    }
    void add(std::string_view s) {
        if (length_ + s.size() <= kept_limit) text_.append(s);
        length_ += s.size();
    }
    // A piece too long to keep, counted only.
    void count(u64 n) { length_ += n; }
    bool keeps(u64 n) const { return length_ + n <= kept_limit; }

    void add_integer(const IntegerFormat& f) {
        const IntegerParts p = integer_parts(f);
        if (!p.pad_after && !p.zero_pad) add(p.pad, ' ');
        add(p.prefix);
        if (p.zero_pad) add(p.pad, '0');
        add(p.zeros, '0');
        add(p.digits);
        if (p.pad_after) add(p.pad, ' ');
    }

  private:
    std::string text_;
    u64 length_ = 0;
};

// The arguments after the format, slot by slot.
class ArgumentSlots {
  public:
    ArgumentSlots(Runtime& rt, const AllegrexContext& ctx) : rt_(rt), ctx_(ctx) {}
    u32 next() { return slot(next_++); }
    // The low word comes first, in the lower slot, and the high word follows.
    u64 next64() {
        const u64 low = next();
        return low | u64{next()} << 32;
    }
    double next_double() {
        // A double starts at an even slot, so an odd one is skipped: for "%d %f" the integer takes
        // slot 0, slot 1 is passed over and the double takes slots 2 and 3.
        if (next_ % 2 != 0) ++next_;
        return std::bit_cast<double>(next64());
    }

  private:
    // Slots 0 to 5 are gpr[6] to gpr[11]; slot 6 is the word at sp, slot 7 the one at sp + 4. The
    // stack pointer must still be the caller's at the call.
    u32 slot(u32 k) {
        if (k < register_slots) return ctx_.gpr[6 + k];
        return marlix::read32(rt_, ctx_.gpr[marlix::reg_sp] + 4 * (k - register_slots));
    }
    Runtime& rt_;
    const AllegrexContext& ctx_;
    u32 next_ = 0;
};

// One parsed conversion. The width is never negative, since a negative "*" width becomes left
// alignment, and precision -1 means none was given, which differs from 0.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    i64 width = 0;
    i64 precision = -1;
    int length = 0; // 0 none, 1 l, 2 ll, -1 h, -2 hh
    char conversion = 0;
};

// Walks one format; a stop reason when the run must end.
class Formatter {
  public:
    // format_ is a reference, so the caller's string must outlive the formatter.
    Formatter(Runtime& rt, const AllegrexContext& ctx, const std::string& format)
        : rt_(rt), format_(format), slots_(rt, ctx), out_(format.size() + 64) {}

    std::optional<std::string> walk() {
        while (at_ < format_.size()) {
            const char c = format_[at_++];
            if (c != '%') {
                out_.add(c);
                continue;
            }
            // A "%" that ends the format prints nothing, and the text built so far still counts as
            // a success. The same goes for a specification cut short below.
            if (at_ == format_.size()) break;
            // Only a "%" directly after the first is a literal one; "%5%" goes through convert and
            // stops the run.
            if (format_[at_] == '%') {
                out_.add('%');
                ++at_;
                continue;
            }
            Spec spec;
            if (!read_spec(spec)) break;
            if (auto stop = convert(spec)) return stop;
        }
        return std::nullopt;
    }
    const Output& output() const { return out_; }

  private:
    bool more() const { return at_ < format_.size(); }
    char peek() const { return format_[at_]; }

    // Returns 0 when no digit follows, so "%.d" means precision 0. Clamping at each step keeps the
    // multiplication far from overflow.
    i64 digits() {
        i64 value = 0;
        while (more() && peek() >= '0' && peek() <= '9') {
            value = std::min(value * 10 + (format_[at_++] - '0'), number_limit);
        }
        return value;
    }

    // Flags, width, precision and length; false when the format ends inside them.
    bool read_spec(Spec& s) {
        for (; more(); ++at_) {
            const char c = peek();
            if (c == '-')
                s.left = true;
            else if (c == '+')
                s.plus = true;
            else if (c == ' ')
                s.space = true;
            else if (c == '#')
                s.alternate = true;
            else if (c == '0')
                s.zero = true;
            else
                break;
        }
        if (more() && peek() == '*') {
            ++at_;
            // Widened to 64 bits before the sign is turned, so even the smallest 32-bit value can
            // be negated.
            const i64 width = static_cast<i32>(slots_.next());
            if (width < 0) s.left = true;
            s.width = width < 0 ? -width : width;
        } else {
            s.width = digits();
        }
        if (more() && peek() == '.') {
            ++at_;
            if (more() && peek() == '*') {
                ++at_;
                const i64 precision = static_cast<i32>(slots_.next());
                s.precision = precision < 0 ? -1 : precision;
            } else {
                s.precision = digits();
            }
        }
        // The two-letter forms are tried first; otherwise the second "l" of "%lld" would be taken
        // for the conversion. at_ never passes the end of the format, which compare requires.
        if (format_.compare(at_, 2, "ll") == 0)
            s.length = 2, at_ += 2;
        else if (format_.compare(at_, 2, "hh") == 0)
            s.length = -2, at_ += 2;
        else if (more() && peek() == 'l')
            s.length = 1, ++at_;
        else if (more() && peek() == 'h')
            s.length = -1, ++at_;
        if (!more()) return false;
        s.conversion = format_[at_++];
        return true;
    }

    IntegerFormat integer(const Spec& s, u64 magnitude, int base) const {
        IntegerFormat f;
        f.magnitude = magnitude;
        f.base = base;
        f.width = s.width;
        f.precision = s.precision;
        f.left = s.left;
        f.zero = s.zero;
        return f;
    }

    // Each case must take exactly the slots its argument fills, or every later conversion reads
    // the wrong ones. Only an unknown conversion or a failed floating one returns a reason.
    std::optional<std::string> convert(const Spec& s) {
        switch (s.conversion) {
        case 's': add_string(s); return std::nullopt;
        case 'c': add_char(s); return std::nullopt;
        case 'd':
        case 'i': add_signed(s); return std::nullopt;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p': add_unsigned(s); return std::nullopt;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'F':
        case 'G': return add_double(s);
        case 'n':
            // Stores the count at this point of the walk, so the write stands even if a later
            // conversion stops the run.
            marlix::store32_checked(rt_, slots_.next(), static_cast<u32>(out_.length()));
            return std::nullopt;
        default: return "Unsupported OMBREL sprintf conversion %" + std::string(1, s.conversion);
        }
    }

    void add_string(const Spec& s) {
        const u32 pointer = slots_.next();
        std::string text =
            pointer == 0 ? "(null)" : marlix::read_string(rt_, pointer, string_limit);
        if (s.precision >= 0 && static_cast<u64>(s.precision) < text.size())
            text.resize(static_cast<std::size_t>(s.precision));
        const u64 pad = s.width > 0 && static_cast<u64>(s.width) > text.size()
                            ? static_cast<u64>(s.width) - text.size()
                            : 0;
        if (!s.left) out_.add(pad, ' ');
        out_.add(text);
        if (s.left) out_.add(pad, ' ');
    }

    void add_char(const Spec& s) {
        const char c = static_cast<char>(slots_.next() & 0xFF);
        const u64 pad = s.width >= 2 ? static_cast<u64>(s.width) - 1 : 0;
        if (!s.left) out_.add(pad, ' ');
        // A zero byte is added and counted like any other character, so the text may hold a NUL
        // before its end.
        out_.add(c);
        if (s.left) out_.add(pad, ' ');
    }

    void add_signed(const Spec& s) {
        const i64 value = s.length == 2 ? static_cast<i64>(slots_.next64())
                                        : static_cast<i64>(static_cast<i32>(slots_.next()));
        // Negating as unsigned gives the right magnitude even for the lowest 64-bit value, where a
        // signed negation would overflow.
        IntegerFormat f =
            integer(s, value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value), 10);
        f.negative = value < 0;
        f.plus = s.plus;
        f.space = s.space;
        out_.add_integer(f);
    }

    void add_unsigned(const Spec& s) {
        const u64 value = s.length == 2 ? slots_.next64() : slots_.next();
        const char c = s.conversion;
        IntegerFormat f = integer(s, value, c == 'o' ? 8 : c == 'u' ? 10 : 16);
        f.upper = c == 'X';
        // %p prints as lower-case hexadecimal with "0x", except that a null pointer prints as
        // plain "0".
        f.alternate = s.alternate || c == 'p';
        out_.add_integer(f);
    }

    // Rebuilds the specification for the host's snprintf with "*" values already filled in: "%*f"
    // with -8 becomes "%-8f". The first call only measures, so the buffer can be sized exactly.
    std::optional<std::string> add_double(const Spec& s) {
        const double value = slots_.next_double();
        std::string host = "%";
        if (s.left) host += '-';
        if (s.plus) host += '+';
        if (s.space) host += ' ';
        if (s.alternate) host += '#';
        if (s.zero) host += '0';
        if (s.width > 0) host += std::to_string(s.width);
        if (s.precision >= 0) host += "." + std::to_string(s.precision);
        host += s.conversion;
        const int measured = std::snprintf(nullptr, 0, host.c_str(), value);
        if (measured < 0) return "OMBREL sprintf floating conversion failed for " + host;
        // Tested before the buffer is allocated, so a result too long to keep costs no memory and
        // still adds to the length.
        if (!out_.keeps(static_cast<u64>(measured))) {
            out_.count(static_cast<u64>(measured));
            return std::nullopt;
        }
        std::vector<char> buffer(static_cast<std::size_t>(measured) + 1);
        const int written = std::snprintf(buffer.data(), buffer.size(), host.c_str(), value);
        if (written != measured)
            return "OMBREL sprintf floating conversion length mismatch for " + host;
        out_.add(std::string_view(buffer.data(), static_cast<std::size_t>(measured)));
        return std::nullopt;
    }

    Runtime& rt_;
    const std::string& format_;
    std::size_t at_ = 0;
    ArgumentSlots slots_;
    Output out_;
};

} // namespace

// Uses the same code as the integer conversions, so both give the same text for the same fields.
std::string format_integer(const IntegerFormat& f) {
    Output out(32);
    out.add_integer(f);
    return out.text();
}

void ombrel_sprintf(Runtime& rt, AllegrexContext& ctx) {
    const std::string format = marlix::read_string(rt, ctx.gpr[marlix::reg_a1], format_limit);
    Formatter formatter(rt, ctx, format);
    if (auto reason = formatter.walk()) {
        marlix::stop(rt, std::move(*reason));
        return;
    }
    const Output& out = formatter.output();
    const u32 destination = ctx.gpr[marlix::reg_a0];
    // The counted length is tested, not the kept text's size. A text with dropped pieces is longer
    // than guest RAM and fails here, so it is never copied in part.
    if (!marlix::valid_range(rt, destination, out.length() + 1)) {
        marlix::stop(rt, "OMBREL sprintf destination outside guest memory");
        return;
    }
    std::string text = out.text();
    text.push_back('\0');
    // Copies by size rather than up to a NUL, because %c may have put one inside the text.
    marlix::copy_in(rt, destination, text.data(), text.size());
    ctx.gpr[marlix::reg_v0] = static_cast<u32>(out.length());
    // Resumes the guest at its return address, with the length without the closing NUL in v0.
    // Neither register is changed when the run is stopped above.
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

} // namespace ombrel
