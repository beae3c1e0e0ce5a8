// The emulated sceMpeg module: movie instances, their ring buffers of 2048-byte packets, access
// units and decoding.
//
// The guest streams its movie file into a ring buffer through a fill callback, but the packets
// are never decoded: the PSMF header it hands over names the movie, whose host file
// (`find_movie_source`) the instance's `VideoDecoder` and `PmfAudioTrack` decode instead. The
// ring is still run faithfully: the guest's callback really fills it, and each decoded picture
// drains it by the movie's share of packets, so the guest's streaming loop keeps its rhythm.
// Each decode call puts the caller to sleep on the virtual clock, which paces the movie.
//
// Terms: "mpeg" is the guest address of the caller's handle word, the key of the handle map;
// "ring" the guest address of a 48-byte `MpegRingRecord`; an AU record is 24 bytes.
//
// Lifecycle: `mpeg_create` adds an instance, `mpeg_delete` removes it, and
// `reset_mpeg_state` (from `install_profile`) closes and drops them all and restarts the stream
// ids at 1. Decoders open lazily (video on the first picture, audio on the first sound block)
// and close on a new source, a flush, a delete or a reset. `MARLIX_MPEG_DIAG` (read once; on
// when set at all) prints "[mpeg]" lines. Main host thread only.
#pragma once

#include "hle/media/media_decoder.h"
#include "hle/media/pmf_audio_track.h"
#include "hle/mpeg/psmf_header.h"

#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

namespace marlix {

struct MpegStreamEntry {
    u32 type = 0; // 0 video, 1 or 15 audio
    u32 number = 0;
};

struct MpegInstance {
    u32 handle = 0;
    u32 ring = 0;
    PsmfInfo info;
    std::map<u32, MpegStreamEntry> streams;
    bool es_in_use[2] = {false, false};
    u32 avc_au_count = 0;
    u32 atrac_au_count = 0;
    u32 frames_decoded = 0;
    u32 packets_consumed = 0;
    std::filesystem::path source;
    std::unique_ptr<VideoDecoder> video = std::make_unique<VideoDecoder>();
    std::unique_ptr<PmfAudioTrack> audio = std::make_unique<PmfAudioTrack>();
    std::filesystem::path audio_source; // the file whose sound `audio` holds or failed to hold
    bool header_accepted = false;
    std::vector<u8> picture; // the last picture pulled, kept to save an allocation per picture

    MpegInstance() = default;
    MpegInstance(MpegInstance&&) noexcept = default;
    MpegInstance& operator=(MpegInstance&&) noexcept = default;
    ~MpegInstance();
};

std::unordered_map<u32, MpegInstance>& mpeg_instances();
MpegInstance* find_mpeg_instance(u32 mpeg);
u32& next_mpeg_stream_id();

// Closes every instance's decoders, empties the handle map and restarts stream ids at 1.
void reset_mpeg_state();

bool open_movie_decoder(MpegInstance& m);
void close_movie_decoder(MpegInstance& m);

bool mpeg_diag_enabled();

} // namespace marlix
