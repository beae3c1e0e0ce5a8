// sceMpeg under the real dispatch loop and scheduler: a runtime with the profile installed, a
// guest ring buffer whose fill callback is a native body at a guest address, and an instance
// over a movie of the virtual disc.
#pragma once

#include "hle/io/io_state.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "hle/mpeg/mpeg_instance.h"
#include "runtime/memory.h"
#include "tests/support/kernel_fixture.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace marlix::test {

namespace mpeg_nid {
inline constexpr u32 ring_query = 0xD7A29F46;
inline constexpr u32 ring_construct = 0x37295ED8;
inline constexpr u32 ring_destruct = 0x13407F13;
inline constexpr u32 ring_free = 0xB5F6DC87;
inline constexpr u32 ring_put = 0xB240A59E;
inline constexpr u32 create = 0xD8C5F121;
inline constexpr u32 remove = 0x606A4649;
inline constexpr u32 stream_offset = 0x21FF80E4;
inline constexpr u32 stream_size = 0x611E9E11;
inline constexpr u32 register_stream = 0x42560F23;
inline constexpr u32 unregister_stream = 0x591A4AA2;
inline constexpr u32 flush = 0x707B7629;
inline constexpr u32 reserve_es = 0xA780CF7E;
inline constexpr u32 release_es = 0xCEB870B1;
inline constexpr u32 init_au = 0x167AFD9E;
inline constexpr u32 atrac_es_size = 0xF8DCB679;
inline constexpr u32 get_avc_au = 0xFE246728;
inline constexpr u32 get_atrac_au = 0xE1CE83A7;
inline constexpr u32 decode_avc = 0x0E3C2E9D;
inline constexpr u32 stop_avc = 0x740FCCD1;
inline constexpr u32 decode_atrac = 0x800C44DF;
} // namespace mpeg_nid

inline constexpr const char* sce_mpeg = "sceMpeg";

struct CallbackCall {
    u32 data, packets, arg;
};

class MpegFixture {
  public:
    static constexpr u32 callback_entry = 0x08840000;
    static constexpr u32 callback_arg = 0x1234;
    static constexpr u32 packets = 8;

    MpegFixture();

    u32 call(u32 nid, std::initializer_list<u32> args = {}) { return fx.call(sce_mpeg, nid, args); }

    // Runs a put from a guest thread; the result the put returned, or nothing when the run
    // stopped before it returned.
    std::optional<u32> run_put(u32 wanted, u32 available);

    // Creates the instance and accepts the header of `movie` (registered on the disc).
    void create_instance();
    u32 accept_movie(const std::filesystem::path& movie);

    void set_ring(u32 field, u32 value) { store32(fx.rt(), ring + field, value); }
    u32 ring_word(u32 field) { return read32(fx.rt(), ring + field); }

    KernelFixture fx;
    u32 ring = 0, data = 0, mpeg_data = 0, handle_word = 0, header = 0, au = 0, word = 0;
    std::vector<CallbackCall> calls;
    // The callback's results, one per call; past the end it reports every packet asked for.
    std::vector<i32> results;
    // Run inside the callback before it returns, when set.
    std::function<void(Runtime&, AllegrexContext&)> inside_callback;
};

} // namespace marlix::test
