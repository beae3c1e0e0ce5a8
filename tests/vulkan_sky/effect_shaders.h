// The effect programs as built into the back end. The generated arrays use uint32_t without
// including its header, so it comes first.
#pragma once

// clang-format off
#include <cstdint>
#include "gpu/vulkan/shaders/bloom_frag.h"
#include "gpu/vulkan/shaders/clouds_frag.h"
#include "gpu/vulkan/shaders/fxaa_frag.h"
#include "gpu/vulkan/shaders/grade_frag.h"
#include "gpu/vulkan/shaders/smaa_blend_frag.h"
#include "gpu/vulkan/shaders/smaa_edges_frag.h"
// clang-format on
