// The benchmark frame through OpenGL ES 3 on a surfaceless EGL display. Everything the frame
// needs is uploaded once when the context is made, as a game would: the timed work is the draws
// themselves, with the same draw order and counts as the guest's list, and one glFinish.
#include "bench/ge_reference/gl_reference.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace marlix::bench {

namespace {

// Lighting is worked out per vertex and interpolated. Normalising after the world matrix takes out
// a uniform scale and the rounding of byte normals, but u_light_direction has to arrive with unit
// length, in world space and pointing towards the light. The sum is clamped here, before
// interpolation, so a vertex brighter than 1 does not spread its excess over the triangle.
constexpr const char* lit_vertex_shader = R"(#version 300 es
layout(location = 0) in vec2 a_uv;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec3 a_position;
uniform mat4 u_world;
uniform mat4 u_projection;
uniform float u_uv_scale;
uniform vec3 u_light_direction;
uniform vec3 u_ambient;
uniform vec3 u_diffuse;
out vec4 v_colour;
out vec2 v_uv;
void main() {
    gl_Position = u_projection * (u_world * vec4(a_position, 1.0));
    vec3 n = normalize(mat3(u_world) * a_normal);
    float lit = max(dot(n, u_light_direction), 0.0);
    v_colour = vec4(clamp(u_ambient + u_diffuse * lit, 0.0, 1.0), 1.0);
    v_uv = a_uv * u_uv_scale;
}
)";

// GLSL ES gives fragment shaders no default float precision, so the precision line is required for
// this to compile.
constexpr const char* lit_fragment_shader = R"(#version 300 es
precision highp float;
uniform sampler2D u_texture;
in vec4 v_colour;
in vec2 v_uv;
out vec4 o_colour;
void main() { o_colour = texture(u_texture, v_uv) * v_colour; }
)";

// Positions are pixels from the top left corner. With u_to_clip.x = 2 / 480, x = 0 lands at -1 and
// x = 480 at +1; y is negated so that y = 0 is the top edge. The colour is flat, which costs
// nothing because the four corners of a sprite carry the same value; the fragment shaders must
// declare it flat too.
constexpr const char* sprite_vertex_shader = R"(#version 300 es
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_colour;
uniform vec2 u_to_clip;
uniform vec2 u_texel;
out vec2 v_uv;
flat out vec4 v_colour;
void main() {
    gl_Position = vec4(a_position.x * u_to_clip.x - 1.0, 1.0 - a_position.y * u_to_clip.y, 0.0, 1.0);
    v_uv = a_uv * u_texel;
    v_colour = a_colour;
}
)";

// The background replaces with the texel; the HUD modulates by the sprite's colour, alpha
// included, and drops pixels whose alpha is zero (the list's alpha test, alpha > 0).
constexpr const char* background_fragment_shader = R"(#version 300 es
precision highp float;
uniform sampler2D u_texture;
in vec2 v_uv;
flat in vec4 v_colour;
out vec4 o_colour;
void main() { o_colour = vec4(texture(u_texture, v_uv).rgb, 1.0); }
)";

// The threshold is half of one 8-bit step, so a product that would round to zero is dropped. A
// texel alpha of 1 with a sprite alpha of 100 gives about 0.39 / 255 and is discarded; with a
// sprite alpha of 200 it gives about 0.78 / 255 and stays.
constexpr const char* hud_fragment_shader = R"(#version 300 es
precision highp float;
uniform sampler2D u_texture;
in vec2 v_uv;
flat in vec4 v_colour;
out vec4 o_colour;
void main() {
    vec4 c = texture(u_texture, v_uv) * v_colour;
    if (c.a < 0.5 / 255.0) discard;
    o_colour = c;
}
)";

// Uploaded byte for byte, so the field order and the 20-byte size are what the attribute pointers
// in upload_sprites describe.
struct SpriteVertex {
    float x, y, u, v;
    u32 colour;
};

