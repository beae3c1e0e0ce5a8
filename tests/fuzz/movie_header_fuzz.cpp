// Movie and sound files are outside input: the PSMF header parser, the scan of a movie's sound
// packets and frames, and the ATRAC RIFF header parser must take any bytes without reading
// outside them.
#include "hle/atrac/at3_riff.h"
#include "hle/media/pes_scan.h"
#include "hle/mpeg/psmf_header.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marlix;
    const std::span<const u8> bytes(data, size);
    PsmfInfo info;
    if (parse_psmf_header(bytes, info)) (void)psmf_version_text(info.version);
    const std::vector<u8> payload = scan_private_stream_payload(bytes);
    (void)find_atrac_frame_layout(payload);
    (void)find_atrac_frame_layout(bytes);
    At3Info sound;
    if (parse_at3_riff(bytes, sound) && sound.block_align == 0) __builtin_trap();
    return 0;
}
