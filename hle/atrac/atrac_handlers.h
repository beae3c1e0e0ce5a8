// The sceAtrac3plus handlers bound by the game profile. Arguments in a0..a3 and t0; result in v0.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

// These codes all have the top bit set, so a guest that reads v0 as signed sees a negative number.
inline constexpr u32 atrac_error_no_source = 0x80630002;
inline constexpr u32 atrac_error_no_free_id = 0x80630003;
// slot_argument stores this in v0 before it returns null, for an id out of range or a slot not in
// use, so a handler can then return at once without setting v0.
inline constexpr u32 atrac_error_bad_id = 0x80630005;
inline constexpr u32 atrac_error_bad_data = 0x80630006;
inline constexpr u32 atrac_error_all_loaded = 0x80630009;
inline constexpr u32 atrac_error_too_much = 0x80630013;
// The high half differs from the 0x8063 of the codes above, so a test for that prefix misses this
// one.
inline constexpr u32 atrac_error_bad_address = 0x800200D3;

// Ids and streaming.
void atrac_set_halfway_buffer(Runtime& rt, AllegrexContext& ctx);
void atrac_release_id(Runtime& rt, AllegrexContext& ctx);
void atrac_get_stream_info(Runtime& rt, AllegrexContext& ctx);
void atrac_add_stream_data(Runtime& rt, AllegrexContext& ctx);
void atrac_decode(Runtime& rt, AllegrexContext& ctx);

// Queries and settings.
void atrac_get_remaining_frames(Runtime& rt, AllegrexContext& ctx);
void atrac_get_bitrate(Runtime& rt, AllegrexContext& ctx);
void atrac_get_sound_sample(Runtime& rt, AllegrexContext& ctx);
void atrac_get_loop_status(Runtime& rt, AllegrexContext& ctx);
void atrac_set_loop_count(Runtime& rt, AllegrexContext& ctx);
void atrac_get_internal_error(Runtime& rt, AllegrexContext& ctx);
void atrac_get_reset_buffer_info(Runtime& rt, AllegrexContext& ctx);
void atrac_reset_position(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix
