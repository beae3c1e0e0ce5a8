// The picture: a lit, textured, depth-tested cube that turns with the vblank count, and a HUD
// of alpha-blended sprites laid out by the HUD table, drawn into a 480x272 frame.
#include "sample_game.h"

enum { screen_w = 480, screen_h = 272, buffer_w = 512 };
// Six faces of 36 cells with 6 vertices each: 1296, which fits the 16-bit count of a primitive
// command.
enum { face_steps = 6, cube_vertices = 6 * face_steps * face_steps * 6 };

// Vertex layouts the display list declares with VTYPE.
struct MeshVertex {
    // The field order is the one the GE reads: texture coordinates, normal, position. Eight floats
    // make a 32-byte vertex.
    float u, v;
    float nx, ny, nz;
    float x, y, z;
};
// Colour sits between texture coordinates and position, as the GE expects; a vertex takes 24
// bytes.
struct SpriteVertex {
    float u, v;
    u32 colour;
    float x, y, z;
};

// Each format has its own bit field, so layouts are built by OR. The through flag bypasses
// transform and lighting: positions are screen pixels and texture coordinates are texels.
enum {
    vt_uv_float = 3,
    vt_colour_8888 = 7 << 2,
    vt_normal_float = 3 << 5,
    vt_position_float = 3 << 7,
    vt_through = 1 << 23,
};

// A command fills the top byte of a list word and leaves 24 bits for its operand.
enum Command {
    cmd_vaddr = 0x01,
    cmd_prim = 0x04,
    cmd_finish = 0x0F,
    cmd_end = 0x0C,
    cmd_base = 0x10,
    cmd_vtype = 0x12,
    cmd_region1 = 0x15,
    cmd_region2 = 0x16,
    cmd_lighting = 0x17,
    cmd_light0 = 0x18,
    cmd_cull = 0x1D,
    cmd_texture = 0x1E,
    cmd_blend = 0x21,
    cmd_depth_test = 0x23,
    cmd_world_number = 0x3A,
    cmd_world_data = 0x3B,
    cmd_view_number = 0x3C,
    cmd_view_data = 0x3D,
    cmd_projection_number = 0x3E,
    cmd_projection_data = 0x3F,
    cmd_viewport_x = 0x42, // then y, z scale and x, y, z centre
    cmd_tex_scale_u = 0x48,
    cmd_tex_scale_v = 0x49,
    cmd_tex_offset_u = 0x4A,
    cmd_tex_offset_v = 0x4B,
    cmd_offset_x = 0x4C,
    cmd_offset_y = 0x4D,
    cmd_shade = 0x50,
    cmd_material_update = 0x53,
    cmd_material_emissive = 0x54,
    cmd_material_ambient = 0x55,
    cmd_material_diffuse = 0x56,
    cmd_material_specular = 0x57,
    cmd_material_alpha = 0x58,
    cmd_ambient_colour = 0x5C,
    cmd_ambient_alpha = 0x5D,
    cmd_light_type0 = 0x5F,
    cmd_light_position0 = 0x63, // x, y, z
    cmd_light_ambient0 = 0x8F,
    cmd_light_diffuse0 = 0x90,
    cmd_light_specular0 = 0x91,
    cmd_fb_pointer = 0x9C,
    cmd_fb_width = 0x9D,
    cmd_depth_pointer = 0x9E,
    cmd_depth_width = 0x9F,
    cmd_tex_address0 = 0xA0,
    cmd_tex_width0 = 0xA8,
    cmd_tex_size0 = 0xB8,
    cmd_tex_map_mode = 0xC0,
    cmd_tex_mode = 0xC2,
    cmd_tex_format = 0xC3,
    cmd_tex_filter = 0xC6,
    cmd_tex_wrap = 0xC7,
    cmd_tex_function = 0xC9,
    cmd_tex_flush = 0xCB,
    cmd_pixel_format = 0xD2,
    cmd_clear = 0xD3,
    cmd_scissor1 = 0xD4,
    cmd_scissor2 = 0xD5,
    cmd_min_z = 0xD6,
    cmd_max_z = 0xD7,
    cmd_depth_func = 0xDE,
    cmd_blend_mode = 0xDF,
    cmd_depth_write_off = 0xE7,
};

enum { prim_triangles = 3, prim_sprites = 6 };
enum { depth_gequal = 7 };
enum { blend_src_alpha = 2, blend_one_minus_src_alpha = 3 };

u32 depth_buffer;
static struct MeshVertex* mesh;
static int mesh_block = -1;
static const struct GameData* game;
// Two vertices per sprite, with one extra pair for the clear. The list refers to this array by
// address and the next frame overwrites it, so the GE must be done with one list before another is
// built.
static struct SpriteVertex sprites[2 * (hud_max_items + 1)] __attribute__((aligned(16)));

