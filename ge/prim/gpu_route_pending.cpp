// Bodies of the GPU route while the GPU submission code is not linked: nothing is submitted, no
// draw is squeezed, and the hardware-transform path is never chosen (so it is never entered).
// Remove this file together with the commit that defines the real ones.
#include "ge/prim/gpu_route.h"

namespace marlix {

void submit_triangles_to_gpu(const DrawStateSnapshot&, const std::vector<RasterTriangle>&) {}

void classify_hud_draw(DrawStateSnapshot&, RasterState&, std::vector<ScreenVertex>&, u32) {}

void stage_gpu_vertices(const DrawStateSnapshot&, const std::vector<ScreenVertex>&, u32) {}

void submit_sprite_to_gpu(const DrawStateSnapshot&, const ScreenVertex&, const ScreenVertex&) {}

bool hw_transform_enabled() {
    return false;
}

bool execute_hw_transform_draw(const HwTransformDraw& draw) {
    *draw.error = "GE hardware-transform path is not available";
    return false;
}

} // namespace marlix
