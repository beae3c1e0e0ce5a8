// Whether the GPU back end presents into the game window through its own swapchain (active,
// attached to the window, swapchain created). While it does, the swapchain owns the window's
// surface: the window paints nothing and presentation hands frames to the back end. The back
// end sets the query when it attaches a swapchain; until then there is none.
#pragma once

namespace marlix {

using SwapchainQuery = bool (*)();

void set_gpu_swapchain_query(SwapchainQuery query);
bool gpu_swapchain_up();

} // namespace marlix
