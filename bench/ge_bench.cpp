// Cost of one software-rendered GE frame at 480 x 272.
//
// The frame is a display list of our own in guest RAM, run by the real interpreter with the
// software rasterizer and the null GPU back end:
// - background: a clear-mode sprite (colour and depth), then a full-screen sprite textured from
//   a 512 x 512 RGB 565 image, depth test and depth writes off;
// - scene: a lit, textured height-field of 16 x 12 quads (384 indexed triangles in one merged
//   draw, a swizzled 4-bit palette texture, bilinear, wrapped) and eight lit, textured cubes
//   (12 triangles each, back faces culled, a world matrix apiece), depth-tested;
// - HUD: alpha-tested, alpha-blended sprites from one RGBA texture: four panels, ten icons and
//   a hundred 8 x 12 glyphs.
//
// The raster pool's size is read once per process from MARLIX_RASTER_THREADS, so run without it
// this program runs itself once per thread count (1, 2 and 8), passing its arguments on; with
// it set, it runs the benchmarks in this process. --dump_frame=PATH writes the frame as a PPM. The
// `part` argument draws the whole frame (0) or only the background (1), the scene (2) or the HUD
// (3), each with the same set-up.
//
// BM_LlvmpipeFrame draws the same frame, part by part, through OpenGL ES on Mesa's llvmpipe
// (bench/ge_reference), with LP_NUM_THREADS set to the raster pool's size unless it is set
// already; --reference_frame=PATH draws the whole frame once both ways, writes the OpenGL frame
// as a PPM and checks that the two pictures agree. Both need EGL and GLES development files at
// build time and a surfaceless EGL display at run time.
#include "bench/ge_reference/gl_reference.h"
#include "ge/display_list.h"
#include "ge/ge_list.h"
#include "ge/ge_state.h"
#include "ge/prim_seam.h"
#include "ge/raster/raster_pool.h"
#include "ge/raster/rasterizer.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace marlix {
namespace {

constexpr u32 list_address = 0x08800000;
constexpr u32 background_texture = 0x08A00000; // 512 x 512, 565
constexpr u32 terrain_texture = 0x08A80000;    // 128 x 128, 4-bit palette, swizzled
constexpr u32 terrain_clut = 0x08A84000;
constexpr u32 cube_texture = 0x08A88000; // 64 x 64, 8888
constexpr u32 hud_texture = 0x08A90000;  // 64 x 64, 8888 with alpha
constexpr u32 vertex_area = 0x08B00000;
constexpr u32 depth_offset = 0x088000; // EDRAM; the colour buffer is at its start

constexpr u32 through = 1u << 23;
constexpr u32 uv_u16 = 2;
constexpr u32 colour_8888 = 7 << 2;
constexpr u32 normal_s8 = 1 << 5;
constexpr u32 position_s16 = 2 << 7;
constexpr u32 position_float = 3 << 7;
constexpr u32 index_u16 = 2 << 11;
constexpr u32 clear_vertex = through | colour_8888 | position_s16;           // stride 12
constexpr u32 sprite_vertex = through | uv_u16 | colour_8888 | position_s16; // stride 16
constexpr u32 mesh_vertex = uv_u16 | normal_s8 | position_float | index_u16; // stride 20

enum Prim : u32 { triangles = 3, sprites = 6 };

// The frame's light and clear colour, colours as the list's 0xBBGGRR words.
constexpr float light_direction[3] = {0.4f, 1.0f, 0.6f};
constexpr u32 light_ambient = 0x202020, light_diffuse = 0xF0F0F0, global_ambient = 0x303030;
constexpr u32 clear_colour = 0xFF302010;

// The camera's projection, as the list loads it (applied to row vectors).
std::array<float, 16> projection_matrix() {
    const float fov = 1.0f / std::tan(0.5f), aspect = 480.0f / 272.0f;
    const float near_plane = 0.5f, far_plane = 20.0f;
    return {fov / aspect,
            0,
            0,
            0,
            0,
            fov,
            0,
            0,
            0,
            0,
            (far_plane + near_plane) / (near_plane - far_plane),
            -1,
            0,
            0,
            2 * far_plane * near_plane / (near_plane - far_plane),
            0};
}

u32 float24(float value) {
    return std::bit_cast<u32>(value) >> 8;
}

// Guest bytes written one after another from a cursor.
class GuestWriter {
  public:
    GuestWriter(Runtime& rt, u32 address) : rt_(rt), address_(address) {}
    u32 address() const { return address_; }
    void u8s(std::initializer_list<u8> values) {
        for (u8 v : values) store8(rt_, address_++, v);
    }
    void u16s(std::initializer_list<u16> values) {
        for (u16 v : values) store16(rt_, address_, v), address_ += 2;
    }
    void u32s(std::initializer_list<u32> values) {
        for (u32 v : values) store32(rt_, address_, v), address_ += 4;
    }
    void floats(std::initializer_list<float> values) {
        for (float v : values) store32(rt_, address_, std::bit_cast<u32>(v)), address_ += 4;
    }
    void align(u32 to) { address_ = (address_ + to - 1) & ~(to - 1); }

