/*
 * Turns the settings file into one record of values. The reader cleans each line, remembers the
 * current section and passes every key to a visitor, which looks the pair up in a table and parses
 * the value into the field the table names. Keys are applied in file order, so a later one
 * overrides an earlier one, and text that does not parse leaves the field as it was. Limits are
 * applied once at the end, because some depend on other fields.
 */
#include "profile/glowfield/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace ombrel {

namespace {

std::string_view trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// One T is deduced from all three arguments, so the bounds must have the exact type of the field,
// hence the u32 braces and f suffixes at the calls.
template <typename T> void clamp_to(T& value, T lower, T upper) {
    if (value > upper)
        value = upper;
    else if (value < lower)
        value = lower;
}

void apply_limits(GlowfieldSettings& s) {
    clamp_to(s.radius_multiplier, 0.05f, 16.0f);
    clamp_to(s.far_clip, 50.0f, 10000.0f);
    clamp_to(s.intensity, 0.0f, 8.0f);
    clamp_to(s.segments, u32{6}, u32{24});
    // Has no lower limit: zero is accepted and gives a field without stars.
    s.stars_per_side = std::min<u32>(s.stars_per_side, 1000);
    clamp_to(s.smallest_star_size, 0.01f, 5.0f);
    // Each star size takes the one before as its lower limit, so the order of these calls matters.
    // With smallest 2.0, middle 0.6 and biggest 1.2, the middle is raised to 2.0 and then the
    // biggest to 2.0.
    clamp_to(s.middle_star_size, s.smallest_star_size, 5.0f);
    clamp_to(s.biggest_star_size, s.middle_star_size, 8.0f);
    clamp_to(s.biggest_star_chance, 0.0f, 100.0f);
    clamp_to(s.heli_max_height, 80.0f, 10000.0f);
    clamp_to(s.log_interval_frames, u32{30}, u32{3600});
}

// Tells parse_into which type lies behind the untyped field pointer: boolean is bool, number is
// float and count is u32. A table row whose kind does not match its field would write through the
// wrong type.
enum class Kind { boolean, number, count };

struct Key {
    const char* section; // first name of the section; "glowfield" is the main one
    const char* key;
    Kind kind;
    void* (*field)(GlowfieldSettings&);
    bool switches_on; // meeting the key turns the whole feature on
};

// The lambda captures nothing and so converts to the plain function pointer in Key, which lets one
// constant table serve any settings record.
#define FIELD(name) [](GlowfieldSettings& s) -> void* { return &s.name; }
// Section and key names must be in lower case here, since the file's names are lowered before they
// are compared. Several keys may share a field; the last one met in the file then wins.
const Key keys[] = {
    {"glowfield", "enabled", Kind::boolean, FIELD(enabled), false},
    {"glowfield", "renderlodlights", Kind::boolean, FIELD(lod_lights), true},
    {"glowfield", "coronaradiusmultiplier", Kind::number, FIELD(radius_multiplier), true},
    {"glowfield", "coronafarclip", Kind::number, FIELD(far_clip), true},
    {"glowfield", "skytone", Kind::boolean, FIELD(stars), true},
    {"glowfield", "performancelog", Kind::boolean, FIELD(performance_log), false},
    {"glowfield", "performanceloginterval", Kind::count, FIELD(log_interval_frames), false},
    {"glowfield", "logintervalframes", Kind::count, FIELD(log_interval_frames), false},
    {"lodlights", "enabled", Kind::boolean, FIELD(lod_lights), false},
    {"lodlights", "coronalimit", Kind::count, FIELD(corona_limit), false},
    {"lodlights", "radiusmultiplier", Kind::number, FIELD(radius_multiplier), false},
    {"lodlights", "farclip", Kind::number, FIELD(far_clip), false},
    {"lodlights", "intensity", Kind::number, FIELD(intensity), false},
    {"lodlights", "segments", Kind::count, FIELD(segments), false},
    {"lodlights", "distancegrowth", Kind::boolean, FIELD(distance_growth), false},
    {"trafficlights", "enabled", Kind::boolean, FIELD(traffic_lights), false},
    {"blinkinglights", "enabled", Kind::boolean, FIELD(blinking_lights), false},
    {"skytone", "enabled", Kind::boolean, FIELD(stars), false},
    {"skytone", "starsperside", Kind::count, FIELD(stars_per_side), false},
    {"skytone", "smalleststarssize", Kind::number, FIELD(smallest_star_size), false},
    {"skytone", "middlestarssize", Kind::number, FIELD(middle_star_size), false},
    {"skytone", "biggeststarssize", Kind::number, FIELD(biggest_star_size), false},
    {"skytone", "biggeststarschance", Kind::number, FIELD(biggest_star_chance), false},
    {"skytone", "seed", Kind::count, FIELD(seed), false},
    {"heliheight", "enabled", Kind::boolean, FIELD(heli_height), false},
    {"heliheight", "height", Kind::number, FIELD(heli_max_height), false},
    {"heliheight", "maxheight", Kind::number, FIELD(heli_max_height), false},
};
#undef FIELD

// Each section is also accepted with a space between its two words.
const char* section_name(std::string_view section) {
    static const std::pair<const char*, const char*> names[] = {
        {"glowfield", "glow field"},
        {"lodlights", "lod lights"},
        {"trafficlights", "traffic lights"},
        {"blinkinglights", "blinking lights"},
        {"skytone", "skytone"},
        {"heliheight", "heli height"},
    };
    // Both spellings give the same short name, the one used in the key table; an unknown section
    // gives null and its keys are skipped.
    for (const auto& [name, spaced] : names)
        if (section == name || section == spaced) return name;
    return nullptr;
}

void parse_into(const Key& key, GlowfieldSettings& s, std::string_view value) {
    // The parsers' results can be ignored, because a failed parse does not write to the field.
    void* field = key.field(s);
    switch (key.kind) {
    case Kind::boolean: parse_ini_bool(value, *static_cast<bool*>(field)); break;
    case Kind::number: glowfield_parse_float(value, *static_cast<float*>(field)); break;
    case Kind::count: glowfield_parse_uint(value, *static_cast<u32*>(field)); break;
    }
}

} // namespace

