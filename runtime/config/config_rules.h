// The machinery shared by both configuration files: their common line syntax, and key rules
// written as tables (one row per key: its accepted names and what it does with a value).
#pragma once

#include "runtime/config/config.h"
#include "runtime/format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlix::config_rules {

// One meaningful line of a configuration file, after trimming. Blank and comment lines are not
// reported; a header reports the new section in `section`; the others report the section that
// is current.
struct IniLine {
    enum class Kind { Header, Setting, MissingEquals };
    Kind kind;
    int number;
    std::string section;
    std::string key;   // trimmed and lower-cased
    std::string value; // comment stripped
};

// Splits at line feeds and numbers every line from 1, blank and comment lines included.
// `strip_bom` removes a UTF-8 byte order mark that opens the first line.
void for_each_ini_line(std::string_view text, bool strip_bom,
                       const std::function<void(const IniLine&)>& visit);

// Settings files are small; anything past this is not one.
inline constexpr std::uintmax_t max_settings_file_size = 16u << 20;

enum class FileRead { absent, too_large, read };

// The whole file as bytes. Only a regular file is read (a device or a pipe could give bytes
// forever or block), and only up to `max_settings_file_size`.
FileRead read_whole_file(const std::filesystem::path& path, std::string& out);

// The warning for a settings file refused for its size.
std::string too_large_warning(const std::filesystem::path& path);

// What a rule does with a value: stores it, and gives back the warning to add (empty when the
// value was taken silently).
template <class Group> using Apply = std::function<std::string(Group&, std::string_view value)>;

template <class Group> struct Rule {
    std::vector<std::string_view> names;
    Apply<Group> apply;
};

template <class Group> struct SectionRules {
    std::string unknown_prefix; // empty: unknown keys are ignored silently
    std::vector<Rule<Group>> rules;
};

template <class Group>
void apply_rules(RuntimeConfig& config, Group& group, const SectionRules<Group>& section,
                 std::string_view key, std::string_view value, int line) {
    for (const auto& rule : section.rules) {
        for (std::string_view name : rule.names) {
            if (name != key) continue;
            const std::string warning = rule.apply(group, value);
            if (!warning.empty()) config_warning(config, line, warning);
            return;
        }
    }
    if (!section.unknown_prefix.empty())
        config_warning(config, line, section.unknown_prefix + quoted_text(key) + "'");
}

inline std::string verdict(bool taken, const std::string& warning) {
    return taken ? std::string() : warning;
}

template <class Group> Apply<Group> flag(bool Group::*field, std::string warning) {
    return [=](Group& g, std::string_view v) { return verdict(parse_bool(v, g.*field), warning); };
}

template <class Group>
Apply<Group> whole(u32 Group::*field, u32 min, u32 max, std::string warning) {
    return [=](Group& g, std::string_view v) {
        return verdict(parse_u32(v, min, max, g.*field), warning);
    };
}

template <class Group>
Apply<Group> whole64(u64 Group::*field, u64 min, u64 max, std::string warning) {
    return [=](Group& g, std::string_view v) {
        return verdict(parse_u64(v, min, max, g.*field), warning);
    };
}

template <class Group>
Apply<Group> real(float Group::*field, float min, float max, std::string warning) {
    return [=](Group& g, std::string_view v) {
        return verdict(parse_float(v, min, max, g.*field), warning);
    };
}

// A whole number in min..max that must also be one of `allowed`.
template <class Group>
Apply<Group> one_of(u32 Group::*field, u32 min, u32 max, std::vector<u32> allowed,
                    std::string warning) {
    return [=](Group& g, std::string_view v) {
        u32 parsed = 0;
        if (!parse_u32(v, min, max, parsed)) return warning;
        for (u32 a : allowed) {
            if (a != parsed) continue;
            g.*field = parsed;
            return std::string();
        }
        return warning;
    };
}

template <class Enum> using Words = std::vector<std::pair<std::string_view, Enum>>;

// An enumeration chosen by one of its words, compared trimmed and lower-cased.
template <class Group, class Enum>
Apply<Group> choice(Enum Group::*field, Words<Enum> words, std::string warning) {
    return [=](Group& g, std::string_view v) {
        const std::string word = to_lower(trim(v));
        for (const auto& [text, value] : words) {
            if (text != word) continue;
            g.*field = value;
            return std::string();
        }
        return warning;
    };
}

// A text that replaces the field when it is not empty after trimming; `empty_warning` (which
// may be empty) is given otherwise.
template <class Group> Apply<Group> text(std::string Group::*field, std::string empty_warning) {
    return [=](Group& g, std::string_view v) {
        std::string trimmed = trim(v);
        if (trimmed.empty()) return empty_warning;
        g.*field = std::move(trimmed);
        return std::string();
    };
}

} // namespace marlix::config_rules