  private:
    Runtime& rt_;
    u32 address_;
};

struct SpriteCorner {
    i16 x, y;
    u16 u, v;
    u32 colour;
};

struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v; // 0 .. 1 before the texture scale
};

// The command words of a list.
class ListBuilder {
  public:
    void cmd(u32 code, u32 operand = 0) { words_.push_back(code << 24 | (operand & 0xFFFFFF)); }
    void flt(u32 code, float value) { cmd(code, float24(value)); }
    void address(u32 code_low, u32 code_high, u32 guest, u32 high_low_bits = 0) {
        cmd(code_low, guest & 0xFFFFF0);
        cmd(code_high, high_low_bits | ((guest >> 24) & 0xF) << 16);
    }
    void vertices(u32 guest) {
        cmd(ge_cmd::base, (guest >> 8) & 0x0F0000);
        cmd(ge_cmd::vaddr, guest & 0xFFFFFF);
    }
    void indices(u32 guest) {
        cmd(ge_cmd::base, (guest >> 8) & 0x0F0000);
        cmd(ge_cmd::iaddr, guest & 0xFFFFFF);
    }
    void prim(Prim type, u32 count) { cmd(ge_cmd::prim, type << 16 | count); }
    // select, then `count` matrix words
    void matrix(u32 select, const float* values, int count) {
        cmd(select, 0);
        for (int i = 0; i < count; ++i) flt(select + 1, values[i]);
    }
    void texture(u32 guest, u32 buffer_width, u32 log_width, u32 log_height, u32 format,
                 bool swizzled, bool bilinear) {
        address(0xA0, 0xA8, guest, buffer_width);
        cmd(0xB8, log_width | log_height << 8);
        cmd(0xC2, swizzled ? 1 : 0);
        cmd(0xC3, format);
        cmd(0xC6, bilinear ? 0x101 : 0);
        cmd(0xC7, 0);
        cmd(0x1E, 1);
    }
    const std::vector<u32>& words() const { return words_; }

  private:
    std::vector<u32> words_;
};

// Frame-wide state: buffers, scissor, viewport, camera, one directional light.
void emit_setup(ListBuilder& list) {
    list.cmd(ge_cmd::fbptr, 0);
    list.cmd(ge_cmd::fbwidth, 512);
    list.cmd(ge_cmd::fbformat, 3);
    list.cmd(ge_cmd::zbptr, depth_offset);
    list.cmd(ge_cmd::zbwidth, 512);
    list.cmd(0x15, 0);
    list.cmd(0x16, 479 | 271 << 10);
    list.cmd(0xD4, 0);
    list.cmd(0xD5, 479 | 271 << 10);
    list.flt(0x42, 240), list.flt(0x43, -136), list.flt(0x44, -32000);
    list.flt(0x45, 2048), list.flt(0x46, 2048), list.flt(0x47, 32768);
    list.cmd(0x4C, (2048 - 240) << 4);
    list.cmd(0x4D, (2048 - 136) << 4);
    list.cmd(0x50, 1); // smooth shading

    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    list.matrix(0x3C, identity, 12);
    list.matrix(0x3E, projection_matrix().data(), 16);

    list.cmd(0x18, 1), list.cmd(0x19, 0), list.cmd(0x1A, 0), list.cmd(0x1B, 0);
    list.cmd(0x5F, 0); // light 0: directional, ambient and diffuse
    list.flt(0x63, light_direction[0]), list.flt(0x64, light_direction[1]);
    list.flt(0x65, light_direction[2]);
    list.cmd(0x8F, light_ambient), list.cmd(0x90, light_diffuse), list.cmd(0x91, 0);
    list.cmd(0x53, 0), list.cmd(0x54, 0), list.cmd(0x55, 0xFFFFFF), list.cmd(0x56, 0xFFFFFF);
    list.cmd(0x57, 0), list.cmd(0x58, 0xFF), list.cmd(0x5C, global_ambient), list.cmd(0x5D, 0xFF);
    list.cmd(0x1C, 0); // no depth clip
    list.cmd(0xE8, 0), list.cmd(0xE9, 0);
}

