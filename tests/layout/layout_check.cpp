// Checks that the source tree's top-level folders depend one way.
//
//   layout_check <source root>
//
// Every `#include "folder/..."` in a C or C++ file under one top-level folder that names another
// top-level folder is an edge between the two. The tree passes when runtime/ reaches no folder
// but platform/, and when no folders include each other, directly or round a longer cycle.
// Otherwise each fault is printed with a file and line that make it, and the exit status is 1.
// Folders holding a CMakeCache.txt are build trees and are skipped, as are hidden folders.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders whose includes are limited to a fixed list, beside the no-cycle rule.
struct LowerLayer {
    const char* folder;
    std::set<std::string> may_include;
};

const LowerLayer lower_layers[] = {
    {"runtime", {"platform"}},
};

// Where an edge between two folders was first seen.
struct Evidence {
    std::string file;
    unsigned line = 0;
    std::string include;
};

using Edges = std::map<std::string, std::map<std::string, Evidence>>;

bool is_source(const fs::path& path) {
    static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"};
    return extensions.count(path.extension().string()) != 0;
}

std::set<std::string> top_folders(const fs::path& root) {
    std::set<std::string> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.front() == '.') continue;
        if (fs::exists(entry.path() / "CMakeCache.txt")) continue;
        folders.insert(name);
    }
    return folders;
}

void scan_file(const fs::path& root, const fs::path& file, const std::string& folder,
               const std::set<std::string>& folders, Edges& edges) {
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
    std::ifstream in(file);
    std::string text;
    unsigned line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::smatch match;
        if (!std::regex_search(text, match, include_line)) continue;
        const std::string target = match[1].str();
        if (target == folder || folders.count(target) == 0) continue;
        auto& seen = edges[folder];
        if (seen.count(target) != 0) continue;
        const std::string include = text.substr(text.find('"'));
        seen[target] = {fs::relative(file, root).generic_string(), line, include};
    }
}

Edges scan_tree(const fs::path& root, const std::set<std::string>& folders) {
    Edges edges;
    for (const std::string& folder : folders) {
        fs::recursive_directory_iterator it(root / folder), end;
        for (; it != end; ++it) {
            const bool build_tree =
                it->is_directory() && (fs::exists(it->path() / "CMakeCache.txt") ||
                                       it->path().filename().string().front() == '.');
            if (build_tree) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && is_source(it->path()))
                scan_file(root, it->path(), folder, folders, edges);
        }
    }
    return edges;
}

void print_edge(const std::string& from, const std::string& to, const Evidence& e) {
    std::printf("  %s/ -> %s/: %s:%u includes %s\n", from.c_str(), to.c_str(), e.file.c_str(),
                e.line, e.include.c_str());
}

int check_lower_layers(const Edges& edges) {
    int faults = 0;
    for (const LowerLayer& layer : lower_layers) {
        const auto found = edges.find(layer.folder);
        if (found == edges.end()) continue;
        for (const auto& [target, evidence] : found->second) {
            if (layer.may_include.count(target) != 0) continue;
            std::printf("%s/ includes %s/, a folder above it:\n", layer.folder, target.c_str());
            print_edge(layer.folder, target, evidence);
            ++faults;
        }
    }
    return faults;
}

// Groups of folders that reach each other (strongly connected components of more than one
// folder), each in the order a walk round it meets them.
std::vector<std::vector<std::string>> cycles(const Edges& edges,
                                             const std::set<std::string>& folders) {
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<std::vector<std::string>> groups;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        if (const auto out = edges.find(v); out != edges.end()) {
            for (const auto& [w, evidence] : out->second) {
                if (index.count(w) == 0) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (on_stack.count(w) != 0) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            groups.push_back(group);
        }
    };
    for (const std::string& folder : folders)
        if (index.count(folder) == 0) visit(folder);
    return groups;
}

int check_cycles(const Edges& edges, const std::set<std::string>& folders) {
    const auto groups = cycles(edges, folders);
    for (const auto& group : groups) {
        std::string names;
        for (const std::string& folder : group) names += (names.empty() ? "" : ", ") + folder + "/";
        std::printf("folders include each other: %s\n", names.c_str());
        const std::set<std::string> members(group.begin(), group.end());
        for (const std::string& from : group)
            for (const auto& [to, evidence] : edges.at(from))
                if (members.count(to) != 0) print_edge(from, to, evidence);
    }
    return static_cast<int>(groups.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !fs::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: layout_check <source root>\n");
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    const std::set<std::string> folders = top_folders(root);
    const Edges edges = scan_tree(root, folders);
    const int faults = check_lower_layers(edges) + check_cycles(edges, folders);
    if (faults != 0) return 1;
    std::printf("layout: %zu folders, no upward include from runtime/, no cycle\n", folders.size());
    return 0;
}
