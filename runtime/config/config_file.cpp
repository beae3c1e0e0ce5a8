// The main configuration file and the loading of both files.
#include "platform/environment.h"
#include "runtime/config/config_rules.h"
#include "runtime/config/environment.h"
#include "runtime/config/render_size.h"
#include "runtime/format.h"

#include <mutex>

namespace marlix {

using config_rules::IniLine;

namespace {

// One row of the section table. Several names may share a handler, which is how "logging" acts as
// an alias of "diagnostics".
struct SectionName {
    std::string_view name;
    SectionHandler handler; // null: the section belongs to the game profile's own reader
};

// Tried in this order. The lighting and draw-distance sections are read by the game profile
// from the same file, so the main parser passes over them without a word.
constexpr SectionName section_names[] = {
    {"display", parse_display_section},
    {"rendering", parse_rendering_section},
    {"audio", parse_audio_section},
    {"timing", parse_timing_section},
    {"diagnostics", parse_diagnostics_section},
    {"logging", parse_diagnostics_section},
    {"widescreen", parse_widescreen_section},
    {"controls", parse_controls_section},
    {"simulatehdr", parse_simulate_hdr_section},
    {"simulate hdr", parse_simulate_hdr_section},
    {"textures", parse_textures_section},
    {"colorgrading", parse_color_grading_section},
    {"color grading", parse_color_grading_section},
    {"glowfield", nullptr},
    {"glow field", nullptr},
    {"lodlights", nullptr},
    {"lod lights", nullptr},
    {"trafficlights", nullptr},
    {"traffic lights", nullptr},
    {"blinkinglights", nullptr},
    {"blinking lights", nullptr},
    {"skytone", nullptr},
    {"heliheight", nullptr},
    {"heli height", nullptr},
    {"drawdistance", nullptr},
    {"draw distance", nullptr},
};

// Routes one key=value line to the handler of its section. The first row with exactly the same
// name wins; judging the key and value is left to the handler.
void apply_setting(RuntimeConfig& config, const IniLine& line) {
    if (line.section.empty()) {
        config_warning(config, line.number, "key outside a section");
        return;
    }
    for (const SectionName& known : section_names) {
        if (known.name != line.section) continue;
        // A null handler still ends the search, so the line is dropped without a warning. Removing
        // such a row would make each setting in that section report an unknown section.
        if (known.handler) known.handler(config, line.key, line.value, line.number);
        return;
    }
    // Reported per setting and not per header: three settings under an unknown section give three
    // warnings, and an empty unknown section gives none.
    config_warning(config, line.number, "unknown section [" + quoted_text(line.section) + "]");
}

// A function-local static is constructed on first use, so the mutex is ready even if called during
// static initialisation. It serialises publication only; config() itself takes no lock.
std::mutex& config_mutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Changes the given record in place, so a setting the text does not mention keeps its earlier
// value. Bad lines add a warning and parsing goes on with the next one.
void parse_config_text(RuntimeConfig& config, std::string_view text) {
    config_rules::for_each_ini_line(text, true, [&](const IniLine& line) {
        switch (line.kind) {
        // Nothing to remember here, as every setting line carries the name of its own section.
        case IniLine::Kind::Header: break;
        case IniLine::Kind::MissingEquals:
            config_warning(config, line.number, "expected key=value");
            break;
        case IniLine::Kind::Setting: apply_setting(config, line); break;
        }
    });
}

// Returns a usable record in every case. An absent file leaves the defaults silently, while one
// that is too large leaves them with a warning; both keep file_found false. loaded stays false
// too, since build_config sets it.
RuntimeConfig parse_config_file(const std::filesystem::path& path) {
    RuntimeConfig record;
    record.config_path = path;
    std::string text;
    switch (config_rules::read_whole_file(path, text)) {
    case config_rules::FileRead::absent: return record;
    case config_rules::FileRead::too_large:
        record.warnings.push_back(config_rules::too_large_warning(path));
        return record;
    case config_rules::FileRead::read: break;
    }
    record.file_found = true;
    parse_config_text(record, text);
    return record;
}

// An unset and an empty MARLIX_CONFIG both select the default file. A relative path in the
// variable is used as given, not joined to base_directory.
RuntimeConfig build_config(const std::filesystem::path& base_directory) {
    const std::optional<std::string> named = env_value("MARLIX_CONFIG");
    const std::filesystem::path main_file = named && !named->empty()
                                                ? std::filesystem::path(*named)
                                                : base_directory / "OmbrelNative.ini";
    // The main file comes first because its parser returns a fresh record, which the effect file's
    // settings are then applied to.
    RuntimeConfig record = parse_config_file(main_file);
    // The effect file always sits beside the program, wherever the main file was taken from.
    parse_proper_shaders(record, base_directory / "ZodaviRoreduz.ini");
    record.base_directory = base_directory;
    // Set even when no file was found: it means the settings are decided, not that they came from
    // a file.
    record.loaded = true;
    return record;
}

// Switches are listed only when on, whereas the interval and the internal size are always present.
// A default record therefore yields three entries: the interval "120", the width and the height.
std::vector<ExportedVariable> config_environment_exports(const RuntimeConfig& config) {
    const OutputSize internal = internal_render_size(config.rendering);
    std::vector<ExportedVariable> out;
    if (config.timing.realtime_speed_diagnostics)
        out.push_back({"MARLIX_REALTIME_SPEED_DIAG", "1"});
    out.push_back({"MARLIX_REALTIME_SPEED_INTERVAL",
                   std::to_string(config.timing.realtime_speed_interval_vblanks)});
    out.push_back({"MARLIX_INTERNAL_WIDTH", std::to_string(internal.width)});
    out.push_back({"MARLIX_INTERNAL_HEIGHT", std::to_string(internal.height)});
    if (config.rendering.experimental_gpu_color_preview)
        out.push_back({"MARLIX_GE_GPU_COLOR_PREVIEW", "1"});
    if (config.rendering.geometry_debug_colors)
        out.push_back({"MARLIX_GE_GPU_GEOMETRY_DEBUG_COLORS", "1"});
    if (config.rendering.dump_gpu_frame_vblank != 0)
        out.push_back(
            {"MARLIX_GE_GPU_DUMP_VBLANK", std::to_string(config.rendering.dump_gpu_frame_vblank)});
    return out;
}

// The files are read and parsed before the lock is taken, so the mutex is held only for the move
// into the shared record.
void load_config(const std::filesystem::path& base_directory) {
    RuntimeConfig record = build_config(base_directory);
    {
        std::lock_guard<std::mutex> lock(config_mutex());
        config() = std::move(record);
    }
    // Reads the published record because the local one has been moved from.
    for (const ExportedVariable& variable : config_environment_exports(config()))
        platform::set_environment_if_absent(variable.name, variable.value.c_str());
}

} // namespace marlix