// The GE takes floats without their low 8 mantissa bits: 1.0f is 0x3F800000 and becomes 0x3F8000.
static u32 float_operand(float f) {
    union {
        float f;
        u32 u;
    } bits = {f};
    return bits.u >> 8;
}

// Appends one cube face, advancing the caller's pointer. n is both the normal and the face centre,
// while s and t span the face.
static void face(struct MeshVertex** out, const float n[3], const float s[3], const float t[3]) {
    const float step = 2.0f / face_steps;
    for (int j = 0; j < face_steps; ++j) {
        for (int i = 0; i < face_steps; ++i) {
            // Two triangles per cell, corners in the order a b c, c b d.
            static const int corner[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
            for (int k = 0; k < 6; ++k) {
                // Maps grid corners to -1..1. With a step of 1/3, corner 0 gives -1 and corner 6
                // gives 1, which become texture coordinates 0 and 1.
                const float a = (float)(i + corner[k][0]) * step - 1.0f;
                const float b = (float)(j + corner[k][1]) * step - 1.0f;
                struct MeshVertex* v = (*out)++;
                v->u = (a + 1.0f) * 0.5f;
                v->v = (b + 1.0f) * 0.5f;
                v->nx = n[0], v->ny = n[1], v->nz = n[2];
                v->x = n[0] + s[0] * a + t[0] * b;
                v->y = n[1] + s[1] * a + t[1] * b;
                v->z = n[2] + s[2] * a + t[2] * b;
            }
        }
    }
}

void build_scene(const struct GameData* data) {
    // The pointer is kept, so the data must outlive every frame built from it.
    game = data;
    // The offset equals two 512x272 buffers of four bytes a pixel, 0x88000 each.
    depth_buffer = (u32)sceGeEdramGetAddr() + 0x110000;
    mesh_block = sceKernelAllocPartitionMemory(2, "mesh", 0,
                                               cube_vertices * sizeof(struct MeshVertex) + 16, 0);
    // mesh stays null on failure, so draw_object skips the cube while the background and HUD are
    // still drawn.
    if (mesh_block < 0) return;
    mesh = (struct MeshVertex*)(((u32)sceKernelGetBlockHeadAddr(mesh_block) + 15) & ~15u);
    // Normal, s and t of each face. In every row s x t points against the normal, so the six faces
    // share one winding.
    static const float axes[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
    };
    struct MeshVertex* out = mesh;
    for (int f = 0; f < 6; ++f) face(&out, axes[f][0], axes[f][1], axes[f][2]);
}

// The GE must have finished reading the mesh. Nulling the pointer makes later frames leave the
// cube out.
void release_scene(void) {
    if (mesh_block >= 0) sceKernelFreePartitionMemory(mesh_block);
    mesh_block = -1;
    mesh = 0;
}

/* Display-list writing */

static u32* cursor;

// Operands are cut to 24 bits, which emit_address relies on. The end of the list is not known
// here, so the buffer given to build_frame must have room for the whole frame.
static void emit(u32 command, u32 operand) {
    *cursor++ = command << 24 | (operand & 0xFFFFFF);
}

static void emit_float(u32 command, float value) {
    emit(command, float_operand(value));
}

static void emit_matrix(u32 number, u32 data, const float* m, int count) {
    // Sets the matrix write index to 0; the GE advances it with each data word that follows.
    emit(number, 0);
    for (int i = 0; i < count; ++i) emit_float(data, m[i]);
}

static void emit_address(u32 command, const void* p) {
    // The base supplies the address bits above 24 and must come before the command that uses it.
    // 0x08901230 is sent as base 0x080000 and then 0x901230.
    emit(cmd_base, ((u32)p >> 8) & 0xFF0000);
    emit(command, (u32)p);
}

static void set_targets(u32 framebuffer) {
    emit(cmd_fb_pointer, framebuffer);
    // The width word also carries the high address byte: a buffer at 0x04000000 gives 0x040200.
    emit(cmd_fb_width, ((framebuffer >> 8) & 0xFF0000) | buffer_w);
    emit(cmd_pixel_format, 3);
    emit(cmd_depth_pointer, depth_buffer);
    emit(cmd_depth_width, ((depth_buffer >> 8) & 0xFF0000) | buffer_w);
    emit(cmd_region1, 0);
    // Bounds are inclusive, so the last pixel is 479, 271.
    emit(cmd_region2, (screen_w - 1) | (screen_h - 1) << 10);
    emit(cmd_scissor1, 0);
    emit(cmd_scissor2, (screen_w - 1) | (screen_h - 1) << 10);
    // Offsets are in sixteenths of a pixel. The viewport centre 2048 less 1808 puts the origin at
    // screen x 240.
    emit(cmd_offset_x, (2048 - screen_w / 2) << 4);
    emit(cmd_offset_y, (2048 - screen_h / 2) << 4);
    // The y scale is negative because screen y runs down. The negative z scale puts the near plane
    // at 64768 and the far plane at 768, so nearer pixels have greater depth.
    static const float viewport[6] = {screen_w / 2, -screen_h / 2, -32000.0f, 2048, 2048, 32768};
    for (int i = 0; i < 6; ++i) emit_float(cmd_viewport_x + i, viewport[i]);
    emit(cmd_min_z, 0);
    emit(cmd_max_z, 65535);
    emit(cmd_shade, 1);
    emit(cmd_cull, 0);
}

static struct SpriteVertex* sprite_at;

// A sprite is given by two opposite corners. Each call takes a fresh pair of vertices, since the
// GE reads them by address when it runs the list, not while it is written.
static void sprite(float x, float y, float w, float h, u32 colour, float u1, float v1) {
    struct SpriteVertex* s = sprite_at;
    sprite_at += 2;
    s[0].u = 0, s[0].v = 0, s[0].colour = colour, s[0].x = x, s[0].y = y, s[0].z = 0;
    s[1].u = u1, s[1].v = v1, s[1].colour = colour, s[1].x = x + w, s[1].y = y + h, s[1].z = 0;
    emit_address(cmd_vaddr, s);
    emit(cmd_prim, prim_sprites << 16 | 2);
}

static void clear(void) {
    // Clear mode with colour, alpha and depth writes on. The sprite's z of 0 becomes the cleared
    // depth, the farthest value under the greater-or-equal test.
    emit(cmd_clear, 0x701);
    emit(cmd_texture, 0);
    emit(cmd_blend, 0);
    emit(cmd_depth_test, 0);
    emit(cmd_vtype, vt_through | vt_uv_float | vt_colour_8888 | vt_position_float);
    sprite(0, 0, screen_w, screen_h, 0xFF402018, 0, 0);
    // Clear mode has to end here, or the cube and HUD would be drawn as clears.
    emit(cmd_clear, 0);
}

static void bind_texture(void) {
    const u32 at = (u32)game->texture;
    emit(cmd_tex_mode, 0);
    emit(cmd_tex_format, 3);
    emit(cmd_tex_address0, at & 0xFFFFF0);
    emit(cmd_tex_width0, ((at >> 8) & 0xFF0000) | texture_side);
    // Sizes are powers of two: 6 means 64 texels a side, which has to agree with texture_side.
    emit(cmd_tex_size0, 6 | 6 << 8);
    emit(cmd_tex_map_mode, 0);
    emit(cmd_tex_filter, 0);
    emit(cmd_tex_wrap, 0);
    emit(cmd_tex_function, 0x100); // modulate, alpha from the texture
    emit_float(cmd_tex_scale_u, 1.0f);
    emit_float(cmd_tex_scale_v, 1.0f);
    emit_float(cmd_tex_offset_u, 0.0f);
    emit_float(cmd_tex_offset_v, 0.0f);
    // Makes the GE drop cached texels after the texture registers change.
    emit(cmd_tex_flush, 0);
}

static void set_light(void) {
    emit(cmd_lighting, 1);
    emit(cmd_light0, 1);
    emit(cmd_light_type0, 0); // directional, ambient and diffuse
    // For a directional light these three values are a direction, not a place.
    emit_float(cmd_light_position0, 0.4f);
    emit_float(cmd_light_position0 + 1, 0.6f);
    emit_float(cmd_light_position0 + 2, 1.0f);
    emit(cmd_light_ambient0, 0x202020);
    emit(cmd_light_diffuse0, 0xFFFFFF);
    emit(cmd_light_specular0, 0);
    emit(cmd_ambient_colour, 0x302828);
    emit(cmd_ambient_alpha, 0xFF);
    // Mesh vertices carry no colour, so the material registers below supply it.
    emit(cmd_material_update, 0);
    emit(cmd_material_emissive, 0);
    emit(cmd_material_ambient, 0xFFFFFF);
    emit(cmd_material_diffuse, 0xFFFFFF);
    emit(cmd_material_specular, 0);
    emit(cmd_material_alpha, 0xFF);
}

static void draw_object(const struct FramePacket* packet) {
    if (mesh == 0) return;
    // f is the cotangent of 30 degrees, giving a 60 degree vertical field of view.
    const float f = 1.7320508f, aspect = (float)screen_w / screen_h, near = 1.0f, far = 50.0f;
    // Column by column, as the GE takes its 4x4 projection.
    float projection[16] = {0};
    projection[0] = f / aspect;
    projection[5] = f;
    projection[10] = (far + near) / (near - far);
    projection[11] = -1;
    projection[14] = 2 * far * near / (near - far);
    // Three identity columns and then the offset, which moves the world 5 units away from the eye,
    // between the near and far planes.
    const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -5.0f};
    const float c = cosine(packet->angle), s = sine(packet->angle);
    const float cb = cosine(packet->angle * 0.7f), sb = sine(packet->angle * 0.7f);
    // Rotation about y after a slower one about x: three columns, then the offset.
    const float world[12] = {
        c, 0, -s, s * sb, cb, c * sb, s * cb, -sb, c * cb, packet->offset_x, packet->offset_y, 0};
    emit_matrix(cmd_projection_number, cmd_projection_data, projection, 16);
    emit_matrix(cmd_view_number, cmd_view_data, view, 12);
    emit_matrix(cmd_world_number, cmd_world_data, world, 12);

    emit(cmd_depth_test, 1);
    // Greater-or-equal fits the reversed depth range set in set_targets; with less-or-equal the
    // cube would fail against the cleared 0.
    emit(cmd_depth_func, depth_gequal);
    emit(cmd_depth_write_off, 0);
    set_light();
    // Without a texture, the texturing switched off in clear stays off and the cube shows its lit
    // material colour.
    if (game->texture) {
        emit(cmd_texture, 1);
        bind_texture();
    }
    emit(cmd_vtype, vt_uv_float | vt_normal_float | vt_position_float);
    emit_address(cmd_vaddr, mesh);
    emit(cmd_prim, prim_triangles << 16 | cube_vertices);
    // Lighting and depth testing go off again so that the HUD, drawn at z 0, is not hidden by the
    // cube.
    emit(cmd_lighting, 0);
    emit(cmd_depth_test, 0);
}

