// Kernel object tables and the guest arguments every object handler reads.
//
// A `UidTable` holds the live objects of one kind (partition blocks, callbacks, semaphores,
// fixed pools, event flags) by id. Ids count up from the table's first id, one per object that
// was actually created: a failed creation takes none, and an id is never handed out twice in a
// run. Lookups are by exact id. Only the partition-block table uses `heap_cursor`, the guest
// address up to which the partition heap has been handed out.
//
// Object names follow one rule for every kind (threads and callbacks too): see
// `read_object_name`. The other guest helpers never fault: an option block or result address
// that does not lie in guest memory is reported to the caller, which answers with its own error
// code.
#pragma once

#include "runtime/memory.h"
#include "runtime/runtime.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace marlix {

template <typename T> struct UidTable {
    u32 next_uid = 0;
    u32 heap_cursor = 0;
    std::unordered_map<u32, T> items;

    void reset(u32 first_uid) {
        next_uid = first_uid;
        heap_cursor = 0;
        items.clear();
    }

    u32 insert(T value) {
        const u32 uid = next_uid++;
        items.emplace(uid, std::move(value));
        return uid;
    }

    T* find(u32 uid) {
        const auto found = items.find(uid);
        return found == items.end() ? nullptr : &found->second;
    }

    bool erase(u32 uid) { return items.erase(uid) != 0; }
};

// First ids of the tables.
inline constexpr u32 first_partition_uid = 256;
inline constexpr u32 first_callback_uid = 512;
inline constexpr u32 first_semaphore_uid = 768;
inline constexpr u32 first_fixed_pool_uid = 1280;
inline constexpr u32 first_event_flag_uid = 1536;

// Kernel result codes shared by several object families.
inline constexpr u32 kernel_error_no_memory = 0x80020190;
inline constexpr u32 kernel_error_illegal_address = 0x800200D3;
inline constexpr u32 kernel_error_wait_deleted = 0x800201A7;

// The longest object name: its NUL must lie within the next byte.
inline constexpr u32 max_object_name = 127;

// The name of a new kernel object: `fallback` for a null pointer, else the guest's
// NUL-terminated string. A name with no NUL within `max_object_name` + 1 bytes, or one that
// leaves guest memory first, throws the memory accessors' `Error` (ending the run with its
// address) before the caller has changed anything.
std::string read_object_name(Runtime& rt, u32 address, const char* fallback);

// True when the four bytes at `address` lie in guest memory (EDRAM window or RAM).
inline bool valid_word(const Runtime& rt, u32 address) {
    return valid_range(rt, address, 4);
}

} // namespace marlix
