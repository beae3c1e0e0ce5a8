/*
 * Holds the process-wide slot table and moves each slot's decoder between closed and open. A read
 * opens a closed decoder at the slot's position, so code that changes the position must close the
 * decoder for the change to take effect. The end-of-stream step does this when a loop applies.
 */
#include "hle/atrac/atrac_state.h"

#include <cstdio>
#include <cstdlib>

namespace marlix {

std::array<AtracSlot, atrac_slot_count>& atrac_slots() {
    static std::array<AtracSlot, atrac_slot_count> slots;
    return slots;
}

void reset_atrac_state() {
    auto& slots = atrac_slots();
    for (AtracSlot& slot : slots) close_atrac_decoder(slot);
    // The decoders are closed first because this assignment destroys the old AudioDecoder objects.
    slots = {};
}

bool atrac_diag() {
    static const bool on = std::getenv("MARLIX_ATRAC_DIAG") != nullptr;
    return on;
}

void close_atrac_decoder(AtracSlot& slot) {
    slot.decoder->resampler.reset();
    close_media_decoder(*slot.decoder);
}

bool open_atrac_decoder(AtracSlot& slot) {
    if (slot.decoder->codec) return true;
    if (slot.source.empty()) return false;
    const u64 total = slot.info.total_samples;
    u64 start = slot.position;
    // A total of 0 skips the limit. With a total of 5000, a position of 6000 seeks to 5000.
    if (total != 0 && total < start) {
        if (atrac_diag())
            std::fprintf(stderr, "[atrac] seek %llu fora do stream (total=%llu), limitado\n",
                         static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(total));
        start = total;
    }
    if (!seek_media_stream(*slot.decoder, slot.source, slot.info.sample_rate, start)) return false;
    if (atrac_diag())
        std::fprintf(stderr, "[atrac] decoder opened id-source=\"%s\" sample=%llu\n",
                     slot.source.string().c_str(), static_cast<unsigned long long>(slot.position));
    return true;
}

u64 read_atrac_pcm(AtracSlot& slot, std::span<u8> out) {
    if (!open_atrac_decoder(slot)) return 0;
    return pull_decoded_bytes(*slot.decoder, out);
}

bool atrac_handle_stream_end(AtracSlot& slot) {
    if (slot.loop_count == 0) return false;
    if (slot.info.loop_start < 0) {
        if (atrac_diag())
            std::fprintf(stderr,
                         "[atrac] fim de stream sem regiao de loop: %s (loop_num=%d ignorado)\n",
                         slot.source.filename().string().c_str(), slot.loop_count);
        return false;
    }
    // A negative count is left alone and so never runs out; 1 becomes 0, and the next end stops
    // the sound.
    if (slot.loop_count > 0) --slot.loop_count;
    slot.position = static_cast<u64>(slot.info.loop_start);
    // open_atrac_decoder returns at once while a codec is open, so without this close the old
    // stream would run on.
    close_atrac_decoder(slot);
    return open_atrac_decoder(slot);
}

} // namespace marlix
