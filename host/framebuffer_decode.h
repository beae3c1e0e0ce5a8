// Guest framebuffers as host images: RGBA8 or RGB8 bytes, or the window's 0x00RRGGBB words, rows
// top to bottom, read from guest memory at the frame's address with its stride and pixel format.
// Narrow channels are widened by bit replication; 5-6-5 gets alpha 255 and the 1-bit alpha becomes
// 0 or 255.
//
// A zero width or height gives an empty image. A stride below the width, a format above 3 or a
// framebuffer that does not lie wholly in EDRAM or RAM raises `Error`.
#pragma once

#include "host/display_frame.h"
#include "runtime/runtime.h"

#include <vector>

namespace marlix {

std::vector<u8> decode_framebuffer_rgba32(Runtime& rt, const DisplayFrame& frame);
std::vector<u8> decode_framebuffer_rgb24(Runtime& rt, const DisplayFrame& frame);
// Fills `words` (resized to width x height) with one 0x00RRGGBB word a pixel.
void decode_framebuffer_xrgb32(Runtime& rt, const DisplayFrame& frame, std::vector<u32>& words);

} // namespace marlix
