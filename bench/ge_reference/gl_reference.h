// bench_ge's reference renderer: the benchmark frame drawn through OpenGL ES 3 on a surfaceless
// EGL display (Mesa's llvmpipe on a host without a GPU), to set our software GE's times beside
// those of a general software OpenGL. The scene arrives as host data made by the same generators
// that write the guest's textures, vertices and list, so both renderers draw the same thing.
//
// Without EGL and GLES development files the program is built with a stand-in whose
// `gl_reference_open` fails with "the llvmpipe reference mode is not built".
#pragma once

#include "runtime/types.h"

#include <memory>
#include <string>
#include <vector>

namespace marlix::bench {

// An image of 32-bit texels, red in the low byte (the guest's 8888 order).
struct ReferenceImage {
    u32 width = 0, height = 0;
    std::vector<u32> texels;
};

// A texture as the guest's list sets it up; a 16-bit image is kept in 565 (red low).
struct ReferenceTexture {
    ReferenceImage image;
    std::vector<u16> texels_565; // used instead of image.texels when not empty
    bool bilinear = false;
};

// One through-mode sprite: two corners in pixels and texels, one colour (red low).
struct ReferenceSprite {
    i16 x0, y0, x1, y1;
    u16 u0, v0, u1, v1;
    u32 colour;
};

// Vertices in the guest's own layout, 20 bytes each: u16 u, v (1.0 = 32768), s8 normal and a
// pad byte, float x, y, z.
struct ReferenceMesh {
    std::vector<u8> vertices;
    std::vector<u16> indices;
    u32 indices_per_draw = 0;
    float uv_scale = 1.0f;
};

struct ReferenceLighting {
    float direction[3];      // towards the light, in view space
    float global_ambient[3]; // 0 .. 1
    float light_ambient[3];
    float light_diffuse[3];
};

struct ReferenceScene {
    u32 width = 480, height = 272;
    u32 clear_colour = 0;
    ReferenceTexture background_texture, terrain_texture, cube_texture, hud_texture;
    ReferenceSprite background;
    ReferenceMesh terrain, cube;
    std::vector<std::vector<float>> cube_worlds; // 4 x 3, rows of the position's image
    float projection[16];                        // applied to row vectors
    ReferenceLighting lighting;
    std::vector<ReferenceSprite> hud;
};

// The parts of the frame, numbered as bench_ge's `part` argument.
enum class ReferencePart : int { whole = 0, background = 1, scene = 2, hud = 3 };

class GlReference;

struct GlReferenceDeleter {
    void operator()(GlReference* reference) const;
};
using GlReferenceHandle = std::unique_ptr<GlReference, GlReferenceDeleter>;

// Why there is no reference renderer: no EGL display, context or GLES 3 here (`no_device`, which
// includes a build without the reference mode), or a fault of ours in setting up the scene.
struct GlReferenceError {
    std::string message;
    bool no_device = false;
};

// Makes the context and uploads the scene; null with *error set when that fails.
GlReferenceHandle gl_reference_open(const ReferenceScene& scene, GlReferenceError* error);
// The renderer's own name (GL_RENDERER), e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
std::string gl_reference_renderer(GlReference& reference);
// Issues one part's draws and waits until they are done (glFinish).
void gl_reference_draw(GlReference& reference, ReferencePart part);
// The colour buffer, top row first, red in the low byte.
std::vector<u32> gl_reference_read(GlReference& reference);

} // namespace marlix::bench