// The GL names belong to the context and go away with it; copying this struct copies names, not
// buffers.
struct SpriteBatch {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei index_count = 0;
};

// index_count covers the whole mesh, while indices_per_draw is the share of one draw call. The
// terrain is split that way; the cube is drawn with its full index_count.
struct MeshBuffers {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei index_count = 0, indices_per_draw = 0;
    // Already divided by 32768, so the shader can multiply raw u16 coordinates by it.
    float uv_scale = 1;
};

// world stays -1 for a program without u_world, as with the two sprite programs.
struct Program {
    GLuint id = 0;
    GLint world = -1;
};

} // namespace

// Holds what one open reference owns. Drawing and reading do not make the context current
// themselves: they rely on open_display having done so, and therefore on running in the same
// thread with no other context made current in between.
class GlReference {
  public:
    // These two defaults tell the deleter how far opening got.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0, depth = 0;
    Program lit, background_program, hud_program;
    GLuint background_texture = 0, terrain_texture = 0, cube_texture = 0, hud_texture = 0;
    SpriteBatch background, hud;
    MeshBuffers terrain, cube;
    std::vector<std::vector<float>> cube_worlds; // as GL's 4 x 4, column-major
    u32 width = 0, height = 0;
    // Red is in the lowest byte and alpha in the highest.
    u32 clear_colour = 0;
};

namespace {

// Returns false so that a caller can report and leave in one statement. error is written without a
// check and must not be null.
bool fail(GlReferenceError* error, std::string message, bool no_device = false) {
    *error = {std::move(message), no_device};
    return false;
}

// Sets the flag that separates a host without a usable EGL from a failure in the shaders or the
// upload.
bool no_device(GlReferenceError* error, std::string message) {
    return fail(error, std::move(message), true);
}

// The environment variable has to be set before EGL loads a driver, hence first. Its last argument
// of 0 keeps a value the user has already set. Each failure here is reported as a missing device.
bool open_display(GlReference& gl, GlReferenceError* error) {
    // The reference is the software renderer, also on a host with a GPU, unless asked otherwise.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Asking without a display returns the client extensions, or null where EGL does not support
    // that query.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client == nullptr || std::strstr(client, "EGL_MESA_platform_surfaceless") == nullptr)
        return no_device(error, "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
    gl.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (gl.display == EGL_NO_DISPLAY || !eglInitialize(gl.display, nullptr, nullptr))
        return no_device(error, "no surfaceless EGL display");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return no_device(error, "EGL cannot bind OpenGL ES");
    // The surface type defaults to window, which a surfaceless platform does not offer, so pbuffer
    // is requested even though no surface is created.
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // The call also succeeds when nothing matches, so the count is checked as well.
    if (!eglChooseConfig(gl.display, config_attributes, &config, 1, &configs) || configs < 1)
        return no_device(error, "no EGL configuration for OpenGL ES 3");
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    gl.context = eglCreateContext(gl.display, config, EGL_NO_CONTEXT, context_attributes);
    if (gl.context == EGL_NO_CONTEXT) return no_device(error, "no OpenGL ES 3 context");
    // Without a surface there is no default framebuffer to draw to; make_framebuffer supplies the
    // target.
    if (!eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context))
        return no_device(error, "the context cannot be made current without a surface");
    return true;
}

// Returns 0 on failure, a name GL does not give to a shader, with the start of the compiler's log
// in error.
GLuint compile(GLenum type, const char* source, GlReferenceError* error) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    fail(error, std::string("a shader does not compile: ") + log);
    return 0;
}

