// Draws kept back in a display list's raster batch give the bytes of draws drawn one at a time.
//
// Each case runs a list twice from the same buffers: as the interpreter runs it, and with every
// draw's kept pixels drawn right after the draw (a PRIM hook that flushes the batch). The cases
// run in a child process at eight raster threads with every batch of two rows or more sent to
// the pool, since the pool's size and the threshold are read once per process.
#include "ge/display_list.h"
#include "ge/ge_list.h"
#include "ge/ge_state.h"
#include "ge/prim_seam.h"
#include "ge/raster/raster_batch.h"
#include "ge/raster/raster_state.h"
#include "runtime/memory.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace marlix {
namespace {

constexpr u32 list_address = 0x08800000;
constexpr u32 vertex_address = 0x08900000;
constexpr u32 texture_address = 0x08A00000; // 32 x 32, 8888
constexpr u32 clut4_address = 0x08A10000;   // 32 x 32, 4-bit indices
constexpr u32 fb_a = 0x000000;              // EDRAM offsets: two 64 x 64 8888 targets
constexpr u32 fb_b = 0x040000;
constexpr u32 fb_c = 0x0C0000;
constexpr u32 depth_offset = 0x100000;
constexpr u32 edram = 0x04000000;
constexpr int size = 64;

constexpr u32 through = 1u << 23;
constexpr u32 sprite_vertex = through | 2 | 7 << 2 | 2 << 7; // u16 uv, 8888 colour, s16 xyz
enum Prim : u32 { triangles = 3, sprites = 6 };

struct Vertex {
    i16 x, y;
    u16 z, u, v;
    u32 colour;
};

// A list's words and its vertices, written into guest RAM by `install`.
class List {
  public:
    void cmd(u32 code, u32 operand = 0) { words_.push_back(code << 24 | (operand & 0xFFFFFF)); }
    void target(u32 fb, int width = size) {
        cmd(ge_cmd::fbptr, fb);
        cmd(ge_cmd::fbwidth, width);
        cmd(ge_cmd::fbformat, 3);
        cmd(ge_cmd::zbptr, depth_offset);
        cmd(ge_cmd::zbwidth, width);
    }
    void scissor(int first_row, int last_row, int width = size) {
        cmd(0xD4, first_row << 10);
        cmd(0xD5, (width - 1) | last_row << 10);
    }
    void texture(u32 guest, u32 format) {
        cmd(0xA0, guest & 0xFFFFF0);
        cmd(0xA8, ((guest >> 24) & 0xF) << 16 | 32);
        cmd(0xB8, 5 | 5 << 8);
        cmd(0xC3, format);
        cmd(0xC9, 0); // modulate
        cmd(0x1E, 1);
    }
    void palette(u32 guest) {
        cmd(0xB0, guest & 0xFFFFF0);
        cmd(0xB1, ((guest >> 24) & 0xF) << 16);
        cmd(0xC5, 3 | 0xFF << 8); // 8888 entries, mask 0xFF
    }
    // A draw of `vertices` from `at` (RAM unless given).
    void draw(Prim type, const std::vector<Vertex>& vertices, u32 at = 0) {
        const u32 address = at != 0 ? at : vertex_address + 16 * static_cast<u32>(stored_.size());
        if (at == 0) stored_.insert(stored_.end(), vertices.begin(), vertices.end());
        cmd(ge_cmd::vtype, sprite_vertex);
        cmd(ge_cmd::base, (address >> 8) & 0x0F0000);
        cmd(ge_cmd::vaddr, address & 0xFFFFFF);
        cmd(ge_cmd::prim, type << 16 | static_cast<u32>(vertices.size()));
    }
    void install(Runtime& rt) const {
        std::vector<u32> words = words_;
        words.push_back(ge_cmd::finish << 24);
        words.push_back(ge_cmd::end << 24);
        copy_in(rt, list_address, words.data(), 4 * words.size());
        for (size_t i = 0; i < stored_.size(); ++i) {
            const Vertex& v = stored_[i];
            const u32 at = vertex_address + 16 * static_cast<u32>(i);
            store16(rt, at, v.u), store16(rt, at + 2, v.v), store32(rt, at + 4, v.colour);
            store16(rt, at + 8, static_cast<u16>(v.x)), store16(rt, at + 10, static_cast<u16>(v.y));
            store16(rt, at + 12, v.z), store16(rt, at + 14, 0);
        }
    }

