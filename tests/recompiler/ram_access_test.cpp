// Generated code's inline RAM accesses against the runtime's checked ones: at RAM's edges, in
// its mirrors and outside it, both give the same value, leave the same bytes, or fail with the
// same error.
#include "generated/generated_abi.h"

#include <gtest/gtest.h>
#include <string>

namespace marlix {
namespace {

struct Place {
    u32 address;
    const char* what;
};

constexpr Place places[] = {
    {0x08000000, "RAM's first byte"},
    {0x08804001, "inside RAM, unaligned"},
    {0x0BFFFFFC, "RAM's last word"},
    {0x0BFFFFFE, "a word across RAM's end"},
    {0x0BFFFFFF, "RAM's last byte"},
    {0x48804000, "the uncached mirror"},
    {0x88804000, "the kernel mirror"},
    {0xCBFFFFFE, "the top mirror, across RAM's end"},
    {0x0C000000, "just past RAM"},
    {0x07FFFFFE, "across RAM's start"},
    {0x04000010, "EDRAM"},
    {0x00000000, "address zero"},
    {0xFFFFFFFC, "the top of the address space"},
};

// A runtime whose RAM and EDRAM bytes around every place are distinct.
struct Memory {
    Runtime rt;
    MemoryView view = memory_view(rt);
    Memory() {
        for (const Place& p : places)
            for (u32 i = 0; i < 8; ++i)
                if (const u32 a = p.address - 4 + i; valid_range(rt, a, 1))
                    store8(rt, a, u8(a * 7 + i));
    }
};

template <typename Access> std::string outcome(Access access) {
    try {
        return std::to_string(access());
    } catch (const Error& error) {
        return error.what();
    }
}

template <typename T> T runtime_load(Runtime& rt, u32 address) {
    if constexpr (sizeof(T) == 1) return load8(rt, address);
    if constexpr (sizeof(T) == 2) return load16(rt, address);
    if constexpr (sizeof(T) == 4) return load32(rt, address);
}

template <typename T> void runtime_store(Runtime& rt, u32 address, T value) {
    if constexpr (sizeof(T) == 1) store8(rt, address, value);
    if constexpr (sizeof(T) == 2) store16(rt, address, value);
    if constexpr (sizeof(T) == 4) store32(rt, address, value);
}

// The bytes around a place, as the runtime reads them.
std::string around(Runtime& rt, u32 address) {
    std::string bytes;
    for (u32 i = 0; i < 12; ++i)
        bytes += outcome([&] { return u32(load8(rt, address - 4 + i)); }) + " ";
    return bytes;
}

template <typename T> void expect_same_accesses() {
    Memory inline_side, runtime_side;
    for (const Place& p : places) {
        SCOPED_TRACE(std::string(p.what) + ", " + std::to_string(sizeof(T)) + " bytes");
        EXPECT_EQ(outcome([&] { return guest_load<T>(&inline_side.view, p.address, NoSync{}); }),
                  outcome([&] { return runtime_load<T>(runtime_side.rt, p.address); }));
        const T value = T(0xA1B2C3D4u);
        EXPECT_EQ(outcome([&] {
                      guest_store<T>(&inline_side.view, p.address, value, NoSync{});
                      return 0;
                  }),
                  outcome([&] {
                      runtime_store<T>(runtime_side.rt, p.address, value);
                      return 0;
                  }));
        EXPECT_EQ(around(inline_side.rt, p.address), around(runtime_side.rt, p.address));
    }
}

TEST(RamAccess, InlineAccessesMatchTheRuntimesAtEveryPlace) {
    expect_same_accesses<u8>();
    expect_same_accesses<u16>();
    expect_same_accesses<u32>();
}

// Overlapping stores and loads of every width, inline and through a span, in straight code: the
// host compiler may reorder RAM accesses only where no two of them can meet.
TEST(RamAccess, OverlappingAccessesOfEveryWidthSeeEachOther) {
    Memory m;
    MemoryView* view = &m.view;
    const u32 at = 0x08804000;
    u8* span = guest_ram_span(view, at, 8);
    ASSERT_NE(span, nullptr);
    guest_store<u32>(view, at, 0x11223344u, NoSync{});
    const u16 half = guest_load<u16>(view, at + 1, NoSync{});
    guest_store<u8>(view, at + 2, 0xAB, NoSync{});
    const u32 word = guest_span_load32(span, 0);
    guest_span_store16(span, 3, 0xCDEF);
    const u32 across = guest_load<u32>(view, at + 1, NoSync{});
    const u8 byte = guest_span_load8(span, 3);
    EXPECT_EQ(half, 0x2233u);
    EXPECT_EQ(word, 0x11AB3344u);
    EXPECT_EQ(across, 0xCDEFAB33u);
    EXPECT_EQ(byte, 0xEFu);
    EXPECT_EQ(load32(m.rt, at), 0xEFAB3344u);
}

} // namespace
} // namespace marlix