void emit_background(ListBuilder& list, u32 clear_vertices, u32 sprite_vertices) {
    list.cmd(0x17, 0), list.cmd(0x1E, 0), list.cmd(0x21, 0), list.cmd(0x22, 0);
    list.cmd(ge_cmd::clearmode, 1 | 1 << 8 | 1 << 9 | 1 << 10);
    list.cmd(ge_cmd::vtype, clear_vertex);
    list.vertices(clear_vertices);
    list.prim(sprites, 2);
    list.cmd(ge_cmd::clearmode, 0);

    list.cmd(0x23, 0), list.cmd(0xE7, 1); // no depth test, no depth writes
    list.texture(background_texture, 512, 9, 9, 0, false, false);
    list.cmd(0xC9, 3); // replace
    list.cmd(ge_cmd::vtype, sprite_vertex);
    list.vertices(sprite_vertices);
    list.prim(sprites, 2);
}

struct SceneData {
    u32 terrain_vertices;
    u32 terrain_indices;
    u32 terrain_rows;
    u32 indices_per_row;
    u32 cube_vertices;
    u32 cube_indices;
    std::vector<std::vector<float>> cube_worlds;
};

void emit_scene(ListBuilder& list, const SceneData& scene) {
    list.cmd(0x17, 1);
    list.cmd(0x23, 1), list.cmd(0xDE, 7), list.cmd(0xE7, 0); // depth test >=, writes on
    list.cmd(0x21, 0), list.cmd(0x22, 0);
    list.cmd(0xC9, 0); // modulate
    list.cmd(ge_cmd::vtype, mesh_vertex);

    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    list.matrix(0x3A, identity, 12);
    list.texture(terrain_texture, 128, 7, 7, 4, true, true);
    list.address(0xB0, 0xB1, terrain_clut);
    list.cmd(0xC5, 3 | 0xFF << 8);
    list.flt(0x48, 4), list.flt(0x49, 4), list.flt(0x4A, 0), list.flt(0x4B, 0);
    list.cmd(0x1D, 0);
    list.vertices(scene.terrain_vertices);
    list.indices(scene.terrain_indices);
    for (u32 row = 0; row < scene.terrain_rows; ++row) list.prim(triangles, scene.indices_per_row);

    list.texture(cube_texture, 64, 6, 6, 3, false, false);
    list.flt(0x48, 1), list.flt(0x49, 1);
    list.cmd(0x1D, 1), list.cmd(0x9B, 0);
    for (const std::vector<float>& world : scene.cube_worlds) {
        list.matrix(0x3A, world.data(), 12);
        list.vertices(scene.cube_vertices);
        list.indices(scene.cube_indices);
        list.prim(triangles, 36);
    }
    list.cmd(0x1D, 0);
}

void emit_hud(ListBuilder& list, u32 sprite_vertices, u32 sprite_count) {
    list.cmd(0x17, 0);
    list.cmd(0x23, 0), list.cmd(0xE7, 1);
    list.texture(hud_texture, 64, 6, 6, 3, false, false);
    list.cmd(0xC9, 1 << 8); // modulate with the texel's alpha
    list.cmd(0x21, 1), list.cmd(0xDF, 2 | 3 << 4);
    list.cmd(0x22, 1), list.cmd(0xDB, 6 | 0 << 8 | 0xFF << 16); // alpha > 0
    list.cmd(ge_cmd::vtype, sprite_vertex);
    list.vertices(sprite_vertices);
    list.prim(sprites, 2 * sprite_count);
    list.cmd(0x21, 0), list.cmd(0x22, 0);
}

void write_sprite(GuestWriter& out, const SpriteCorner& c) {
    out.u16s({c.u, c.v});
    out.u32s({c.colour});
    out.u16s({static_cast<u16>(c.x), static_cast<u16>(c.y), 0, 0});
}

void write_mesh_vertex(GuestWriter& out, const MeshVertex& v) {
    auto unit16 = [](float f) { return static_cast<u16>(std::lround(f * 32768.0f) & 0xFFFF); };
    auto unit8 = [](float f) { return static_cast<u8>(static_cast<i8>(std::lround(f * 127.0f))); };
    out.u16s({unit16(v.u), unit16(v.v)});
    out.u8s({unit8(v.nx), unit8(v.ny), unit8(v.nz), 0});
    out.floats({v.x, v.y, v.z});
}