GlowfieldSettings& glowfield_settings() {
    static GlowfieldSettings settings;
    return settings;
}

std::string lower_trimmed(std::string_view text) {
    std::string out(trimmed(text));
    // tolower needs the same cast to unsigned char as isspace.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string glowfield_clean_value(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes only the matching quote character ends the run, so the other kind is plain
        // text. A line such as name = "a;b" ; note is cut at the second semicolon. A quote left
        // open protects the rest of the line.
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';' || c == '#') {
            line = line.substr(0, i);
            break;
        }
    }
    return std::string(trimmed(line));
}

bool parse_ini_bool(std::string_view text, bool& out) {
    const std::string value = lower_trimmed(text);
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
        out = true;
        return true;
    }
    if (value == "0" || value == "false" || value == "no" || value == "off") {
        out = false;
        return true;
    }
    return false;
}

bool glowfield_parse_float(std::string_view text, float& out) {
    const std::string value(trimmed(text));
    if (value.empty()) return false;
    char* end = nullptr;
    const float parsed = std::strtof(value.c_str(), &end);
    // A value too large for a float comes back as infinity and is rejected here. So is trailing
    // text, which means that "0.5f" does not parse.
    if (end == value.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    out = parsed;
    return true;
}

bool glowfield_parse_uint(std::string_view text, u32& out) {
    const std::string value(trimmed(text));
    if (value.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 0);
    if (end == value.c_str() || *end != '\0') return false;
    // Text beyond even the 64-bit range comes back from strtoull as the largest 64-bit value, so
    // it saturates here as well.
    out = parsed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(parsed);
    return true;
}

bool read_settings_sections(const std::filesystem::path& path, const SettingsVisitor& visit) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line, section;
    while (std::getline(in, line)) {
        const std::string clean = glowfield_clean_value(line);
        if (clean.empty()) continue;
        if (clean.front() == '[' && clean.back() == ']') {
            // "[ Lod Lights ]" becomes "lod lights". The name holds until the next header; keys
            // before the first header are visited with an empty section.
            section = lower_trimmed(std::string_view(clean).substr(1, clean.size() - 2));
            continue;
        }
        // Splits at the first equals sign, so the value may contain more of them. Lines without
        // one are ignored.
        const std::size_t eq = clean.find('=');
        if (eq == std::string::npos) continue;
        // The value keeps its case and outer blanks, and it is a view into this line's buffer: a
        // visitor that needs it later must copy it.
        visit(section, lower_trimmed(std::string_view(clean).substr(0, eq)),
              std::string_view(clean).substr(eq + 1));
    }
    return true;
}

GlowfieldSettings parse_glowfield_settings(const std::filesystem::path& path) {
    GlowfieldSettings s;
    bool main_key_met = false;
    read_settings_sections(
        path, [&](std::string_view section, const std::string& key, std::string_view value) {
            const char* name = section_name(section);
            if (name == nullptr) return;
            for (const Key& k : keys) {
                if (std::string_view(k.section) != name || key != k.key) continue;
                if (std::string_view(name) == "glowfield" && (k.switches_on || key == "enabled"))
                    main_key_met = true;
                // Happens whatever the value is, so "renderlodlights = 0" also enables the
                // feature. An "enabled = 0" further down turns it off again, while one further up
                // is overridden.
                if (k.switches_on) s.enabled = true;
                parse_into(k, s, value);
            }
        });
    // A file with keys from the other sections alone leaves the feature off, and its values then
    // stay unclamped.
    if (s.enabled || main_key_met) apply_limits(s);
    return s;
}

} // namespace ombrel
