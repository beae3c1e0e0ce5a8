/*
 * Keeps the movie instances and opens and closes their decoders. The handle map and the stream id
 * counter are function-local statics shared by the whole process. A non-null video codec marks an
 * instance as open; closing clears it but keeps the source path and header info, so a later open
 * can start the same movie again.
 */
#include "hle/mpeg/mpeg_instance.h"

#include "host/movie_frames.h"

#include <cstdio>
#include <cstdlib>

namespace marlix {

MpegInstance::~MpegInstance() {
    // The audio pointer is null in an instance that was moved from.
    if (audio) close_pmf_audio(*audio);
    destroy_video_decoder(video);
}

std::unordered_map<u32, MpegInstance>& mpeg_instances() {
    static std::unordered_map<u32, MpegInstance> instances;
    return instances;
}

MpegInstance* find_mpeg_instance(u32 mpeg) {
    auto& map = mpeg_instances();
    const auto it = map.find(mpeg);
    return it == map.end() ? nullptr : &it->second;
}

u32& next_mpeg_stream_id() {
    static u32 next = 1;
    return next;
}

void reset_mpeg_state() {
    for (auto& [mpeg, instance] : mpeg_instances()) close_movie_decoder(instance);
    mpeg_instances().clear();
    next_mpeg_stream_id() = 1;
}

bool mpeg_diag_enabled() {
    static const bool on = std::getenv("MARLIX_MPEG_DIAG") != nullptr;
    return on;
}

// Returns true at once when a codec is already open; fails without a source path or with a zero
// picture side.
bool open_movie_decoder(MpegInstance& m) {
    VideoDecoder& v = *m.video;
    if (v.codec) return true;
    if (m.source.empty() || m.info.width == 0 || m.info.height == 0) return false;
    v.scaler.reset();
    // Pictures come out at the header's size whatever size the stream was coded at.
    v.target_width = static_cast<i32>(m.info.width);
    v.target_height = static_cast<i32>(m.info.height);
    if (!open_media_stream(v, m.source, MediaType::Video)) return false;
    m.frames_decoded = 0;
    m.packets_consumed = 0;
    if (mpeg_diag_enabled())
        std::fprintf(stderr, "[mpeg] decoder opened source=\"%s\"\n", m.source.string().c_str());
    return true;
}

void close_movie_decoder(MpegInstance& m) {
    VideoDecoder& v = *m.video;
    v.scaler.reset();
    v.frame.reset();
    v.packet.reset();
    v.codec.reset();
    v.format.reset();
    v.stream_index = -1;
    v.end_of_input = false;
    v.output.clear();
    v.read_position = 0;
    // This list belongs to no single instance, so closing one movie clears it for the others too.
    movie_frame_addresses().clear();
    close_pmf_audio(*m.audio);
    m.audio_source.clear();
    m.frames_decoded = 0;
    m.packets_consumed = 0;
}

} // namespace marlix