void write_textures(Runtime& rt) {
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 512; ++x) {
            const u32 r = (x >> 4) & 31, g = (y >> 3) & 63, b = ((x ^ y) >> 4) & 31;
            store16(rt, background_texture + 2 * (y * 512 + x),
                    static_cast<u16>(r | g << 5 | b << 11));
        }
    for (u32 i = 0; i < 128 * 128 / 2; ++i)
        store8(rt, terrain_texture + i, static_cast<u8>((i * 7 + (i >> 6) * 3) ^ (i >> 9)));
    for (u32 i = 0; i < 16; ++i)
        store32(rt, terrain_clut + 4 * i,
                0xFF000000 | (40 + 8 * i) << 8 | (20 + 4 * i) | (10 * i) << 16);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x) {
            const bool check = ((x >> 3) ^ (y >> 3)) & 1;
            store32(rt, cube_texture + 4 * (y * 64 + x), check ? 0xFF3060C0 : 0xFFD0D0D0);
            // HUD texture: an opaque rim, a translucent body and transparent holes.
            const u32 edge = std::min(std::min(x, 63 - x), std::min(y, 63 - y));
            const u32 alpha = edge < 2 ? 0xFF : ((x * y) % 7 == 0 ? 0x00 : 0x90);
            store32(rt, hud_texture + 4 * (y * 64 + x),
                    alpha << 24 | (x * 4) << 16 | (y * 4) << 8 | 0xE0);
        }
}

u32 write_background_vertices(GuestWriter& out, u32& sprite_vertices) {
    const u32 clear_vertices = out.address();
    for (i16 corner : {0, 1}) {
        out.u32s({clear_colour});
        out.u16s({static_cast<u16>(corner * 480), static_cast<u16>(corner * 272), 0});
        out.align(4);
    }
    sprite_vertices = out.address();
    write_sprite(out, {0, 0, 0, 0, 0xFFFFFFFF});
    write_sprite(out, {480, 272, 480, 272, 0xFFFFFFFF});
    return clear_vertices;
}

float terrain_height(float x, float z) {
    return -1.0f + 0.25f * std::sin(x * 1.3f) * std::cos(z * 0.9f);
}

SceneData write_scene(GuestWriter& out) {
    SceneData scene{};
    constexpr u32 columns = 16, rows = 12;
    constexpr float x0 = -4.0f, x1 = 4.0f, z0 = -1.5f, z1 = -12.0f;
    scene.terrain_vertices = out.address();
    for (u32 j = 0; j <= rows; ++j)
        for (u32 i = 0; i <= columns; ++i) {
            const float x = x0 + (x1 - x0) * i / columns, z = z0 + (z1 - z0) * j / rows;
            const float e = 0.01f;
            float nx = terrain_height(x - e, z) - terrain_height(x + e, z);
            float nz = terrain_height(x, z - e) - terrain_height(x, z + e);
            float ny = 2 * e;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            write_mesh_vertex(out, {x, terrain_height(x, z), z, nx / length, ny / length,
                                    nz / length, 0.0625f * i, 0.0625f * j});
        }
    scene.terrain_indices = out.address();
    for (u32 j = 0; j < rows; ++j)
        for (u32 i = 0; i < columns; ++i) {
            const u16 a = static_cast<u16>(j * (columns + 1) + i), b = a + 1;
            const u16 c = static_cast<u16>(a + columns + 1), d = c + 1;
            out.u16s({a, b, c, b, d, c});
        }
    scene.terrain_rows = rows;
    scene.indices_per_row = columns * 6;
    out.align(16);

    // A unit cube, four vertices a face with the face's normal, faces counter-clockwise seen
    // from outside.
    scene.cube_vertices = out.address();
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces) {
        // Two axes spanning the face with su x t = n.
        const float sx = n[0] != 0 ? 0.0f : 1.0f, sy = n[1] != 0 || sx > 0 ? 0.0f : 1.0f;
        const float su[3] = {sx, sy, 1 - sx - sy};
        const float t[3] = {n[1] * su[2] - n[2] * su[1], n[2] * su[0] - n[0] * su[2],
                            n[0] * su[1] - n[1] * su[0]};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            const float p[3] = {0.5f * (n[0] + c[0] * su[0] + c[1] * t[0]),
                                0.5f * (n[1] + c[0] * su[1] + c[1] * t[1]),
                                0.5f * (n[2] + c[0] * su[2] + c[1] * t[2])};
            write_mesh_vertex(
                out, {p[0], p[1], p[2], n[0], n[1], n[2], 0.5f + 0.5f * c[0], 0.5f + 0.5f * c[1]});
        }
    }
    scene.cube_indices = out.address();
    for (u16 f = 0; f < 6; ++f) {
        const u16 k = static_cast<u16>(4 * f);
        out.u16s({k, static_cast<u16>(k + 1), static_cast<u16>(k + 2), k, static_cast<u16>(k + 2),
                  static_cast<u16>(k + 3)});
    }
    out.align(16);
    for (int i = 0; i < 8; ++i) {
        const float angle = 0.4f + 0.7f * i, c = std::cos(angle), s = std::sin(angle);
        const float x = -3.0f + 0.85f * i, z = -3.0f - 0.8f * i;
        scene.cube_worlds.push_back(
            {c, 0, -s, 0, 1, 0, s, 0, c, x, terrain_height(x, z) + 0.45f, z});
    }
    return scene;
}

