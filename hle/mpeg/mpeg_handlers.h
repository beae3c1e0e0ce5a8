// The sceMpeg handlers bound by the game profile. Arguments in a0..a3, t0, t1; result in v0.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

// Set by construct for a negative packet count or a record outside valid guest memory, and by the
// free-packet query for such a record.
inline constexpr u32 mpeg_error_bad_address = 0x800200D3;
inline constexpr u32 mpeg_error_invalid_value = 0x80610103;
// Set by a put on a ring that has no packets or a null callback.
inline constexpr u32 mpeg_error_invalid = 0x806101FE;
inline constexpr u32 mpeg_error_frame_width = 0x806201FE;
inline constexpr u32 mpeg_error_no_data = 0x80618001;
inline constexpr u32 mpeg_error_no_picture = 0x80628002;

// Ring buffer.
void mpeg_ring_query_memory_size(Runtime& rt, AllegrexContext& ctx);
// Has to run before a put, which reads the packet count, data address and callback from the record
// it fills. The callback comes in t0 and its argument in t1.
void mpeg_ring_construct(Runtime& rt, AllegrexContext& ctx);
// Empties the ring and detaches it from its mpeg; the result is 0 even for a null record.
void mpeg_ring_destruct(Runtime& rt, AllegrexContext& ctx);
void mpeg_ring_free_packets(Runtime& rt, AllegrexContext& ctx);
// After the callback has been entered, v0 is not yet the result: complete_mpeg_ringbuffer_callback
// writes it when the last callback returns.
void mpeg_ring_put(Runtime& rt, AllegrexContext& ctx);

// Instances and headers.
void mpeg_query_memory_size(Runtime& rt, AllegrexContext& ctx);
void mpeg_create(Runtime& rt, AllegrexContext& ctx);
void mpeg_delete(Runtime& rt, AllegrexContext& ctx);
void mpeg_query_stream_offset(Runtime& rt, AllegrexContext& ctx);
void mpeg_query_stream_size(Runtime& rt, AllegrexContext& ctx);

// Streams, ES buffers and access units.
void mpeg_register_stream(Runtime& rt, AllegrexContext& ctx);
void mpeg_unregister_stream(Runtime& rt, AllegrexContext& ctx);
void mpeg_flush_streams(Runtime& rt, AllegrexContext& ctx);
void mpeg_reserve_es_buffer(Runtime& rt, AllegrexContext& ctx);
void mpeg_release_es_buffer(Runtime& rt, AllegrexContext& ctx);
void mpeg_init_au(Runtime& rt, AllegrexContext& ctx);
void mpeg_query_atrac_es_size(Runtime& rt, AllegrexContext& ctx);
void mpeg_get_avc_au(Runtime& rt, AllegrexContext& ctx);
void mpeg_get_atrac_au(Runtime& rt, AllegrexContext& ctx);

// Decoding.
void mpeg_decode_avc(Runtime& rt, AllegrexContext& ctx);
void mpeg_stop_avc_decode(Runtime& rt, AllegrexContext& ctx);
void mpeg_decode_atrac(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix
