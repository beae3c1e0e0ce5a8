// The emulated IoFileMgrForUser functions and the UMD drive status.
//
// Each handler reads its arguments from the guest registers and leaves its result in v0 (v0 and
// v1 for 64-bit positions). Guest buffers are checked before use; a bad one gives the
// function's error code. Every device maps onto the user's own extracted game tree, and the
// program never writes into it: an open that asks for writing gets read access to an existing
// file and never creates or empties one.
//
// Error codes: 0x80010002 no such file or directory, 0x80010009 descriptor not open (of the kind
// the function serves) or buffer outside guest memory, 0x80010016 invalid argument.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

inline constexpr u32 io_error_not_found = 0x80010002;
inline constexpr u32 io_error_bad_fd = 0x80010009;
inline constexpr u32 io_error_invalid = 0x80010016;

void sceIoOpen(Runtime& rt, AllegrexContext& ctx);
void sceIoRead(Runtime& rt, AllegrexContext& ctx);
void sceIoLseek(Runtime& rt, AllegrexContext& ctx);
void sceIoLseek32(Runtime& rt, AllegrexContext& ctx);
void sceIoClose(Runtime& rt, AllegrexContext& ctx);
void sceIoGetstat(Runtime& rt, AllegrexContext& ctx);
void sceIoDopen(Runtime& rt, AllegrexContext& ctx);
void sceIoDread(Runtime& rt, AllegrexContext& ctx);
void sceIoDclose(Runtime& rt, AllegrexContext& ctx);
void sceIoDevctl(Runtime& rt, AllegrexContext& ctx);
void sceUmdGetDriveStat(Runtime& rt, AllegrexContext& ctx);

// The memory-stick status word of the device controls; 1 after `reset_file_io_values`.
extern u32 ms_status_word;
// Nanoseconds spent in host reads by sceIoRead while MARLIX_FRAME_TIME_DIAG is set; the frame
// path reads and zeroes it.
extern u64 io_read_time_ns;
// Virtual-disc reads of the streaming thread (uid 5) while MARLIX_UMD_STREAM_DIAG is set.
extern u64 umd_stream_reads;

void reset_file_io_values();

} // namespace marlix