// Four panels, ten icons and a hundred glyphs, as sprite corner pairs.
u32 write_hud(GuestWriter& out) {
    u32 count = 0;
    auto sprite = [&](i16 x, i16 y, i16 w, i16 h, u16 u, u16 v, u16 tw, u16 th, u32 colour) {
        write_sprite(out, {x, y, u, v, colour});
        write_sprite(out, {static_cast<i16>(x + w), static_cast<i16>(y + h),
                           static_cast<u16>(u + tw), static_cast<u16>(v + th), colour});
        ++count;
    };
    sprite(8, 8, 200, 40, 0, 0, 64, 64, 0xFFFFFFFF);
    sprite(272, 8, 200, 40, 0, 0, 64, 64, 0xFFFFC0C0);
    sprite(8, 200, 64, 64, 0, 0, 64, 64, 0xC0FFFFFF);
    sprite(320, 236, 150, 28, 0, 0, 64, 64, 0xFFC0FFC0);
    for (i16 i = 0; i < 10; ++i) sprite(80 + 26 * i, 210, 24, 24, 16, 16, 32, 32, 0xFFFFFFFF);
    for (i16 i = 0; i < 100; ++i) {
        const i16 x = static_cast<i16>(16 + 9 * (i % 50)), y = static_cast<i16>(56 + 14 * (i / 50));
        const u16 u = static_cast<u16>(8 * (i % 8)), v = static_cast<u16>(8 * ((i / 8) % 8));
        sprite(x, y, 8, 12, u, v, 8, 8, 0xFFFFFFFF);
    }
    return count;
}

struct Frame {
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    u32 end_address = 0;
    // Where the vertices are, for the reference renderer.
    SceneData scene;
    u32 background_sprite = 0, hud_vertices = 0, hud_sprites = 0;
};

// Writes textures, vertices and the list for one part (0 = all) into a fresh runtime.
std::unique_ptr<Frame> build_frame(int part) {
    auto frame = std::make_unique<Frame>();
    Runtime& rt = *frame->rt;
    write_textures(rt);
    GuestWriter out(rt, vertex_area);
    u32 background_sprite = 0;
    const u32 clear_vertices = write_background_vertices(out, background_sprite);
    const SceneData scene = write_scene(out);
    out.align(16);
    const u32 hud_vertices = out.address();
    const u32 hud_sprites = write_hud(out);

    frame->scene = scene;
    frame->background_sprite = background_sprite;
    frame->hud_vertices = hud_vertices;
    frame->hud_sprites = hud_sprites;

    ListBuilder list;
    emit_setup(list);
    if (part == 0 || part == 1) emit_background(list, clear_vertices, background_sprite);
    if (part == 0 || part == 2) emit_scene(list, scene);
    if (part == 0 || part == 3) emit_hud(list, hud_vertices, hud_sprites);
    list.cmd(ge_cmd::finish);
    list.cmd(ge_cmd::end);
    copy_in(rt, list_address, list.words().data(), 4 * list.words().size());
    frame->end_address = list_address + 4 * static_cast<u32>(list.words().size());
    return frame;
}

// The frame as host data for the reference renderer, read back from the guest's memory so that
// both renderers draw the same texels and vertices.
namespace reference {

using bench::ReferenceImage;
using bench::ReferenceMesh;
using bench::ReferenceScene;
using bench::ReferenceSprite;
using bench::ReferenceTexture;

ReferenceTexture image_8888(Runtime& rt, u32 address, u32 size) {
    ReferenceTexture texture;
    texture.image = {size, size, std::vector<u32>(size * size)};
    for (u32 i = 0; i < size * size; ++i) texture.image.texels[i] = load32(rt, address + 4 * i);
    return texture;
}

ReferenceTexture background_image(Runtime& rt) {
    ReferenceTexture texture;
    texture.image = {512, 512, {}};
    texture.texels_565.resize(512 * 512);
    for (u32 i = 0; i < 512 * 512; ++i)
        texture.texels_565[i] = load16(rt, background_texture + 2 * i);
    return texture;
}

// The 4-bit texture is stored swizzled (blocks of 16 bytes by 8 rows) and looked up in its
// palette; GL has neither, so it gets the texels the palette gives.
ReferenceTexture terrain_image(Runtime& rt) {
    constexpr u32 size = 128, row_bytes = size / 2, blocks_per_row = row_bytes / 16;
    ReferenceTexture texture;
    texture.bilinear = true;
    texture.image = {size, size, std::vector<u32>(size * size)};
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) {
            const u32 byte_x = x / 2;
            const u32 offset =
                ((y / 8) * blocks_per_row + byte_x / 16) * 128 + (y % 8) * 16 + byte_x % 16;
            const u8 pair = load8(rt, terrain_texture + offset);
            const u32 index = (x & 1) ? pair >> 4 : pair & 15;
            texture.image.texels[y * size + x] = load32(rt, terrain_clut + 4 * index);
        }
    return texture;
}