// Besides linking, this sets what stays fixed for a program: its sampler unit and the location of
// u_world.
bool link(Program& program, const char* vertex, const char* fragment, GlReferenceError* error) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    // The fragment shader is skipped after a vertex failure, so error keeps the first message.
    const GLuint fs = vs == 0 ? 0 : compile(GL_FRAGMENT_SHADER, fragment, error);
    if (fs == 0) return false;
    program.id = glCreateProgram();
    glAttachShader(program.id, vs);
    glAttachShader(program.id, fs);
    glLinkProgram(program.id);
    // An attached shader is only marked for deletion here; it is freed once the program goes.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program.id, GL_LINK_STATUS, &ok);
    if (!ok) return fail(error, "a program does not link");
    // glUniform1i writes to the program in use, so this must come first. Unit 0 is the one
    // gl_reference_draw activates.
    glUseProgram(program.id);
    glUniform1i(glGetUniformLocation(program.id, "u_texture"), 0);
    program.world = glGetUniformLocation(program.id, "u_world");
    return true;
}

// Takes the 16-bit texels when there are some, otherwise the 32-bit image; the size comes from the
// image in both cases.
GLuint upload_texture(const ReferenceTexture& texture) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    const ReferenceImage& image = texture.image;
    const GLsizei w = static_cast<GLsizei>(image.width), h = static_cast<GLsizei>(image.height);
    if (!texture.texels_565.empty()) {
        // GL's 5_6_5 keeps red in the high bits, the guest's in the low ones.
        std::vector<u16> swapped(texture.texels_565.size());
        for (size_t i = 0; i < swapped.size(); ++i) {
            const u16 c = texture.texels_565[i];
            // Red and blue trade places and green stays. Full red, 0x001F, becomes 31 << 11 =
            // 0xF800, and full blue, 0xF800, becomes 0x001F.
            swapped[i] = static_cast<u16>((c & 31) << 11 | (c & 0x7E0) | c >> 11);
        }
        // Rows are tightly packed. With the default alignment of 4, GL would skip two bytes after
        // each row of an odd width.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB565, w, h, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                     swapped.data());
    } else {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.texels.data());
    }
    // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them must be set.
    const GLint filter = texture.bilinear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return id;
}

// Each sprite becomes two triangles over its rectangle.
SpriteBatch upload_sprites(const std::vector<ReferenceSprite>& sprites) {
    std::vector<SpriteVertex> vertices;
    std::vector<u16> indices;
    for (const ReferenceSprite& s : sprites) {
        // Indices are 16 bits and a sprite takes four vertices, so one batch can address 65536 / 4
        // = 16384 sprites.
        const u16 base = static_cast<u16>(vertices.size());
        const float x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
        const float u0 = s.u0, v0 = s.v0, u1 = s.u1, v1 = s.v1;
        // Corners run from the top left to the top right, bottom right and bottom left, as the
        // index pattern below expects.
        vertices.push_back({x0, y0, u0, v0, s.colour});
        vertices.push_back({x1, y0, u1, v0, s.colour});
        vertices.push_back({x1, y1, u1, v1, s.colour});
        vertices.push_back({x0, y1, u0, v1, s.colour});
        // The second sprite has base 4 and gets 4, 5, 6 and 4, 6, 7.
        for (u16 k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<u16>(base + k));
    }
    SpriteBatch batch;
    batch.index_count = static_cast<GLsizei>(indices.size());
    glGenVertexArrays(1, &batch.vao);
    // The vertex array is bound before the buffers because it records the index buffer binding and
    // the attribute layout; drawing later needs only this one bind.
    glBindVertexArray(batch.vao);
    glGenBuffers(1, &batch.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, batch.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(SpriteVertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &batch.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2),
                 indices.data(), GL_STATIC_DRAW);
    const GLsizei stride = sizeof(SpriteVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(SpriteVertex, u)));
    glEnableVertexAttribArray(2);
    // Normalised, so the four bytes reach the shader as 0 to 1, in memory order.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(SpriteVertex, colour)));
    return batch;
}

