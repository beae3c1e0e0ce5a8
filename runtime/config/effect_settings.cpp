/*
 * Reads the effects settings file and stores its values in the effect groups of the configuration.
 * Each line's section name is looked up in a table of sections, whose handler applies that
 * section's key rules through apply_rules. Lines in unknown sections, or before the first header,
 * are ignored. Warnings built here for single lines start with the file's name, which tells them
 * apart from those of the main file.
 */
#include "runtime/config/effect_settings.h"

#include "runtime/config/config_rules.h"

namespace marlix {

using namespace config_rules;

namespace {

// Constructed at program start and copied into the rule tables when they are first built, so the
// parsers must not be called from another file's static initialisers.
const std::string file_prefix = "ZodaviRoreduz.ini: ";

std::string invalid_text(std::string_view name) {
    return file_prefix + "invalid " + std::string(name);
}

// A clouds value outside its range is reported by the setting's display name.
template <class T>
Apply<VolumetricCloudsConfig> cloud(float VolumetricCloudsConfig::*field, T min, T max,
                                    std::string_view name) {
    // Both bounds must have the same type for T to be deduced: 0 and 1 work, as do 0.0f and 0.95f,
    // but 0 with 0.95f does not compile. The cast lets the table use plain whole numbers.
    return real(field, static_cast<float>(min), static_cast<float>(max), invalid_text(name));
}

const SectionRules<VolumetricCloudsConfig>& clouds_rules() {
    using G = VolumetricCloudsConfig;
    // The whole-number rows spell out their range in the warning, while the cloud rows say only
    // "invalid" and the name, so Opacity=2 gives "invalid Opacity" after the file prefix.
    static const SectionRules<G> rules{
        file_prefix + "unknown [VolumetricClouds] key '",
        {
            {{"enabled"}, flag(&G::enabled, file_prefix + "Enabled expects true/false")},
            {{"downscalediv"},
             whole(&G::downscale_div, 1, 8, file_prefix + "DownscaleDiv must be between 1 and 8")},
            {{"layers"}, whole(&G::layers, 1, 3, file_prefix + "Layers must be between 1 and 3")},
            {{"shadowsteps"},
             whole(&G::shadow_steps, 2, 8, file_prefix + "ShadowSteps must be between 2 and 8")},
            {{"coveragelow"}, cloud(&G::coverage_low, 0, 1, "CoverageLow")},
            {{"coveragemid"}, cloud(&G::coverage_mid, 0, 1, "CoverageMid")},
            {{"coveragehigh"}, cloud(&G::coverage_high, 0, 1, "CoverageHigh")},
            {{"opacity"}, cloud(&G::opacity, 0, 1, "Opacity")},
            {{"speed"}, cloud(&G::speed, 0, 1000, "Speed")},
            {{"brightness"}, cloud(&G::brightness, 0, 8, "Brightness")},
            {{"randomseed"}, cloud(&G::random_seed, 0.0f, 6.2831855f, "RandomSeed")},
            {{"sundirectionx"}, cloud(&G::sun_direction_x, -1, 1, "SunDirectionX")},
            {{"sundirectiony"}, cloud(&G::sun_direction_y, -1, 1, "SunDirectionY")},
            {{"sundirectionz"}, cloud(&G::sun_direction_z, -1, 1, "SunDirectionZ")},
            {{"suncolorr"}, cloud(&G::sun_color_r, 0, 4, "SunColorR")},
            {{"suncolorg"}, cloud(&G::sun_color_g, 0, 4, "SunColorG")},
            {{"suncolorb"}, cloud(&G::sun_color_b, 0, 4, "SunColorB")},
            {{"cloudbasecolorr"}, cloud(&G::cloud_base_color_r, 0, 4, "CloudBaseColorR")},
            {{"cloudbasecolorg"}, cloud(&G::cloud_base_color_g, 0, 4, "CloudBaseColorG")},
            {{"cloudbasecolorb"}, cloud(&G::cloud_base_color_b, 0, 4, "CloudBaseColorB")},
            {{"atmospheredensity"}, cloud(&G::atmosphere_density, 0, 4, "AtmosphereDensity")},
            {{"mist"}, cloud(&G::mist, 0, 1, "Mist")},
            {{"fogcolorr"}, cloud(&G::fog_color_r, 0, 4, "FogColorR")},
            {{"fogcolorg"}, cloud(&G::fog_color_g, 0, 4, "FogColorG")},
            {{"fogcolorb"}, cloud(&G::fog_color_b, 0, 4, "FogColorB")},
            {{"fogstart"}, cloud(&G::fog_start, 1, 100000, "FogStart")},
            {{"dayprogression"}, cloud(&G::day_progression, -1, 1, "DayProgression")},
            {{"temporalblend"}, cloud(&G::temporal_blend, 0.0f, 0.95f, "TemporalBlend")},
            {{"temporaldenoise"}, cloud(&G::temporal_denoise, 0, 16, "TemporalDenoise")},
            {{"temporalclamp"}, cloud(&G::temporal_clamp, 0, 16, "TemporalClamp")},
        }};
    return rules;
}

const SectionRules<SmaaConfig>& smaa_rules() {
    static const SectionRules<SmaaConfig> rules{
        "", // other keys are ignored
        {{{"enabled"},
          flag(&SmaaConfig::enabled, file_prefix + "[SMAA] Enabled expects true/false")}}};
    return rules;
}

// The small sections name themselves and the key in their messages.
std::string small_invalid(std::string_view section, std::string_view key) {
    return invalid_text("[" + std::string(section) + "] " + std::string(key));
}

std::string small_unknown(std::string_view section) {
    return file_prefix + "unknown [" + std::string(section) + "] key '";
}

// An effect with an on switch and one strength-like value.
template <class G>
SectionRules<G> small_section(std::string_view section, std::string_view key, float G::*field,
                              float max) {
    // The key is kept as a view in the rule's names, so it must outlive the table; the callers
    // pass literals. The section name is copied into the messages. For "dither" and "strength"
    // this gives two rows, with "invalid [dither] strength" as the second one's warning.
    return {small_unknown(section),
            {{{"enabled"}, flag(&G::enabled, small_invalid(section, "enabled"))},
             {{key}, real(field, 0.0f, max, small_invalid(section, key))}}};
}

const SectionRules<DitherConfig>& dither_rules() {
    static const auto rules = small_section("dither", "strength", &DitherConfig::strength, 4.0f);
    return rules;
}

const SectionRules<CasConfig>& cas_rules() {
    static const auto rules = small_section("cas", "sharpness", &CasConfig::sharpness, 1.0f);
    return rules;
}

const SectionRules<SkyPaletteConfig>& sky_palette_rules() {
    static const auto rules =
        small_section("skypalette", "strength", &SkyPaletteConfig::strength, 1.0f);
    return rules;
}

const SectionRules<TimeOfDayGradeConfig>& time_of_day_grade_rules() {
    static const auto rules =
        small_section("timeofdaygrade", "strength", &TimeOfDayGradeConfig::strength, 1.0f);
    return rules;
}

const SectionRules<VhsConfig>& vhs_rules() {
    // Two more rows have to be added to the common pair before the table becomes const, so a
    // lambda builds it, once, on the first call.
    static const SectionRules<VhsConfig> rules = [] {
        auto r = small_section("vhs", "wiggle", &VhsConfig::wiggle, 1.5f);
        r.rules.push_back(
            {{"smear"}, real(&VhsConfig::smear, 0.0f, 2.0f, small_invalid("vhs", "smear"))});
        r.rules.push_back(
            {{"wigglespeed"},
             real(&VhsConfig::wiggle_speed, 0.0f, 100.0f, small_invalid("vhs", "wigglespeed"))});
        return r;
    }();
    return rules;
}

using EffectHandler = void (*)(RuntimeConfig&, const IniLine&);

// Group and table are template arguments, so sections of different types all become plain
// functions of one signature and fit in one array. A group that does not match its table fails to
// compile.
template <class G, G RuntimeConfig::*group, const SectionRules<G>& (*rules)()>
void effect_handler(RuntimeConfig& c, const IniLine& line) {
    apply_rules(c, c.*group, rules(), line.key, line.value, line.number);
}

struct EffectSection {
    std::string_view name;
    EffectHandler handler;
    // Tells whether a line without an equals sign is reported or skipped silently.
    bool warns_missing_equals;
};

// Names are in lower case because the line reader lower-cases sections. The clouds section is
// listed under two spellings that share one group and one table, so a file may use either or both.
constexpr EffectSection effect_sections[] = {
    {"smaa", effect_handler<SmaaConfig, &RuntimeConfig::smaa, smaa_rules>, false},
    {"dither", effect_handler<DitherConfig, &RuntimeConfig::dither, dither_rules>, false},
    {"cas", effect_handler<CasConfig, &RuntimeConfig::cas, cas_rules>, false},
    {"vhs", effect_handler<VhsConfig, &RuntimeConfig::vhs, vhs_rules>, false},
    {"timeofdaygrade",
     effect_handler<TimeOfDayGradeConfig, &RuntimeConfig::time_of_day_grade,
                    time_of_day_grade_rules>,
     false},
    {"skypalette", effect_handler<SkyPaletteConfig, &RuntimeConfig::sky_palette, sky_palette_rules>,
     false},
    {"volumetricclouds",
     effect_handler<VolumetricCloudsConfig, &RuntimeConfig::volumetric_clouds, clouds_rules>, true},
    {"volumetric clouds",
     effect_handler<VolumetricCloudsConfig, &RuntimeConfig::volumetric_clouds, clouds_rules>, true},
};

// Returns null for an unknown name, which includes the empty section before the first header.
// Otherwise the pointer is into the static array and stays valid.
const EffectSection* find_effect_section(std::string_view name) {
    for (const EffectSection& section : effect_sections)
        if (section.name == name) return &section;
    return nullptr;
}

} // namespace

// Lets code outside this file report a bad setting in the same words as the tables do.
void proper_shaders_invalid(RuntimeConfig& config, int line, std::string_view name) {
    config_warning(config, line, invalid_text(name));
}

void parse_proper_shaders_text(RuntimeConfig& config, std::string_view text) {
    // Unlike the main file, a byte order mark stays: a first-line header behind one is not
    // recognised, as the file has always been read.
    for_each_ini_line(text, false, [&](const IniLine& line) {
        const EffectSection* section = find_effect_section(line.section);
        // The null test must come before the section is used below. It also means that settings
        // under a header that was not recognised are dropped without a warning.
        if (line.kind == IniLine::Kind::Header || section == nullptr) return;
        if (line.kind == IniLine::Kind::Setting) {
            section->handler(config, line);
        } else if (section->warns_missing_equals) {
            config_warning(config, line.number, file_prefix + "expected key=value");
        }
    });
}

void parse_proper_shaders(RuntimeConfig& config, const std::filesystem::path& path) {
    std::string text;
    // An absent file leaves the configuration as it was and adds no warning, so the file is
    // optional.
    switch (read_whole_file(path, text)) {
    case FileRead::absent: break;
    // Added to the list directly because the warning concerns the whole file and has no line
    // number to give.
    case FileRead::too_large: config.warnings.push_back(too_large_warning(path)); break;
    case FileRead::read: parse_proper_shaders_text(config, text); break;
    }
}

} // namespace marlix
