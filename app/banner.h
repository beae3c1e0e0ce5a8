// The start-up banner: what was loaded and how the program is set up, on standard output.
#pragma once

#include "gpu/vulkan_ge.h"
#include "runtime/config/config.h"
#include "runtime/loader/elf_loader.h"
#include "runtime/process/launch_paths.h"

namespace marlix {

struct BannerFacts {
    const LaunchPaths& paths;
    const ElfImage& image;
    const RelocationStats& relocations;
    std::size_t functions;
    const VulkanGeStats& backend;
    const RuntimeConfig& config;
    bool game_profile = true; // the game profile's hooks and enhancements are installed
};

void print_banner(const BannerFacts& facts);

const char* backend_code_name(GeBackendCode code);
const char* rendering_backend_name(RenderingBackend backend);

} // namespace marlix