  private:
    std::vector<u32> words_;
    std::vector<Vertex> stored_;
};

// The batch's size after each draw of the last run, to see that a case keeps draws back (and
// that the reference keeps none).
std::vector<size_t>& kept_sizes() {
    static std::vector<size_t> sizes;
    return sizes;
}

bool recording_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                    u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                    u64 draw, u64 camera, u64 lighting, bool collect) {
    const bool ok = ge_execute_prim(rt, state, transform, vaddr, iaddr, operand, stats, error,
                                    merged, draw, camera, lighting, collect);
    kept_sizes().push_back(raster_batch_size());
    return ok;
}

bool flushing_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                   u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                   u64 draw, u64 camera, u64 lighting, bool collect) {
    const bool ok = ge_execute_prim(rt, state, transform, vaddr, iaddr, operand, stats, error,
                                    merged, draw, camera, lighting, collect);
    flush_raster_batch();
    kept_sizes().push_back(raster_batch_size());
    return ok;
}

// The EDRAM bytes after running `list` over random buffers and textures from one seed.
std::vector<u8> run(const List& list, bool batched) {
    auto rt = std::make_unique<Runtime>();
    std::mt19937 random(5);
    for (u32 i = 0; i < 0x140000; i += 4) store32(*rt, edram + i, random());
    for (u32 i = 0; i < 32 * 32; ++i) store32(*rt, texture_address + 4 * i, random() | 0x80000000);
    for (u32 i = 0; i < 32 * 32 / 2; ++i) store8(*rt, clut4_address + i, static_cast<u8>(random()));
    list.install(*rt);
    reset_ge_state();
    kept_sizes().clear();
    ge_prim_seam().execute_prim = batched ? recording_prim : flushing_prim;
    GeList run;
    run.id = ge_list_id_base;
    run.start = run.pc = list_address;
    run.state = GeListState::queued;
    std::vector<GeCallbackEvent> events;
    const bool ok = execute_display_list(*rt, run, events, nullptr);
    ge_prim_seam() = GePrimSeam{};
    EXPECT_TRUE(ok && run.state == GeListState::finished);
    const u8* bytes = host_pointer_const(*rt, edram, 0x140000);
    return std::vector<u8>(bytes, bytes + 0x140000);
}

std::vector<Vertex> random_vertices(std::mt19937& random, size_t count, bool sprite) {
    std::uniform_int_distribution<int> place(-6, size + 6);
    std::vector<Vertex> out(count);
    for (size_t i = 0; i < count; ++i) {
        Vertex& v = out[i];
        v.x = static_cast<i16>(place(random));
        v.y = static_cast<i16>(place(random));
        v.z = static_cast<u16>(random());
        v.u = static_cast<u16>(random() % 33);
        v.v = static_cast<u16>(random() % 33);
        v.colour = random() | 0x40000000;
        // A sprite's corners keep their z and colour, as the second corner gives them.
        if (sprite && i % 2 == 1) v.z = out[i - 1].z;
    }
    return out;
}

// Draws of every kind into one target: textured or not, blended or opaque, depth tests of
// several kinds, triangles and sprites overlapping each other.
List random_frame() {
    std::mt19937 random(23);
    List list;
    list.target(fb_a);
    list.scissor(0, size - 1);
    for (int draw = 0; draw < 14; ++draw) {
        const bool sprite = draw % 3 == 2;
        list.cmd(0x1E, random() % 2);
        if (random() % 2 != 0) list.texture(texture_address, 3);
        list.cmd(0x21, random() % 2); // blending: source alpha over
        list.cmd(0xDF, 2 | 3 << 4);
        list.cmd(0x23, random() % 2);
        list.cmd(0xDE, 1 + random() % 7);
        list.cmd(0xE7, random() % 2);
        const size_t count = sprite ? 2 * (1 + random() % 6) : 3 * (1 + random() % 8);
        list.draw(sprite ? sprites : triangles, random_vertices(random, count, sprite));
    }
    return list;
}

Vertex corner(i16 x, i16 y, u16 u, u16 v, u32 colour = 0xFFFFFFFF) {
    return {x, y, 0, u, v, colour};
}

// A full-target sprite, untextured.
std::vector<Vertex> fill(u32 colour) {
    return {corner(0, 0, 0, 0, colour), corner(size, size, 0, 0, colour)};
}

// Cases where a draw reads what kept draws write.
struct ReadCase {
    const char* name;
    List (*build)();
};

