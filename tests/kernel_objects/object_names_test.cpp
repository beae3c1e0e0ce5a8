// Every kind of kernel object reads its name by one rule: a fallback for a null pointer, up to
// 127 bytes before the NUL, and an unterminated or unreadable name ends the run before anything
// is created.
#include "hle/kernel/callbacks.h"
#include "hle/kernel/event_flags.h"
#include "hle/kernel/fixed_pools.h"
#include "hle/kernel/partition_memory.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/thread_handlers.h"
#include "runtime/error.h"
#include "tests/kernel_objects/object_fixture.h"

#include <gtest/gtest.h>
#include <string>

namespace marlix {
namespace {

// The first two expected messages below spell out addresses as text, and the 0x08800000 one is
// this constant, so changing it means changing that string too.
constexpr u32 name_at = 0x08800000;
constexpr u32 ram_end = 0x0C000000;

// The heap starts at 0x08A00000, above the name buffer and the 0x08900000 entry addresses, so
// zeroing a new block can't wipe a name that a test has just written.
class ObjectNames : public ObjectFixture {
  protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        reset_semaphores();
        reset_event_flags();
        reset_partition_memory(0x08A00000);
        reset_fixed_pools();
        reset_callback_table();
    }
};

// One row describes how to create one kind of object and how to look at the result, so the test
// body needs no code per kind.
struct Creator {
    const char* kind;
    void (*handler)(Runtime&, AllegrexContext&);
    u32 name_register; // index of the argument that holds the name pointer
    // The slots follow the order in which the fixture fills registers, a0 to a3 and then t0. The
    // slot at name_register is only a placeholder that the test overwrites.
    u32 other_args[5];
    const char* fallback;
    // The lookups in the table dereference the found object without a null check, so pass only a
    // uid that a successful creation returned.
    std::string (*name_of)(u32 uid);
    // A function rather than a stored number, because the counter has to be read again after the
    // refused creations.
    u32 (*next_uid)();
};

// Apart from the name, the arguments of each row must be acceptable to its handler, or the
// creation fails for another reason. The semaphore row, for example, asks for a count of 0 with a
// maximum of 1.
const Creator creators[] = {
    {"thread",
     sceKernelCreateThread,
     0,
     {0, 0x08900000, 32, 0x1000, 0},
     "unnamed",
     [](u32 uid) { return find_thread(static_cast<i32>(uid))->name; },
     [] { return static_cast<u32>(thread_manager().next_uid); }},
    {"callback",
     sceKernelCreateCallback,
     0,
     {0, 0x08900000, 0, 0, 0},
     "callback",
     [](u32 uid) { return callback_table().find(uid)->name; },
     [] { return callback_table().next_uid; }},
    {"semaphore",
     sceKernelCreateSema,
     0,
     {0, 0, 0, 1, 0},
     "semaphore",
     [](u32 uid) { return semaphores().find(uid)->name; },
     [] { return semaphores().next_uid; }},
    {"event flag",
     sceKernelCreateEventFlag,
     0,
     {0, 0, 0, 0, 0},
     "event_flag",
     [](u32 uid) { return event_flags().find(uid)->name; },
     [] { return event_flags().next_uid; }},
    {"partition block",
     sceKernelAllocPartitionMemory,
     1,
     {2, 0, 0, 0x100, 0},
     "partition",
     [](u32 uid) { return partition_blocks().find(uid)->name; },
     [] { return partition_blocks().next_uid; }},
    {"fixed pool",
     sceKernelCreateFpl,
     0,
     {0, 2, 0, 16, 4},
     "fpl",
     [](u32 uid) { return fixed_pools().find(uid)->name; },
     [] { return fixed_pools().next_uid; }},
};

TEST_F(ObjectNames, EveryKindReadsItsNameByTheSameRule) {
    const std::string longest(127, 'n');
    const std::string too_long(128, 'x');
    for (const Creator& c : creators) {
        auto create = [&](u32 name) {
            u32 args[5];
            std::copy(std::begin(c.other_args), std::end(c.other_args), args);
            args[c.name_register] = name;
            return call(c.handler, {args[0], args[1], args[2], args[3], args[4]});
        };
        EXPECT_EQ(c.name_of(create(0)), c.fallback) << c.kind;
        // The extra byte copies the terminator, so 128 bytes are written for a name of 127.
        copy_in(rt, name_at, longest.c_str(), longest.size() + 1);
        EXPECT_EQ(c.name_of(create(name_at)), longest) << c.kind;

        // Read after the two successful creations, so any later change can only come from a
        // refused name.
        const u32 before = c.next_uid();
        const struct {
            u32 address;
            const char* message;
        } refused[] = {
            {name_at, "Unterminated guest string at 0x08800000"},
            {0x00400000, "Guest memory access outside PSP RAM/EDRAM at 0x00400000"},
            {ram_end - 3, "Guest memory access outside PSP RAM/EDRAM at 0x0C000000"},
        };
        // The 128th x lands on the terminator left by the 127-byte name, which leaves no NUL
        // within the permitted length.
        copy_in(rt, name_at, too_long.data(), too_long.size());
        // These are the last three bytes of RAM, 0x0BFFFFFD to 0x0BFFFFFF. Looking for the
        // terminator takes the reader to 0x0C000000, the address named in the third message.
        copy_in(rt, ram_end - 3, "abc", 3);
        for (const auto& r : refused) {
            try {
                create(r.address);
                ADD_FAILURE() << c.kind << " accepted the name at " << r.address;
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), r.message) << c.kind;
            }
        }
        EXPECT_EQ(c.next_uid(), before) << c.kind << ": a refused name took an id";
    }
}

} // namespace
} // namespace marlix
