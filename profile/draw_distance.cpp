/*
 * Scales the game's far clip, model draw distances and entity LOD distance by factors from the
 * settings file. install_draw_distance loads the shared settings, drops the remembered bases and
 * attaches hooks only for factors above 1. It has to run first, because the hooks read those
 * settings while the game runs. The far-clip and model-table hooks both call
 * patch_model_info_draw_distance, which walks the table and computes each stored distance from a
 * remembered base. A process-wide HookState limits the reports and paces the far-clip hook's
 * repeat passes.
 */
#include "profile/draw_distance.h"

#include "profile/glowfield/settings.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace ombrel {

using marlix::u64;

namespace {

// The first three offsets are taken from the guest's gp register. distance_offset lies inside a
// record and starts three consecutive floats at 44, 48 and 52, which end exactly at record_size,
// so one range check of 56 bytes covers every field that patching touches.
constexpr u32 far_clip_offset = 0x1E74;
constexpr u32 slot_count_offset = 0x1DE8;
constexpr u32 table_offset = 0x18;
constexpr u32 record_size = 56;
constexpr u32 distance_offset = 44;

// Lives for the whole process. Installing resets only attached and missing; the call count and the
// report flags carry on until reset_draw_distance_hook_state.
struct HookState {
    u64 far_clip_calls = 0;
    bool far_clip_patched = false;
    bool table_reported = false;
    bool types_reported = false;
    bool samples_reported = false;
    int verifications = 0;
    int attached = 0;
    int missing = 0;
};

HookState& state() {
    static HookState s;
    return s;
}

float f32_at(Runtime& rt, u32 address) {
    return std::bit_cast<float>(marlix::read32(rt, address));
}

std::string text_of(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Zero, negative, non-finite and very large values come back unchanged, so they are never turned
// into a different distance. With world 1.5, 300 becomes 450 and -1 stays -1.
float scaled(float base, float world) {
    return std::isfinite(base) && base > 0.0f && base < 100000.0f ? base * world : base;
}

// The tolerance grows with the larger value but never drops below 0.0001. Near 300 it is about
// 0.03, so 300 and 300.02 match. A NaN matches nothing, not even itself.
bool same_distance(float a, float b) {
    return std::fabs(a - b) <= 0.0001f * std::max({1.0f, std::fabs(a), std::fabs(b)});
}

bool same_distances(const float a[3], const float b[3]) {
    return same_distance(a[0], b[0]) && same_distance(a[1], b[1]) && same_distance(a[2], b[2]);
}

// A range lies inside EDRAM or RAM when its masked start and end do.
bool table_in_memory(u32 table, u32 count) {
    // The mask drops the top three address bits, so mirrored addresses compare as one. The end is
    // computed in 64 bits and cannot wrap around past a high start.
    const u64 start = table & 0x1FFFFFFF;
    const u64 end = start + u64{count} * 4;
    const bool edram = start >= marlix::edram_start && end <= marlix::edram_window_end;
    const bool ram = start >= marlix::ram_start && end <= marlix::ram_end;
    return edram || ram;
}

struct ModelTable {
    u32 count = 0;
    u32 table = 0;
};

u32 record_at(Runtime& rt, const ModelTable& t, u32 slot) {
    return marlix::read32(rt, t.table + slot * 4);
}

// Works in two passes: the first counts records per type and keeps one example of each, the second
// dumps the examples of types other than 1 and 3 word by word, both raw and as a float.
void print_type_diagnostics(Runtime& rt, const ModelTable& t) {
    std::map<u32, std::pair<u32, u32>> types; // type -> (count, first record)
    for (u32 slot = 0; slot < t.count; ++slot) {
        const u32 record = record_at(rt, t, slot);
        if (record == 0 || !marlix::valid_range(rt, record, record_size)) continue;
        // try_emplace leaves an existing entry alone, so the address kept is that of the first
        // record seen with this type.
        auto [it, fresh] = types.try_emplace(marlix::read8(rt, record + 16), 0u, record);
        ++it->second.first;
    }
    std::fprintf(stderr, "[ide-type-diag] type distribution across %u slots:\n", t.count);
    for (const auto& [type, seen] : types) {
        const char* note = type == 1   ? " (kIdeTypeObject, patched)"
                           : type == 3 ? " (kIdeTypeTimedObj, patched)"
                           : type == 4 ? ""
                                       : " (NOT patched by World multiplier)";
        std::fprintf(stderr, "  type=%u count=%u%s\n", type, seen.first, note);
    }
    for (const auto& [type, seen] : types) {
        if (type == 1 || type == 3) continue;
        const u32 bytes = type == 4 ? record_size : 128;
        const u32 record = seen.second;
        if (!marlix::valid_range(rt, record, bytes)) continue;
        std::fprintf(stderr, "  [ide-struct-dump] type=%u info=%s\n", type,
                     marlix::hex32(record).c_str());
        for (u32 offset = 0; offset < bytes; offset += 4) {
            const u32 word = marlix::read32(rt, record + offset);
            const float value = std::bit_cast<float>(word);
            char number[64];
            if (std::isfinite(value))
                std::snprintf(number, sizeof number, "%f", value);
            else
                std::snprintf(number, sizeof number, "nan/inf");
            const bool distance = offset == 44 || offset == 48 || offset == 52;
            const bool plausible = std::isfinite(value) && value > 0.5f && value < 2000.0f &&
                                   !(word >= 0x08000000 && word <= 0x0BFFFFFF);
            std::fprintf(stderr, "    +0x%x raw=0x%08X as_float=%s%s%s\n", offset, word, number,
                         distance ? "  <-- draw-dist offset for type 1/3" : "",
                         plausible ? "  *** PLAUSIBLE DISTANCE ***" : "");
        }
    }
}

// Patches one record; false when it carries no draw distances.
bool patch_record(Runtime& rt, u32 record, float world) {
    const u8 type = marlix::read8(rt, record + 16);
    if (type != 1 && type != 3 && type != 4) return false;
    const u32 key = marlix::read32(rt, record + 8);
    float current[3];
    for (u32 i = 0; i < 3; ++i) current[i] = f32_at(rt, record + distance_offset + 4 * i);
    auto& bases = model_info_base();
    // Has to be asked before the next line, because operator[] inserts a missing entry and the
    // record would then look known.
    const bool known = bases.count(record) != 0;
    ModelInfoBase& base = bases[record];
    // The same address can come to hold another model. A changed key or type therefore discards
    // the old base and takes the current distances as the new one.
    if (known && base.key == key && base.type == type) {
        const float scaled_base[3] = {scaled(base.distance[0], world),
                                      scaled(base.distance[1], world),
                                      scaled(base.distance[2], world)};
        // Values equal to the scaled base are our own earlier write, and values equal to the base
        // are the game's originals put back; both keep the base. Anything else is a new setting by
        // the game. With base 100 and world 2, reading 200 or 100 stores 200, while reading 150
        // makes 150 the base and stores 300.
        if (!same_distances(current, scaled_base) && !same_distances(current, base.distance))
            std::copy(current, current + 3, base.distance);
    } else {
        base = {key, type, {current[0], current[1], current[2]}};
    }
    for (u32 i = 0; i < 3; ++i)
        marlix::store32(rt, record + distance_offset + 4 * i,
                        std::bit_cast<u32>(scaled(base.distance[i], world)));
    return true;
}

void report_first_patch(Runtime& rt, const ModelTable& t, u32 gp, u32 patched, float world) {
    std::fprintf(stderr, "[draw-distance] world model-info entries patched=%u multiplier=%s\n",
                 patched, text_of(world).c_str());
    int samples = 0;
    for (u32 slot = 0; slot < t.count && samples < 3; ++slot) {
        const u32 record = record_at(rt, t, slot);
        const auto it = model_info_base().find(record);
        // Records without a remembered base were not patched, so they do not use up one of the
        // three samples.
        if (record == 0 || it == model_info_base().end()) continue;
        ++samples;
        std::fprintf(stderr, "  [dd-amostra] info=%s d1 %s -> %s | d2 %s -> %s\n",
                     marlix::hex32(record).c_str(), text_of(it->second.distance[0]).c_str(),
                     text_of(f32_at(rt, record + 44)).c_str(),
                     text_of(it->second.distance[1]).c_str(),
                     text_of(f32_at(rt, record + 48)).c_str());
    }
    std::fprintf(stderr, "  [dd-amostra] far_clip@%u=%s\n", far_clip_offset,
                 text_of(f32_at(rt, gp + far_clip_offset)).c_str());
}

// Judges each remembered record by its first distance alone. A value that matches neither the
// scaled nor the plain base is counted in neither total.
void report_verification(Runtime& rt, int pass, float world) {
    int intact = 0, reverted = 0;
    for (const auto& [record, base] : model_info_base()) {
        if (!marlix::valid_range(rt, record + 44, 4)) continue;
        const float now = f32_at(rt, record + 44);
        if (same_distance(now, scaled(base.distance[0], world)))
            ++intact;
        else if (same_distance(now, base.distance[0]))
            ++reverted;
    }
    std::fprintf(stderr, "  [dd-verifica] passada=%d intactos=%d revertidos=%d\n", pass, intact,
                 reverted);
}

} // namespace

DrawDistanceSettings& draw_distance_settings() {
    static DrawDistanceSettings settings;
    return settings;
}

// Keyed by the guest address of the record, with the distances as they were before scaling.
std::unordered_map<u32, ModelInfoBase>& model_info_base() {
    static std::unordered_map<u32, ModelInfoBase> bases;
    return bases;
}

std::string draw_distance_clean_value(std::string_view line) {
    return glowfield_clean_value(line);
}

bool draw_distance_parse_float(std::string_view text, float& out) {
    return glowfield_parse_float(text, out);
}

DrawDistanceSettings parse_draw_distance_settings(const std::filesystem::path& path) {
    DrawDistanceSettings s;
    const bool read = read_settings_sections(
        path, [&s](std::string_view section, const std::string& key, std::string_view value) {
            if (section != "drawdistance" && section != "draw distance") return;
            if (key == "enabled")
                parse_ini_bool(value, s.enabled);
            else if (key == "world" || key == "worldmultiplier")
                draw_distance_parse_float(value, s.world);
            else if (key == "vehicles" || key == "cars" || key == "vehiclemultiplier")
                draw_distance_parse_float(value, s.vehicles);
            else if (key == "npcs" || key == "peds" || key == "npcmultiplier")
                draw_distance_parse_float(value, s.npcs);
            else if (key == "lod" || key == "lodmultiplier" || key == "loddistance")
                draw_distance_parse_float(value, s.lod);
        });
    if (!read) return s;
    // Out-of-range factors are pulled to the nearest bound: 5 becomes 3, and 0.5 becomes 1, which
    // leaves the matching hooks unattached.
    s.world = std::clamp(s.world, 1.0f, 3.0f);
    s.lod = std::clamp(s.lod, 1.0f, 3.0f);
    s.vehicles = 1.0f;
    s.npcs = 1.0f;
    return s;
}

bool attach_profile_hook(Runtime& rt, const char* label, u32 pc, RecompiledFunction function,
                         const char* name) {
    // Must be looked up before registering, since afterwards the address would hold the hook
    // itself.
    const bool present = marlix::lookup_function(rt, pc) != nullptr;
    if (present) {
        marlix::register_function(rt, pc, function, name);
        ++state().attached;
    } else {
        ++state().missing;
    }
    std::fprintf(stderr, "[draw-distance] hook %s em %s%s\n", label, marlix::hex32(pc).c_str(),
                 present ? " OK" : " MORTO (nao e ponto de entrada AOT nesta recompilacao)");
    return present;
}

void install_draw_distance(Runtime& rt, const std::filesystem::path& config_file) {
    DrawDistanceSettings& s = draw_distance_settings();
    s = parse_draw_distance_settings(config_file);
    // After this, the next patch takes whatever distances the records then hold as their bases.
    model_info_base().clear();
    if (!s.enabled) {
        std::fprintf(stderr, "[draw-distance] disabled\n");
        return;
    }
    state().attached = state().missing = 0;
    // At a factor of exactly 1 the hooks are not attached at all, so the game's translated code
    // keeps running at those addresses.
    if (s.world > 1.0f) {
        attach_profile_hook(rt, "far_clip", far_clip_hook_pc, ombrel_draw_distance_far_clip,
                            "ombrel_draw_distance_far_clip");
        attach_profile_hook(rt, "ide_init", world_ide_hook_pc, ombrel_draw_distance_world_ide,
                            "ombrel_draw_distance_world_ide");
    }
    if (s.lod > 1.0f)
        attach_profile_hook(rt, "entity_lod", entity_lod_hook_pc, ombrel_draw_distance_entity_lod,
                            "ombrel_draw_distance_entity_lod");
    std::ostringstream line;
    line << "[draw-distance] hooks vivos=" << state().attached << " mortos=" << state().missing
         << "\n[draw-distance] enabled world=" << s.world << " vehicles=" << s.vehicles
         << " npcs=" << s.npcs << " lod=" << s.lod << "\n";
    std::fputs(line.str().c_str(), stderr);
}

void reset_draw_distance_hook_state() {
    // The remembered bases and the settings are kept; only the counters and flags go back to their
    // defaults.
    state() = {};
}

bool patch_model_info_draw_distance(Runtime& rt, AllegrexContext& ctx) {
    const float world = draw_distance_settings().world;
    // Written as a negated comparison so that a NaN factor is turned away too.
    if (!(world > 1.0f)) return false;
    const u32 gp = ctx.gpr[marlix::reg_gp];
    ModelTable t{marlix::read32(rt, gp + slot_count_offset), marlix::read32(rt, gp + table_offset)};
    // The count and pointer come straight from guest memory and may not be set up yet. The count
    // limit comes first, then the placement in EDRAM or RAM, and only then is the whole pointer
    // array checked as a readable range.
    const bool accepted = t.count >= 1 && t.count <= 32768 && t.table != 0 &&
                          table_in_memory(t.table, t.count) &&
                          marlix::valid_range(rt, t.table, u64{t.count} * 4);
    HookState& h = state();
    if (!h.table_reported) {
        h.table_reported = true;
        std::fprintf(stderr, "[draw-distance] ide_init gp=%s count@%u=%u table@%u=%s  -> %s\n",
                     marlix::hex32(gp).c_str(), slot_count_offset, t.count, table_offset,
                     marlix::hex32(t.table).c_str(), accepted ? "ok" : "GUARD REJEITOU");
    }
    if (!accepted) return false;
    if (!h.types_reported && std::getenv("MARLIX_IDE_TYPE_DIAG") != nullptr) {
        h.types_reported = true;
        print_type_diagnostics(rt, t);
    }
    u32 patched = 0;
    for (u32 slot = 0; slot < t.count; ++slot) {
        const u32 record = record_at(rt, t, slot);
        if (record == 0 || !marlix::valid_range(rt, record, record_size)) continue;
        if (patch_record(rt, record, world)) ++patched;
    }
    // Returning false tells the far-clip hook that nothing was patched, so it tries again on its
    // next call.
    if (patched == 0) return false;
    if (!h.samples_reported) {
        h.samples_reported = true;
        report_first_patch(rt, t, gp, patched, world);
    }
    // Only the first three successful passes are verified, numbered 1 to 3.
    if (h.verifications < 3) report_verification(rt, ++h.verifications, world);
    return true;
}

void ombrel_draw_distance_far_clip(Runtime& rt, AllegrexContext& ctx) {
    const u32 gp = ctx.gpr[marlix::reg_gp];
    marlix::store32_checked(rt, gp + far_clip_offset,
                            std::bit_cast<u32>(draw_distance_settings().world * ctx.fpr[12]));
    HookState& h = state();
    ++h.far_clip_calls;
    // Until this hook has patched the table once, each call tries again. After that only calls
    // whose running number divides by 600 repeat the pass, to catch records the game has loaded or
    // rewritten since.
    if (!h.far_clip_patched || h.far_clip_calls % 600 == 0)
        if (patch_model_info_draw_distance(rt, ctx)) h.far_clip_patched = true;
    // Returns straight to the caller, so this store stands in for the routine at the hooked
    // address.
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

void ombrel_draw_distance_world_ide(Runtime& rt, AllegrexContext& ctx) {
    patch_model_info_draw_distance(rt, ctx);
    // From here the hook performs the routine's epilogue itself: it reloads s0 to s2 and the
    // return address from the 16-byte stack frame, then releases it. sp is a reference to the
    // guest register, so all four loads must come before it is raised.
    u32& sp = ctx.gpr[marlix::reg_sp];
    ctx.gpr[16] = marlix::read32(rt, sp);
    ctx.gpr[17] = marlix::read32(rt, sp + 4);
    ctx.gpr[18] = marlix::read32(rt, sp + 8);
    ctx.gpr[marlix::reg_ra] = marlix::read32(rt, sp + 12);
    sp += 16;
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

void ombrel_draw_distance_entity_lod(Runtime& rt, AllegrexContext& ctx) {
    const float lod = draw_distance_settings().lod;
    const u32 s0 = ctx.gpr[16];
    // The 12 bytes cover both the float written at +0x7A0 and the one read at +0x7A8. The source
    // is not overwritten, so repeated calls do not compound: 80 at +0x7A8 with lod 1.5 gives 120
    // at +0x7A0 each time.
    if (s0 != 0 && marlix::valid_range(rt, s0 + 0x7A0, 12))
        marlix::store32(rt, s0 + 0x7A0, std::bit_cast<u32>(f32_at(rt, s0 + 0x7A8) * lod));
    ctx.fpr[0] = lod;
    // Execution resumes 16 bytes past the hooked address, skipping the four instructions between.
    // This happens even when the entity pointer was null or out of range.
    ctx.gpr[marlix::reg_ra] = entity_lod_resume_pc;
    ctx.pc = entity_lod_resume_pc;
}

} // namespace ombrel
