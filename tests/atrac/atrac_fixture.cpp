#include "tests/atrac/atrac_fixture.h"

#include "hle/io/io_state.h"

#include <fstream>
#include <unistd.h>

namespace marlix::test {

AtracFixture::AtracFixture() {
    // Process id and object address together keep apart the folders of parallel runs and of
    // fixtures alive at the same time.
    dir = std::filesystem::temp_directory_path() /
          ("marlix_atrac_" + std::to_string(::getpid()) + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    buffer = fx.guest_buffer(buffer_bytes);
    out = fx.guest_buffer(2048 * 4);
    words = fx.guest_buffer(64);
}

AtracFixture::~AtracFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::filesystem::path AtracFixture::add_disc_file(const std::string& name,
                                                  const std::vector<u8>& bytes) {
    const auto path = dir / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // file is registered.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    io_state().disc_files[path.string()] = DiscFile{path, 0x10000, bytes.size()};
    return path;
}

StandIn AtracFixture::add_stand_in(const std::string& name, u32 frames, i32 loop_start) {
    StandIn s;
    for (u32 i = 0; i < frames; ++i) {
        // Left counts up and right is its negative, so frame 5 is (5, -5); the modulo keeps both
        // within 16 bits.
        s.pcm.push_back(static_cast<i16>(i % 30000));
        s.pcm.push_back(static_cast<i16>(-static_cast<i32>(i % 30000)));
    }
    const auto wav = media::build_pcm_wav(s.pcm, 44100);
    s.path = add_disc_file(name, wav);
    media::At3Layout layout;
    layout.file_size = static_cast<u32>(wav.size());
    layout.total_samples = frames;
    layout.loop_start = loop_start;
    // The loop end names the last frame itself, hence `frames - 1`; -1 stands for no loop.
    layout.loop_end = loop_start >= 0 ? static_cast<i32>(frames - 1) : -1;
    s.header = media::build_at3_header(layout);
    return s;
}

u32 AtracFixture::open(const std::vector<u8>& header) {
    copy_in(fx.rt(), buffer, header.data(), header.size());
    return call(atrac_nid::set_halfway, {buffer, static_cast<u32>(header.size()), buffer_bytes});
}

AtracFixture::Decoded AtracFixture::decode(u32 id, bool to_out) {
    const u32 result = call(atrac_nid::decode, {id, to_out ? out : 0, words, words + 4, words + 8});
    return {result, word(0), word(1), word(2)};
}

std::vector<i16> AtracFixture::out_samples(u32 count) {
    std::vector<i16> v(count * 2);
    copy_out(fx.rt(), out, v.data(), v.size() * 2);
    return v;
}

} // namespace marlix::test