// The guest's vertex bytes as they are: u16 texture coordinates, s8 normals, float positions.
MeshBuffers upload_mesh(const ReferenceMesh& mesh) {
    MeshBuffers buffers;
    buffers.index_count = static_cast<GLsizei>(mesh.indices.size());
    buffers.indices_per_draw = static_cast<GLsizei>(mesh.indices_per_draw);
    // A raw coordinate of 32768 stands for 1.0 before scaling. With a mesh scale of 8, a raw 16384
    // becomes 16384 * 8 / 32768 = 4 repeats of the texture.
    buffers.uv_scale = mesh.uv_scale / 32768.0f;
    glGenVertexArrays(1, &buffers.vao);
    glBindVertexArray(buffers.vao);
    glGenBuffers(1, &buffers.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size()),
                 mesh.vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &buffers.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * 2),
                 mesh.indices.data(), GL_STATIC_DRAW);
    // Four bytes of texture coordinates, three of normal, one of padding and twelve of position
    // make 20.
    constexpr GLsizei stride = 20;
    glEnableVertexAttribArray(0);
    // Not normalised: GL would otherwise divide by 65535, and uv_scale expects the raw value.
    glVertexAttribPointer(0, 2, GL_UNSIGNED_SHORT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(4));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(8));
    return buffers;
}

// Expects twelve floats, four groups of three. Each group becomes one GL column with 0, 0, 0 or 1
// appended, so the last group, the translation, ends up in elements 12 to 14.
std::vector<float> gl_matrix(const std::vector<float>& rows) {
    return {rows[0], rows[1], rows[2], 0, rows[3], rows[4],  rows[5],  0,
            rows[6], rows[7], rows[8], 0, rows[9], rows[10], rows[11], 1};
}

