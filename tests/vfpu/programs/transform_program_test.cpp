#include "runtime/vfpu.h"
#include "tests/vfpu/programs/vfpu_program.h"

#include <random>

namespace marlix::vfpu_transform {
void register_generated_code(Runtime& runtime);
}

namespace marlix::test {
namespace {

constexpr u32 vertex_count = 64;
constexpr u32 matrix_at = guest_input;
constexpr u32 vertices_at = guest_input + 0x100;

// The same transforms with the runtime's dot product: lane j of each result is the dot product
// of row j of the matrix with the vertex (w = 1 for the homogeneous one), and the homogeneous
// result's last lane runs under the program's D word. The result registers live on from vertex
// to vertex, so a masked lane keeps what an earlier vertex left there.
std::vector<u32> reference(const std::vector<u32>& matrix, const std::vector<u32>& vertices,
                           u32 d_word) {
    AllegrexContext ref{};
    vfpu_reset_prefixes(ref);
    for (u32 i = 0; i < 16; ++i) ref.vfpr[i] = bits_float(matrix[i]);
    std::vector<u32> out;
    for (u32 v = 0; v < vertex_count; ++v) {
        for (u32 i = 0; i < 4; ++i) ref.vfpr[16 + i] = bits_float(vertices[4 * v + i]);
        for (u32 i = 0; i < 3; ++i) ref.vfpr[48 + i] = ref.vfpr[16 + i];
        ref.vfpr[51] = 1.0f;
        for (u32 j = 0; j < 4; ++j) vfpu_dot(ref, 0x08 | (j << 5), 0x20 | j, 0x04, 4);
        for (u32 j = 0; j < 4; ++j) {
            if (j == 3) ref.vfpu_ctrl[vfpu_ctrl_d] = d_word;
            vfpu_dot(ref, 0x09 | (j << 5), 0x20 | j, 0x0C, 4);
        }
        for (u32 i = 0; i < 8; ++i) out.push_back(float_bits(ref.vfpr[32 + i]));
    }
    return out;
}

std::vector<u32> random_floats(std::mt19937& rng, size_t count, float low, float high) {
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<u32> out;
    for (size_t i = 0; i < count; ++i) out.push_back(float_bits(dist(rng)));
    return out;
}

TEST(VfpuTransformProgram, MatchesTheSharedRoutinesWordForWord) {
    std::mt19937 rng(2024);
    const std::vector<u32> matrix = random_floats(rng, 16, -2.0f, 2.0f);
    const std::vector<u32> vertices = random_floats(rng, 4 * vertex_count, -100.0f, 100.0f);
    // 0: plain; 3: the homogeneous result's last lane saturates to [-1, 1]; 0x103: it is masked.
    for (u32 d_word : {0x000u, 0x003u, 0x103u}) {
        VfpuProgram program(GUEST_vfpu_transform_ELF, vfpu_transform::register_generated_code);
        program.write_words(matrix_at, matrix);
        program.write_words(vertices_at, vertices);
        program.context().gpr[8] = d_word;
        program.call({matrix_at, vertices_at, guest_output, vertex_count});
        EXPECT_EQ(program.words(guest_output, 8 * vertex_count),
                  reference(matrix, vertices, d_word))
            << "D " << d_word;
        EXPECT_EQ(program.context().vfpu_ctrl[vfpu_ctrl_d], 0u);
    }
}

} // namespace
} // namespace marlix::test
