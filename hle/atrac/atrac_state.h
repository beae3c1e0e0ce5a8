// The emulated sceAtrac3plus module: six decoder slots through which the game streams its music
// and long sounds.
//
// The guest loads the start of an ATRAC file into a buffer of its own, takes an id (the slot
// index, 0 to 5), refills the buffer whenever the library asks and pulls decoded 16-bit stereo
// PCM one frame at a time. The guest's coded bytes only identify the sound: its RIFF header is
// parsed (`parse_at3_riff`), the host file of the game tree with the same size and first bytes
// is looked up (`find_atrac_source`), and that file is decoded by the slot's `AudioDecoder` at
// its own sample rate. The guest buffer is never decoded; its fill level is only counted, so the
// guest's streaming loop gets the answers it expects.
//
// Terms: "position" is the next sample to decode; "file loaded" the bytes of the file handed to
// the library so far; "data available" the coded bytes counted as held in the guest buffer.
//
// Lifecycle: a slot is free until `atrac_set_halfway_buffer` takes it and free again after
// `atrac_release_id`; `reset_atrac_state` (from `install_profile`) frees all six. A slot's
// decoder opens lazily at the slot's position on the first decode, and closes on a position
// reset, a loop jump (then reopens at once), a release and a reset. The source cache and the
// summary counters live for the whole process.
//
// `MARLIX_ATRAC_DIAG` (read once; on when set at all) prints "[atrac]" lines; with
// `MARLIX_AUDIO_SUMMARY` (read once; on unless unset, empty or "0") every 256th decode prints an
// "[atrac-summary]" line of decode times. Main host thread only.
#pragma once

#include "hle/atrac/at3_riff.h"
#include "hle/media/media_decoder.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>

namespace marlix {

inline constexpr u32 atrac_slot_count = 6;

struct AtracSlot {
    bool in_use = false;
    At3Info info;
    u32 buffer = 0;      // guest address of the guest's ATRAC buffer
    u32 buffer_size = 0; // bytes of that buffer
    u32 data_available = 0;
    u32 file_loaded = 0;    // also the file offset of the next bytes to load
    u32 write_position = 0; // offset in the guest buffer where the next loaded bytes go
    u32 writable = 0;       // what the last stream-info query offered
    u64 position = 0;       // next sample to decode
    i32 loop_count = 0;     // 0 no loop, n > 0 loops left, negative for ever
    u32 internal_error = 0;
    std::filesystem::path source; // empty when no host file matched
    std::unique_ptr<AudioDecoder> decoder = std::make_unique<AudioDecoder>();
};

std::array<AtracSlot, atrac_slot_count>& atrac_slots();

// Closes every slot's decoder and replaces the table by six free slots.
void reset_atrac_state();

bool atrac_diag();

// Opens the slot's source at the slot's position unless it is open already.
bool open_atrac_decoder(AtracSlot& slot);
// PCM from the slot's decoder into `out` by the byte-stream rule; the bytes written.
u64 read_atrac_pcm(AtracSlot& slot, std::span<u8> out);
// Frees the decoder's resampler and closes it; the same object is reused.
void close_atrac_decoder(AtracSlot& slot);
// Applies the loop once the position has reached the end; false when the sound ends.
bool atrac_handle_stream_end(AtracSlot& slot);

} // namespace marlix