// The framebuffer stays bound from here on, and the draws, the clear and the read-back all use it
// without binding it again. gl.width and gl.height must be set before.
bool make_framebuffer(GlReference& gl, GlReferenceError* error) {
    const GLsizei w = static_cast<GLsizei>(gl.width), h = static_cast<GLsizei>(gl.height);
    glGenRenderbuffers(1, &gl.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, gl.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glGenRenderbuffers(1, &gl.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, gl.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glGenFramebuffers(1, &gl.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gl.colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail(error, "the 480 x 272 framebuffer is not complete");
    glViewport(0, 0, w, h);
    return true;
}

// Uniform values are kept in the program, so these are set once. Only u_world and u_uv_scale
// change while drawing.
void set_lit_uniforms(const GlReference& gl, const ReferenceScene& scene) {
    const GLuint p = gl.lit.id;
    glUseProgram(p);
    glUniformMatrix4fv(glGetUniformLocation(p, "u_projection"), 1, GL_FALSE, scene.projection);
    const ReferenceLighting& light = scene.lighting;
    float direction[3];
    const float length = std::sqrt(light.direction[0] * light.direction[0] +
                                   light.direction[1] * light.direction[1] +
                                   light.direction[2] * light.direction[2]);
    // The shader's dot product needs a unit vector: (3, 0, 4) has length 5 and becomes (0.6, 0,
    // 0.8). The scene must give a direction that is not zero.
    for (int c = 0; c < 3; ++c) direction[c] = light.direction[c] / length;
    // The material is white without emission, so the light's terms are the colour.
    float ambient[3];
    // The sum may exceed 1; the shader clamps after adding the diffuse part.
    for (int c = 0; c < 3; ++c) ambient[c] = light.global_ambient[c] + light.light_ambient[c];
    glUniform3fv(glGetUniformLocation(p, "u_light_direction"), 1, direction);
    glUniform3fv(glGetUniformLocation(p, "u_ambient"), 1, ambient);
    glUniform3fv(glGetUniformLocation(p, "u_diffuse"), 1, light.light_diffuse);
}

// Sprite texture coordinates are in texels, and one size serves both axes, so the texture is taken
// to be square. In a texture 256 wide, u = 128 becomes 0.5.
void set_sprite_uniforms(const GlReference& gl, const Program& program, u32 texture_size) {
    glUseProgram(program.id);
    glUniform2f(glGetUniformLocation(program.id, "u_to_clip"), 2.0f / static_cast<float>(gl.width),
                2.0f / static_cast<float>(gl.height));
    const float texel = 1.0f / static_cast<float>(texture_size);
    glUniform2f(glGetUniformLocation(program.id, "u_texel"), texel, texel);
}

bool upload_scene(GlReference& gl, const ReferenceScene& scene, GlReferenceError* error) {
    // The size comes first because the framebuffer and the sprite uniforms are computed from it.
    gl.width = scene.width, gl.height = scene.height, gl.clear_colour = scene.clear_colour;
    if (!make_framebuffer(gl, error)) return false;
    if (!link(gl.lit, lit_vertex_shader, lit_fragment_shader, error) ||
        !link(gl.background_program, sprite_vertex_shader, background_fragment_shader, error) ||
        !link(gl.hud_program, sprite_vertex_shader, hud_fragment_shader, error))
        return false;
    // Uniforms can be set only once the programs are linked.
    set_lit_uniforms(gl, scene);
    set_sprite_uniforms(gl, gl.background_program, scene.background_texture.image.width);
    set_sprite_uniforms(gl, gl.hud_program, scene.hud_texture.image.width);
    gl.background_texture = upload_texture(scene.background_texture);
    gl.terrain_texture = upload_texture(scene.terrain_texture);
    gl.cube_texture = upload_texture(scene.cube_texture);
    gl.hud_texture = upload_texture(scene.hud_texture);
    gl.background = upload_sprites({scene.background});
    gl.hud = upload_sprites(scene.hud);
    gl.terrain = upload_mesh(scene.terrain);
    gl.cube = upload_mesh(scene.cube);
    for (const std::vector<float>& world : scene.cube_worlds)
        gl.cube_worlds.push_back(gl_matrix(world));
    // Unbinding keeps a later index buffer binding from changing the cube's vertex array, the last
    // one bound.
    glBindVertexArray(0);
    // GL holds an error until it is asked for, so one check at the end covers the calls above.
    if (glGetError() != GL_NO_ERROR) return fail(error, "the scene's upload failed");
    return true;
}

// The only part that clears. Drawing the scene part alone tests against whatever depth is already
// in the buffer.
void draw_background(GlReference& gl) {
    const u32 c = gl.clear_colour;
    // Unpacks from the low byte up: 0xFF804020 gives red 32, green 64, blue 128 and alpha 255,
    // each divided by 255.
    glClearColor(
        static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
        static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
    glClearDepthf(1.0f);
    // glClear obeys the depth mask, and draw_hud leaves it off, so without this line the next
    // frame would keep the old depth.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With test and writes off, the background covers the target and leaves the cleared depth for
    // the scene.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glUseProgram(gl.background_program.id);
    glBindTexture(GL_TEXTURE_2D, gl.background_texture);
    glBindVertexArray(gl.background.vao);
    glDrawElements(GL_TRIANGLES, gl.background.index_count, GL_UNSIGNED_SHORT, nullptr);
}

// The guest draws its depth as 65535 at the near plane and tests >=; GL's usual order (near is
// 0, test <=) is the same test.
void draw_scene(GlReference& gl) {
    // Each part sets the state it depends on, since it may run alone or after a different part.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glUseProgram(gl.lit.id);
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The terrain's vertices are already in world space.
    glUniformMatrix4fv(gl.lit.world, 1, GL_FALSE, identity);
    glUniform1f(glGetUniformLocation(gl.lit.id, "u_uv_scale"), gl.terrain.uv_scale);
    glBindTexture(GL_TEXTURE_2D, gl.terrain_texture);
    glBindVertexArray(gl.terrain.vao);
    // Each step issues a full indices_per_draw, so it must be above zero and divide index_count
    // exactly. The pointer is a byte offset into the bound index buffer: with 600 indices per
    // draw, the second call starts at byte 1200.
    for (GLsizei first = 0; first < gl.terrain.index_count; first += gl.terrain.indices_per_draw)
        glDrawElements(GL_TRIANGLES, gl.terrain.indices_per_draw, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(static_cast<uintptr_t>(first) * 2));

    // Only the cubes are culled; the terrain above is drawn from both sides.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    // Terrain and cubes share one program, so the scale has to be replaced before the cubes and
    // set again for the next frame's terrain.
    glUniform1f(glGetUniformLocation(gl.lit.id, "u_uv_scale"), gl.cube.uv_scale);
    glBindTexture(GL_TEXTURE_2D, gl.cube_texture);
    glBindVertexArray(gl.cube.vao);
    for (const std::vector<float>& world : gl.cube_worlds) {
        // gl_matrix has already laid the values out by column, so no transpose is asked for.
        glUniformMatrix4fv(gl.lit.world, 1, GL_FALSE, world.data());
        glDrawElements(GL_TRIANGLES, gl.cube.index_count, GL_UNSIGNED_SHORT, nullptr);
    }
}

// Runs last because blending reads what is already in the target. Sprites blend in list order,
// later ones over earlier ones.
void draw_hud(GlReference& gl) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // A source alpha of 0.25 gives a quarter of the sprite and three quarters of what lies
    // beneath.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(gl.hud_program.id);
    glBindTexture(GL_TEXTURE_2D, gl.hud_texture);
    glBindVertexArray(gl.hud.vao);
    glDrawElements(GL_TRIANGLES, gl.hud.index_count, GL_UNSIGNED_SHORT, nullptr);
}

} // namespace

// Also handles a reference that opened only partly. The buffers, textures and programs are not
// deleted one by one; they go with the context.
void GlReferenceDeleter::operator()(GlReference* gl) const {
    if (gl->context != EGL_NO_CONTEXT) {
        // A context that is still current would only be marked for destruction, so it is released
        // first.
        eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gl->display, gl->context);
    }
    if (gl->display != EGL_NO_DISPLAY) eglTerminate(gl->display);
    delete gl;
}

// The handle owns the object before the first step that can fail, so an early return also tears
// down what was opened. On failure the result is null and error says why.
GlReferenceHandle gl_reference_open(const ReferenceScene& scene, GlReferenceError* error) {
    GlReferenceHandle gl(new GlReference);
    if (!open_display(*gl, error) || !upload_scene(*gl, scene, error)) return nullptr;
    return gl;
}

// Asks the current context, so it is valid only after a successful open; an absent name gives an
// empty string.
std::string gl_reference_renderer(GlReference&) {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name == nullptr ? std::string() : reinterpret_cast<const char*>(name);
}

// The parts run back to front, background, scene, then HUD. glFinish waits until the drawing is
// done, so a timer around this call measures the rendering and not just the queueing of commands.
void gl_reference_draw(GlReference& gl, ReferencePart part) {
    glActiveTexture(GL_TEXTURE0);
    if (part == ReferencePart::whole || part == ReferencePart::background) draw_background(gl);
    if (part == ReferencePart::whole || part == ReferencePart::scene) draw_scene(gl);
    if (part == ReferencePart::whole || part == ReferencePart::hud) draw_hud(gl);
    glFinish();
}

// GL returns the bottom row first, so the rows are reversed into a second buffer; at a height of
// 272, output row 0 comes from row 271. Bytes within a pixel are in the order red, green, blue,
// alpha.
std::vector<u32> gl_reference_read(GlReference& gl) {
    std::vector<u32> bottom_up(size_t{gl.width} * gl.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(gl.width), static_cast<GLsizei>(gl.height), GL_RGBA,
                 GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<u32> top_down(bottom_up.size());
    for (u32 y = 0; y < gl.height; ++y)
        std::memcpy(&top_down[size_t{y} * gl.width],
                    &bottom_up[size_t{gl.height - 1 - y} * gl.width], gl.width * sizeof(u32));
    return top_down;
}

} // namespace marlix::bench