static u32 status_colour(void) {
    static const u32 colours[3] = {0xFFFF8000, 0xFF20E020, 0xFF2020FF};
    // The status is used directly as an index, so it must stay within 0 to 2.
    return colours[game->status];
}

static void draw_hud(const struct FramePacket* packet) {
    emit(cmd_blend, 1);
    // Source alpha weights the sprite and its complement weights the picture beneath it.
    emit(cmd_blend_mode, blend_src_alpha | blend_one_minus_src_alpha << 4);
    emit(cmd_vtype, vt_through | vt_uv_float | vt_colour_8888 | vt_position_float);
    const struct HudTable* hud = &game->hud;
    for (u32 i = 0; i < hud->count; ++i) {
        const struct HudItem* item = &hud->items[i];
        float x = item->x, w = item->w;
        u32 colour = item->colour;
        // An icon without a loaded texture falls back to a plain coloured rectangle.
        const int textured = item->kind == hud_icon && game->texture;
        emit(cmd_texture, textured);
        switch (item->kind) {
        // The bar fills over 120 ticks and starts again: at tick 30 an item 80 wide is drawn 20
        // wide.
        case hud_ticks: w = (float)(packet->ticks % 120) * item->w / 120.0f; break;
        case hud_position:
            // Offsets from -1.2 to 1.2 slide a square marker of side h across the item. At offset
            // 0, with w 100 and h 10, it is shifted by 45.
            x += (packet->offset_x / 1.2f + 1.0f) * 0.5f * (item->w - item->h);
            w = item->h;
            break;
        case hud_status: colour = status_colour(); break;
        default: break;
        }
        // Skips empty sprites, such as the tick bar when ticks is a multiple of 120.
        if (w > 0)
            sprite(x, item->y, w, item->h, colour, textured ? texture_side : 0,
                   textured ? texture_side : 0);
    }
    emit(cmd_texture, 0);
    emit(cmd_blend, 0);
}

u32* build_frame(u32* list, const struct FramePacket* packet, u32 framebuffer) {
    cursor = list;
    // Rewinds the sprite array; without this each frame would go on writing past the previous
    // one's vertices.
    sprite_at = sprites;
    // Targets come first because the clear draws into them, and the HUD comes last because it
    // blends over the finished cube.
    set_targets(framebuffer);
    clear();
    draw_object(packet);
    draw_hud(packet);
    emit(cmd_finish, 0);
    emit(cmd_end, 0);
    // Points one past the last word, so the list's length is this minus list.
    return cursor;
}
