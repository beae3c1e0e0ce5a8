// The draw distance: lets the world show farther than the handheld did. Three native hooks at
// the game's fixed addresses scale its far clip, the draw distances of its model-information
// table (remembering the unscaled base of every record, so rewrites by the game are caught and
// scaled again) and the LOD distance of single entities. Start-up reads the "drawdistance"
// section and attaches each hook only where the address holds a translated function.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::RecompiledFunction;
using marlix::Runtime;
using marlix::u32;
using marlix::u8;

inline constexpr u32 far_clip_hook_pc = 0x08A1AD6C;
inline constexpr u32 world_ide_hook_pc = 0x08AEC918;
inline constexpr u32 entity_lod_hook_pc = 0x08A24128;
inline constexpr u32 entity_lod_resume_pc = 0x08A24138;

struct DrawDistanceSettings {
    bool enabled = false;
    float world = 1.0f;
    float vehicles = 1.0f;
    float npcs = 1.0f;
    float lod = 1.0f;
};

struct ModelInfoBase {
    u32 key = 0;
    u8 type = 0;
    float distance[3] = {};
};

DrawDistanceSettings& draw_distance_settings();
std::unordered_map<u32, ModelInfoBase>& model_info_base();

DrawDistanceSettings parse_draw_distance_settings(const std::filesystem::path& path);
std::string draw_distance_clean_value(std::string_view line);
bool draw_distance_parse_float(std::string_view text, float& out);

void install_draw_distance(Runtime& rt, const std::filesystem::path& config_file);
// Registers `function` at `pc` only when a translated function is there; prints the result.
bool attach_profile_hook(Runtime& rt, const char* label, u32 pc, RecompiledFunction function,
                         const char* name);
bool patch_model_info_draw_distance(Runtime& rt, AllegrexContext& ctx);
// The hooks' call count and one-shot reports back as at process start.
void reset_draw_distance_hook_state();

void ombrel_draw_distance_far_clip(Runtime& rt, AllegrexContext& ctx);
void ombrel_draw_distance_world_ide(Runtime& rt, AllegrexContext& ctx);
void ombrel_draw_distance_entity_lod(Runtime& rt, AllegrexContext& ctx);

} // namespace ombrel