std::vector<ReferenceSprite> sprites(Runtime& rt, u32 address, u32 count) {
    std::vector<ReferenceSprite> out;
    for (u32 i = 0; i < count; ++i, address += 32) {
        auto corner = [&](u32 at, i16& x, i16& y, u16& u, u16& v) {
            u = load16(rt, at), v = load16(rt, at + 2);
            x = static_cast<i16>(load16(rt, at + 8)), y = static_cast<i16>(load16(rt, at + 10));
        };
        ReferenceSprite s{};
        corner(address, s.x0, s.y0, s.u0, s.v0);
        corner(address + 16, s.x1, s.y1, s.u1, s.v1);
        s.colour = load32(rt, address + 20);
        out.push_back(s);
    }
    return out;
}

ReferenceMesh mesh(Runtime& rt, u32 vertices, u32 indices, u32 index_count, u32 per_draw,
                   float uv_scale) {
    ReferenceMesh m;
    m.vertices.resize(indices - vertices);
    copy_out(rt, vertices, m.vertices.data(), m.vertices.size());
    m.indices.resize(index_count);
    for (u32 i = 0; i < index_count; ++i) m.indices[i] = load16(rt, indices + 2 * i);
    m.indices_per_draw = per_draw;
    m.uv_scale = uv_scale;
    return m;
}

void unit_colour(u32 bgr, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>((bgr >> (8 * c)) & 0xFF) / 255.0f;
}

ReferenceScene scene(const Frame& frame) {
    Runtime& rt = *frame.rt;
    const SceneData& data = frame.scene;
    ReferenceScene out;
    out.clear_colour = clear_colour;
    out.background_texture = background_image(rt);
    out.terrain_texture = terrain_image(rt);
    out.cube_texture = image_8888(rt, cube_texture, 64);
    out.hud_texture = image_8888(rt, hud_texture, 64);
    out.background = sprites(rt, frame.background_sprite, 1).front();
    out.terrain = mesh(rt, data.terrain_vertices, data.terrain_indices,
                       data.terrain_rows * data.indices_per_row, data.indices_per_row, 4);
    out.cube = mesh(rt, data.cube_vertices, data.cube_indices, 36, 36, 1);
    out.cube_worlds = data.cube_worlds;
    const std::array<float, 16> projection = projection_matrix();
    std::copy(projection.begin(), projection.end(), out.projection);
    std::copy(std::begin(light_direction), std::end(light_direction), out.lighting.direction);
    unit_colour(global_ambient, out.lighting.global_ambient);
    unit_colour(light_ambient, out.lighting.light_ambient);
    unit_colour(light_diffuse, out.lighting.light_diffuse);
    out.hud = sprites(rt, frame.hud_vertices, frame.hud_sprites);
    return out;
}

} // namespace reference

bool run_frame(Runtime& rt, std::vector<GeCallbackEvent>& events) {
    GeList list;
    list.id = ge_list_id_base;
    list.start = list.pc = list_address;
    list.state = GeListState::queued;
    events.clear();
    return execute_display_list(rt, list, events, nullptr) && list.state == GeListState::finished;
}

// Per-frame totals of the draws' statistics, gathered in one untimed run.
struct FrameTotals {
    u64 draws = 0, triangles = 0, culled = 0, tested = 0, written = 0;
};
FrameTotals& totals() {
    static FrameTotals value;
    return value;
}

bool counting_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                   u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                   u64 draw, u64 camera, u64 lighting, bool) {
    const bool ok = ge_execute_prim(rt, state, transform, vaddr, iaddr, operand, stats, error,
                                    merged, draw, camera, lighting, true);
    FrameTotals& t = totals();
    ++t.draws;
    t.triangles += stats->triangles;
    t.culled += stats->culled;
    t.tested += stats->tested;
    t.written += stats->written;
    return ok;
}

FrameTotals count_frame(Runtime& rt) {
    totals() = FrameTotals{};
    ge_prim_seam().execute_prim = counting_prim;
    std::vector<GeCallbackEvent> events;
    run_frame(rt, events);
    ge_prim_seam() = GePrimSeam{};
    return totals();
}

