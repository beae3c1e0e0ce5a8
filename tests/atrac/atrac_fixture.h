// sceAtrac3plus through the bound handlers: a runtime with the profile installed, sound files
// written into a temporary folder and registered on the virtual disc, and guest buffers for the
// header and the outputs.
#pragma once

#include "hle/atrac/atrac_handlers.h"
#include "hle/atrac/atrac_state.h"
#include "runtime/memory.h"
#include "tests/support/kernel_fixture.h"
#include "tools/test_media/at3_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace marlix::test {

namespace atrac_nid {
inline constexpr u32 set_halfway = 0x0FAE370E;
inline constexpr u32 release = 0x61EB33F5;
inline constexpr u32 stream_info = 0x5D268707;
inline constexpr u32 add_data = 0x7DB31251;
inline constexpr u32 decode = 0x6A8C3CD5;
inline constexpr u32 remaining = 0x9AE849A7;
inline constexpr u32 bitrate = 0xA554A158;
inline constexpr u32 sound_sample = 0xA2BBA8BE;
inline constexpr u32 loop_status = 0xFAA4F89B;
inline constexpr u32 set_loop = 0x868120B5;
inline constexpr u32 internal_error = 0xE88F759B;
inline constexpr u32 reset_info = 0x2DD3E298;
inline constexpr u32 reset_position = 0x644E5607;
} // namespace atrac_nid

// A PCM stand-in and the ATRAC3plus header of a file of its size. The source cache lives for
// the whole process, so every sound of a test program gets its own length.
struct StandIn {
    std::vector<i16> pcm; // interleaved stereo
    std::vector<u8> header;
    std::filesystem::path path;
    u32 frames() const { return static_cast<u32>(pcm.size() / 2); }
};

class AtracFixture {
  public:
    static constexpr u32 buffer_bytes = 0x4000;

    AtracFixture();
    ~AtracFixture();

    u32 call(u32 nid, std::initializer_list<u32> args = {}) {
        return fx.call("sceAtrac3plus", nid, args);
    }

    // Writes `bytes` to `name` in the temporary folder and registers it on the disc.
    std::filesystem::path add_disc_file(const std::string& name, const std::vector<u8>& bytes);
    // A stand-in of `frames` stereo frames with a ramp that tells positions apart.
    StandIn add_stand_in(const std::string& name, u32 frames, i32 loop_start = -1);
    // Copies `header` to the guest buffer and takes an id for it; v0.
    u32 open(const std::vector<u8>& header);

    // One decode into `out`; the outputs.
    struct Decoded {
        u32 result, samples, finish, remaining;
    };
    Decoded decode(u32 id, bool to_out = true);
    std::vector<i16> out_samples(u32 count);

    u32 word(u32 index) { return read32(fx.rt(), words + 4 * index); }

    KernelFixture fx;
    std::filesystem::path dir;
    u32 buffer = 0, out = 0, words = 0;
};

} // namespace marlix::test
