// Guest paths onto the game root.
//
// The game was made for a disc whose file system ignores letter case, and an extracted tree on
// a host that does not may spell a name differently ("usrdir/data.bin" for "USRDIR/DATA.BIN").
// Each element is first tried under its own name; only when that is missing is the directory
// searched without regard to case. Directory names are cached per directory and listed again
// only when the directory has changed since.
//
// Only what the guest spells is checked against the root, never where a symbolic link in the
// tree leads: the guest cannot make links, so each one is the player's own.
#include "hle/io/io_state.h"
#include "runtime/error.h"
#include "runtime/format.h"

#include <algorithm>
#include <system_error>

namespace marlix {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

const CachedListing* listing_of(IoState& io, const fs::path& directory) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(directory, ec);
    if (ec) return nullptr;
    const std::string key = directory.string();
    auto found = io.listings.find(key);
    if (found != io.listings.end() && found->second.written == written) return &found->second;

    CachedListing listing{written, {}};
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        listing.names.push_back(it->path().filename().string());
    if (ec) return nullptr;
    std::sort(listing.names.begin(), listing.names.end());
    return &(io.listings[key] = std::move(listing));
}

// The element's name as it exists in `directory`: its own spelling when present, else the first
// name (in byte order) equal to it ignoring case, else its own spelling.
std::string host_name(IoState& io, const fs::path& directory, const std::string& element) {
    std::error_code ec;
    if (fs::symlink_status(directory / element, ec).type() != fs::file_type::not_found && !ec)
        return element;
    if (const CachedListing* listing = listing_of(io, directory)) {
        for (const std::string& name : listing->names)
            if (same_ignoring_case(name, element)) return name;
    }
    return element;
}

std::vector<std::string> guest_elements(const std::string& guest_path) {
    std::string rest = guest_path;
    if (const std::size_t colon = rest.find(':'); colon != std::string::npos)
        rest.erase(0, colon + 1);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) elements.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return elements;
}

fs::path spelled_form(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

} // namespace

void set_game_root(Runtime& rt, const fs::path& root) {
    rt.game_root = fs::weakly_canonical(fs::absolute(root));
}

bool inside_game_root(const Runtime& rt, const fs::path& path) {
    const fs::path target = spelled_form(path);
    auto t = target.begin();
    for (const fs::path& part : rt.game_root) {
        if (part.empty()) continue; // a trailing separator
        if (t == target.end() || *t != part) return false;
        ++t;
    }
    return true;
}

fs::path resolve_guest_path(Runtime& rt, const std::string& guest_path) {
    IoState& io = io_state();
    fs::path result = rt.game_root;
    for (const std::string& element : guest_elements(guest_path)) {
        if (element == "..") throw Error("Rejected PSP path traversal: " + quoted_text(guest_path));
        if (element == ".") continue;
        if (fs::path(element).has_root_path())
            throw Error("Rejected PSP path outside the game root: " + quoted_text(guest_path));
        result /= host_name(io, result, element);
    }
    if (!inside_game_root(rt, result))
        throw Error("Rejected PSP path outside the game root: " + quoted_text(guest_path));
    return result;
}

} // namespace marlix