const ReadCase read_cases[] = {
    // The texture of a draw with a small scissor lies in rows of its own target that an
    // earlier draw with a larger scissor writes.
    {"texture in rows another draw wrote",
     [] {
         List list;
         list.target(fb_a);
         list.scissor(0, size - 1);
         list.cmd(0x1E, 0);
         list.draw(sprites, fill(0xFF2040A0));
         list.draw(sprites, {corner(0, 40, 0, 0, 0xFF00FF00), corner(size, size, 0, 0)});
         list.scissor(0, 15);
         list.texture(edram + fb_a + 32 * size * 4, 3);
         list.draw(sprites, {corner(0, 0, 0, 0), corner(32, 16, 32, 16)});
         return list;
     }},
    // The palette of the next draw lies in the target the kept draws write; the draw writes
    // another target.
    {"palette in a written target",
     [] {
         List list;
         list.target(fb_a);
         list.scissor(0, size - 1);
         list.cmd(0x1E, 0);
         list.draw(sprites, fill(0xFF804020));
         list.draw(sprites, {corner(0, 0, 0, 0, 0xFF10E010), corner(16, 2, 0, 0, 0xFF10E010)});
         list.target(fb_b);
         list.texture(clut4_address, 4);
         list.cmd(0xC2, 1);     // swizzled
         list.cmd(0xC6, 0x101); // bilinear: the sampler reads the palette as prepared
         list.palette(edram + fb_a);
         list.draw(sprites, {corner(0, 0, 0, 0), corner(32, 32, 32, 32)});
         return list;
     }},
    // The next draw's vertices lie in the target the kept draws write.
    {"vertices in a written target",
     [] {
         List list;
         list.target(fb_a);
         list.scissor(0, size - 1);
         list.cmd(0x1E, 0);
         list.draw(sprites, fill(0x00200010));
         list.draw(sprites, {corner(0, 0, 0, 0, 0x00300008), corner(4, 1, 0, 0, 0x00300008)});
         list.target(fb_b);
         list.draw(sprites, std::vector<Vertex>(2), edram + fb_a);
         return list;
     }},
    // Pairs of draws that switch between two targets and back, the first target 16 rows into
    // the second, so that a row of one is another row of the other.
    {"targets switched back and forth",
     [] {
         List list;
         list.scissor(0, size - 1);
         list.cmd(0x1E, 0);
         list.cmd(0x21, 1);
         list.cmd(0xDF, 2 | 3 << 4);
         for (int i = 0; i < 8; ++i) {
             if (i % 2 == 0) list.target(i % 4 == 0 ? fb_a + 16 * size * 4 : fb_a);
             const i16 at = static_cast<i16>(2 * i);
             list.draw(sprites, {corner(at, at, 0, 0, 0x80102030u * (i + 1)),
                                 corner(at + 24, at + 30, 0, 0, 0x80102030u * (i + 1))});
         }
         return list;
     }},
};

// Draws in a 512 x 256 target: a textured, blended sprite over it all, large enough to be posted
// to the pool as soon as it is kept, then small draws kept behind it, a draw whose texture lies
// in rows they write, a second large sprite posted while the first may still be drawn, and a
// draw into another target whose palette the posted sprite writes.
List posted_frame() {
    constexpr int wide = 512;
    constexpr int rows = 256;
    List list;
    list.target(fb_a, wide);
    list.scissor(0, rows - 1, wide);
    list.cmd(0x21, 1);
    list.cmd(0xDF, 2 | 3 << 4);
    list.texture(texture_address, 3);
    const std::vector<Vertex> whole = {corner(0, 0, 0, 0, 0xC0FFFFFF),
                                       corner(wide, rows, 32, 32, 0xC0FFFFFF)};
    list.draw(sprites, whole);
    // In the last rows, which the workers reach last.
    list.draw(sprites, {corner(10, 200, 0, 0, 0x80FF8040), corner(200, 250, 32, 32, 0x80FF8040)});
    list.draw(sprites, {corner(100, 230, 0, 0, 0x8040FF80), corner(300, 256, 8, 8, 0x8040FF80)});
    list.texture(edram + fb_a + 100 * wide * 4, 3);
    list.draw(sprites, {corner(0, 0, 0, 0), corner(32, 16, 32, 16)});
    list.texture(texture_address, 3);
    list.draw(sprites, whole);
    list.draw(sprites, {corner(40, 200, 0, 0, 0x802080FF), corner(90, 250, 32, 32, 0x802080FF)});
    list.draw(sprites, whole);
    // A draw into another target whose palette lies in the last row the large sprite writes
    // (its last band, the last the workers reach).
    list.target(fb_c);
    list.scissor(0, size - 1);
    list.texture(clut4_address, 4);
    list.cmd(0xC2, 1);
    list.cmd(0xC6, 0x101);
    list.palette(edram + fb_a + (rows - 1) * wide * 4);
    list.draw(sprites, {corner(0, 0, 0, 0), corner(32, 32, 32, 32)});
    return list;
}

