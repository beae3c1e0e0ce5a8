/*
 * Cuts configuration text into trimmed, numbered lines and passes the meaningful ones to a
 * callback, and reads a settings file into memory under a size limit. One line record is reused
 * for the whole text, so the section named by a header carries over to the lines below it. Reading
 * and splitting are separate, so the splitter also works on text that came from elsewhere.
 */
#include "runtime/config/config_rules.h"

#include <fstream>
#include <iterator>

namespace marlix::config_rules {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool is_header(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

} // namespace

void for_each_ini_line(std::string_view text, bool strip_bom,
                       const std::function<void(const IniLine&)>& visit) {
    // The visitor gets a reference to this one record, which the next line overwrites, so it must
    // copy what it wants to keep. The section is empty until the first header.
    IniLine current{IniLine::Kind::Setting, 0, {}, {}, {}};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        // With no final line feed, this steps past the end and stops the loop; a final line feed
        // adds no extra line.
        start = end + 1;
        ++current.number;
        if (current.number == 1 && strip_bom && raw.substr(0, utf8_bom.size()) == utf8_bom)
            raw.remove_prefix(utf8_bom.size());

        // Trimming also drops the carriage return of a CR LF line end.
        const std::string line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // A header must end in "]", so "[Audio] ; note" is not one and is reported as missing its
        // equals sign.
        if (is_header(line)) {
            current.kind = IniLine::Kind::Header;
            current.section = to_lower(trim(std::string_view(line).substr(1, line.size() - 2)));
            current.key.clear();
            current.value.clear();
            visit(current);
            continue;
        }
        // Only the first equals sign splits: "a=b=c" has the key "a" and the rest as value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            current.kind = IniLine::Kind::MissingEquals;
            current.key.clear();
            current.value.clear();
        } else {
            current.kind = IniLine::Kind::Setting;
            current.key = to_lower(trim(std::string_view(line).substr(0, equals)));
            current.value = strip_comment(std::string_view(line).substr(equals + 1));
        }
        visit(current);
    }
}

FileRead read_whole_file(const std::filesystem::path& path, std::string& out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return FileRead::absent;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // If the size cannot be found, reading goes on and the loop below enforces the limit.
    if (!error && size > max_settings_file_size) return FileRead::too_large;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return FileRead::absent;
    // The limit holds while reading too: the file may have grown since its size was taken.
    out.clear();
    char chunk[65536];
    // The last, partly filled chunk makes read fail, so gcount keeps its bytes from being lost.
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
        out.append(chunk, static_cast<std::size_t>(stream.gcount()));
        if (out.size() > max_settings_file_size) {
            out.clear();
            return FileRead::too_large;
        }
    }
    return FileRead::read;
}

std::string too_large_warning(const std::filesystem::path& path) {
    return quoted_text(path.string()) +
           " is larger than 16 MiB and was not read; the defaults are used";
}

} // namespace marlix::config_rules