// The frame's parts (the whole frame, background, scene, HUD), in milliseconds of wall time: the
// pool's threads work while the caller waits.
void frame_parts(benchmark::internal::Benchmark* b) {
    b->ArgName("part")
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->Arg(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_GeFrame(benchmark::State& state) {
    reset_ge_state();
    const std::unique_ptr<Frame> frame = build_frame(static_cast<int>(state.range(0)));
    Runtime& rt = *frame->rt;
    const FrameTotals counted = count_frame(rt);
    std::vector<GeCallbackEvent> events;
    for (auto _ : state) {
        if (!run_frame(rt, events)) {
            state.SkipWithError("the frame's display list failed");
            return;
        }
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["draws"] = static_cast<double>(counted.draws);
    state.counters["triangles"] = static_cast<double>(counted.triangles);
    state.counters["culled"] = static_cast<double>(counted.culled);
    state.counters["pixels"] = static_cast<double>(counted.written);
    state.counters["tested"] = static_cast<double>(counted.tested);
    state.counters["pixels_per_second"] = benchmark::Counter(
        frames * static_cast<double>(counted.written), benchmark::Counter::kIsRate);
    state.counters["raster_threads"] = ensure_raster_pool().worker_count();
}
BENCHMARK(BM_GeFrame)->Apply(frame_parts);

// The reference renderer, made once per process: llvmpipe reads LP_NUM_THREADS when its first
// context is made.
struct ReferenceRun {
    bench::GlReferenceHandle gl;
    bench::GlReferenceError error;
};
ReferenceRun& reference_run() {
    static ReferenceRun run = [] {
        ReferenceRun made;
        reset_ge_state();
        const std::unique_ptr<Frame> frame = build_frame(0);
        made.gl = bench::gl_reference_open(reference::scene(*frame), &made.error);
        return made;
    }();
    return run;
}

void BM_LlvmpipeFrame(benchmark::State& state) {
    ReferenceRun& run = reference_run();
    if (run.gl == nullptr) {
        state.SkipWithError(run.error.message.c_str());
        return;
    }
    const auto part = static_cast<bench::ReferencePart>(state.range(0));
    // The scene and the HUD are drawn over a cleared frame, as in the whole frame: run first in
    // a process, the scene would otherwise meet a depth buffer that rejects every pixel.
    if (part == bench::ReferencePart::scene || part == bench::ReferencePart::hud)
        bench::gl_reference_draw(*run.gl, bench::ReferencePart::background);
    for (auto _ : state) bench::gl_reference_draw(*run.gl, part);
    state.SetLabel(bench::gl_reference_renderer(*run.gl));
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.counters["lp_threads"] = threads == nullptr ? -1 : std::atof(threads);
}
BENCHMARK(BM_LlvmpipeFrame)->Apply(frame_parts);

// One through-mode line from the left edge of a 480 x 272 drawing area to x = 16,000,000, as a
// broken vertex can give: its cost should be that of the 480 pixels on the screen.
void BM_FarLine(benchmark::State& state) {
    Runtime rt;
    GeState ge{};
    ge.regs[0x9D] = 512;
    ge.regs[0xD2] = pixel_8888;
    ge.regs[0xD5] = 479 | (271 << 10);
    RasterState s = make_raster_state(ge.regs);
    refresh_raster_views(rt, ge.regs, s);
    GeRenderStats stats{};
    for (auto _ : state) {
        ScreenVertex a;
        ScreenVertex b;
        a.x = 0.5f;
        a.y = b.y = 100.5f;
        b.x = 16e6f;
        raster_line(rt, ge, s, a, b, true, &stats);
    }
    state.counters["pixels"] = static_cast<double>(stats.written / state.iterations());
}
BENCHMARK(BM_FarLine)->Unit(benchmark::kMicrosecond);

// The software frame's 480 x 272 pixels, top row first.
std::vector<u32> ge_pixels(Runtime& rt) {
    std::vector<u32> pixels(480 * 272);
    for (u32 y = 0; y < 272; ++y)
        for (u32 x = 0; x < 480; ++x)
            pixels[y * 480 + x] = load32(rt, 0x04000000 + 4 * (y * 512 + x));
    return pixels;
}

bool write_ppm(const char* path, const std::vector<u32>& pixels) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    std::fprintf(out, "P6\n480 272\n255\n");
    for (u32 pixel : pixels) {
        const u8 rgb[3] = {static_cast<u8>(pixel), static_cast<u8>(pixel >> 8),
                           static_cast<u8>(pixel >> 16)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0;
}

// --dump_frame=PATH: draw the whole frame once and write it as a binary PPM, to see what is drawn.
int dump_frame(const char* path) {
    reset_ge_state();
    const std::unique_ptr<Frame> frame = build_frame(0);
    std::vector<GeCallbackEvent> events;
    if (!run_frame(*frame->rt, events)) return 1;
    if (!write_ppm(path, ge_pixels(*frame->rt))) return 1;
    // A hash of every colour (alpha included) and depth byte, to compare renderers.
    u64 hash = 0xCBF29CE484222325ull;
    const u8* edram = host_pointer_const(*frame->rt, 0x04000000, depth_offset + 512 * 272 * 2);
    for (u32 i = 0; i < depth_offset + 512 * 272 * 2; ++i)
        hash = (hash ^ edram[i]) * 0x100000001B3ull;
    std::printf("colour and depth hash %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}

// How far apart two pictures are: the mean difference of a colour channel, and the share of
// pixels with a channel more than 48 apart.
struct PictureDifference {
    double mean = 0, far_share = 0;
};

PictureDifference compare(const std::vector<u32>& a, const std::vector<u32>& b) {
    u64 sum = 0, far = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int largest = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(static_cast<int>((a[i] >> (8 * c)) & 0xFF) -
                                   static_cast<int>((b[i] >> (8 * c)) & 0xFF));
            sum += static_cast<u64>(d);
            largest = std::max(largest, d);
        }
        far += largest > 48 ? 1 : 0;
    }
    const double pixels = static_cast<double>(a.size());
    return {static_cast<double>(sum) / (3 * pixels), static_cast<double>(far) / pixels};
}

// Bounds that a scene drawn differently (a missing light, a wrong texture, culling the wrong
// faces) exceeds and the two renderers' own rules (pixel centres, filtering, rounding) do not.
constexpr double max_mean_difference = 2.0, max_far_share = 0.02;

// --reference_frame=PATH: the whole frame once through both renderers; the OpenGL one is written
// as a PPM. Exit 77 (skipped) without the reference mode or an EGL device, 1 when the pictures
// differ by more than rasterization and filtering rules can explain.
int reference_frame(const char* path) {
    reset_ge_state();
    const std::unique_ptr<Frame> frame = build_frame(0);
    std::vector<GeCallbackEvent> events;
    if (!run_frame(*frame->rt, events)) return 1;
    bench::GlReferenceError error;
    const bench::GlReferenceHandle gl = bench::gl_reference_open(reference::scene(*frame), &error);
    if (gl == nullptr) {
        std::printf("%s\n", error.message.c_str());
        return error.no_device ? 77 : 1;
    }
    bench::gl_reference_draw(*gl, bench::ReferencePart::whole);
    const std::vector<u32> pixels = bench::gl_reference_read(*gl);
    if (!write_ppm(path, pixels)) return 1;
    const PictureDifference d = compare(pixels, ge_pixels(*frame->rt));
    std::printf("%s: mean channel difference %.2f, pixels more than 48 apart %.2f %%\n",
                bench::gl_reference_renderer(*gl).c_str(), d.mean, 100 * d.far_share);
    return d.mean <= max_mean_difference && d.far_share <= max_far_share ? 0 : 1;
}

// Without MARLIX_RASTER_THREADS: this program once per pool size, with the same arguments.
int run_per_thread_count(int argc, char** argv) {
    int result = 0;
    for (const char* threads : {"1", "2", "8"}) {
        test::ChildRun run;
        run.arguments.assign(argv, argv + argc);
        run.arguments[0] = "/proc/self/exe";
        run.environment = {{"MARLIX_RASTER_THREADS", threads}};
        const test::ChildResult child = test::run_child(run);
        std::printf("=== MARLIX_RASTER_THREADS=%s\n%s", threads, child.out.c_str());
        std::fputs(child.err.c_str(), stderr);
        std::fflush(stdout);
        if (child.exit_code != 0) result = 1;
    }
    return result;
}

} // namespace
} // namespace marlix

int main(int argc, char** argv) {
    const std::string dump_flag = "--dump_frame=", reference_flag = "--reference_frame=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(dump_flag, 0) == 0)
            return marlix::dump_frame(argv[i] + dump_flag.size());
        if (argument.rfind(reference_flag, 0) == 0)
            return marlix::reference_frame(argv[i] + reference_flag.size());
    }
    const char* threads = std::getenv("MARLIX_RASTER_THREADS");
    if (threads == nullptr) return marlix::run_per_thread_count(argc, argv);
    // llvmpipe's rasterizer threads, as many as the raster pool's.
    setenv("LP_NUM_THREADS", threads, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