// Run by the test below in a child process.
TEST(RasterBatchChild, KeptDrawsGiveTheBytesOfDrawsOneAtATime) {
    if (std::getenv("MARLIX_RASTER_THREADS") == nullptr) GTEST_SKIP() << "run by the test below";
    const List frame = random_frame();
    const std::vector<u8> one_at_a_time = run(frame, false);
    EXPECT_EQ(*std::max_element(kept_sizes().begin(), kept_sizes().end()), 0u)
        << "the reference run keeps nothing";
    EXPECT_EQ(run(frame, true), one_at_a_time) << "random frame";
    EXPECT_GE(kept_sizes().back(), 10u) << "one batch holds the draws of one target";
    for (const ReadCase& c : read_cases) {
        const List list = c.build();
        const std::vector<u8> kept = run(list, true);
        EXPECT_GE(*std::max_element(kept_sizes().begin(), kept_sizes().end()), 2u) << c.name;
        const std::vector<u8> one_at_a_time = run(list, false);
        EXPECT_EQ(kept, one_at_a_time) << c.name;
    }
    const List posted = posted_frame();
    const std::vector<u8> kept = run(posted, true);
    EXPECT_EQ(kept_sizes().front(), 0u) << "the large sprite is posted, not kept";
    EXPECT_EQ(*std::max_element(kept_sizes().begin(), kept_sizes().end()), 2u);
    EXPECT_EQ(kept, run(posted, false)) << "posted draws";
}

TEST(RasterBatch, KeptDrawsGiveTheBytesOfDrawsOneAtATime) {
    if (std::getenv("MARLIX_RASTER_THREADS") != nullptr) GTEST_SKIP();
    test::ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=RasterBatchChild.*"};
    run.environment = {{"MARLIX_RASTER_THREADS", "8"}, {"MARLIX_RASTER_PARALLEL_PIXELS", "0"}};
    const test::ChildResult result = test::run_child(run);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

bool recording_bbox(Runtime&, const GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32,
                    BboxResult& out, std::string&) {
    kept_sizes().push_back(raster_batch_size());
    out = {1, vaddr, iaddr};
    return true;
}

// A bounding-box test reads vertices: from outside RAM only after the kept draws are drawn.
TEST(RasterBatch, BoundingBoxesOutsideRamSeeTheKeptDrawsDrawn) {
    List list;
    list.target(fb_a);
    list.scissor(0, size - 1);
    list.draw(sprites, fill(0xFF000000));
    for (const u32 at : {vertex_address, edram + fb_a}) {
        list.cmd(ge_cmd::base, (at >> 8) & 0x0F0000);
        list.cmd(ge_cmd::vaddr, at & 0xFFFFFF);
        list.cmd(ge_cmd::bbox, 8);
    }
    ge_prim_seam().bbox_test = recording_bbox;
    run(list, true);
    EXPECT_EQ(kept_sizes(), (std::vector<size_t>{1, 1, 0}));
}

// Draws outside a list's run are drawn at once; a scope keeps them until it closes.
TEST(RasterBatch, DrawsWaitOnlyInsideAnOpenScope) {
    Runtime rt;
    GeState ge{};
    ge.regs[ge_cmd::fbwidth] = size;
    ge.regs[ge_cmd::fbformat] = 3;
    ge.regs[0xD5] = (size - 1) | (size - 1) << 10;
    RasterState s = make_raster_state(ge.regs);
    refresh_raster_views(rt, ge.regs, s);
    ScreenVertex corners[2];
    corners[1].x = corners[1].y = 8;
    corners[0].colour = corners[1].colour = 0xFF0000FF;
    EXPECT_FALSE(raster_batch_open());
    EXPECT_FALSE(batch_sprites(rt, s, corners, 1));
    {
        const RasterBatchScope scope;
        EXPECT_TRUE(batch_sprites(rt, s, corners, 1));
        EXPECT_EQ(raster_batch_size(), 1u);
        EXPECT_EQ(load32(rt, edram), 0u);
    }
    EXPECT_EQ(raster_batch_size(), 0u);
    EXPECT_EQ(load32(rt, edram), 0xFF0000FFu);
}

} // namespace
} // namespace marlix
