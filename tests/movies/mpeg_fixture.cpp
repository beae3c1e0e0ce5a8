/*
 * Builds a ring buffer in guest memory and drives the sceMpeg calls on it. The constructor
 * installs a native body as the fill callback, which records its arguments and answers from
 * results; run_put makes the put from a guest thread, so the callback runs inside the dispatch
 * loop. create_instance has to come before accept_movie, which passes handle_word on.
 */
#include "tests/movies/mpeg_fixture.h"

#include "hle/mpeg/psmf_header.h"

#include <fstream>

namespace marlix::test {

MpegFixture::MpegFixture() {
    ring = fx.guest_buffer(48);
    data = fx.guest_buffer(packets * 2048);
    mpeg_data = fx.guest_buffer(0x10000);
    handle_word = fx.guest_buffer(4);
    header = fx.guest_buffer(2048);
    au = fx.guest_buffer(24);
    word = fx.guest_buffer(16);
    // Set before the construct call, which stores the current gp in the last word of the ring
    // record.
    fx.ctx().gpr[reg_gp] = 0x08ABCDEF;
    call(mpeg_nid::ring_construct,
         {ring, packets, data, packets * 2152, callback_entry, callback_arg});
    fx.body(callback_entry, {[this](Runtime& rt, AllegrexContext& c) {
                calls.push_back({c.gpr[reg_a0], c.gpr[reg_a1], c.gpr[reg_a2]});
                const std::size_t i = calls.size() - 1;
                // v0 is filled in before the hook runs, so a hook that just returns keeps this
                // result. The hook also takes over the way out: it must return to the caller or
                // start another call itself.
                c.gpr[reg_v0] = i < results.size() ? static_cast<u32>(results[i]) : c.gpr[reg_a1];
                if (inside_callback) {
                    inside_callback(rt, c);
                    return;
                }
                return_to_caller(c);
            }});
}

std::optional<u32> MpegFixture::run_put(u32 wanted, u32 available) {
    std::optional<u32> result;
    const u32 put = fx.stub(sce_mpeg, mpeg_nid::ring_put);
    fx.body(KernelFixture::main_entry, {[=, this](Runtime&, AllegrexContext& c) {
                                            import_call(c, put, {ring, wanted, available});
                                        },
                                        [&result](Runtime&, AllegrexContext& c) {
                                            // This step runs after the put has returned, while v0
                                            // still holds its result. If the run stops earlier,
                                            // result stays empty.
                                            result = c.gpr[reg_v0];
                                            c.gpr[reg_ra] = 0;
                                            return_to_caller(c);
                                        }});
    fx.run();
    return result;
}

void MpegFixture::create_instance() {
    call(mpeg_nid::create, {handle_word, mpeg_data, 0x10000, ring});
}

u32 MpegFixture::accept_movie(const std::filesystem::path& movie) {
    std::ifstream in(movie, std::ios::binary);
    std::vector<char> bytes(2048);
    in.read(bytes.data(), 2048);
    copy_in(fx.rt(), header, bytes.data(), bytes.size());
    io_state().disc_files[movie.string()] =
        DiscFile{movie, 0x10000, std::filesystem::file_size(movie)};
    return call(mpeg_nid::stream_offset, {handle_word, header, word});
}

} // namespace marlix::test
