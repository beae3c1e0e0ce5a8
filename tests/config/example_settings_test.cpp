// The example settings files in docs/: the program reads them as they stand, and every setting
// they show is one the program knows.
#include "runtime/config/config.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace marlix {
namespace {

const std::filesystem::path docs = MARLIX_DOCS_DIR;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SettingLine {
    std::string section;
    std::string key;
};

// The "key = value" lines of a settings file with the section each stands in.
std::vector<SettingLine> setting_lines(const std::string& text) {
    std::vector<SettingLine> out;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') continue;
        if (t.front() == '[') {
            section = t;
            continue;
        }
        out.push_back({section, trim(t.substr(0, t.find('=')))});
    }
    return out;
}

TEST(ExampleSettings, BothFilesLoadWithNoWarning) {
    test::ScopedEnv env;
    env.set("MARLIX_CONFIG", nullptr);
    test::TempDirectory dir;
    dir.write("OmbrelNative.ini", file_text(docs / "OmbrelNative.example.ini"));
    dir.write("ZodaviRoreduz.ini", file_text(docs / "ZodaviRoreduz.example.ini"));
    const RuntimeConfig record = build_config(dir.path());
    EXPECT_TRUE(record.file_found);
    EXPECT_EQ(record.warnings, std::vector<std::string>{});
}

// A misspelt key is passed over in silence in some sections, so each key is given a value no
// rule takes: a key the program knows answers with its own complaint, never with "unknown".
// The two text settings take any value, so for them the value must arrive instead.
TEST(ExampleSettings, EveryKeyShownIsOneTheProgramReads) {
    struct File {
        const char* name;
        bool main;
    };
    for (const File file :
         {File{"OmbrelNative.example.ini", true}, File{"ZodaviRoreduz.example.ini", false}}) {
        const std::vector<SettingLine> lines = setting_lines(file_text(docs / file.name));
        EXPECT_GT(lines.size(), 20u) << file.name;
        for (const SettingLine& s : lines) {
            RuntimeConfig record;
            const std::string text = s.section + "\n" + s.key + " = -1x\n";
            if (file.main)
                parse_config_text(record, text);
            else
                parse_proper_shaders_text(record, text);
            const std::string where = std::string(file.name) + " " + s.section + " " + s.key;
            if (s.key == "Directory") {
                EXPECT_EQ(record.textures.directory, "-1x") << where;
            } else if (s.key == "LogFile") {
                EXPECT_EQ(record.diagnostics.log_file, "-1x") << where;
            } else {
                ASSERT_EQ(record.warnings.size(), 1u) << where;
                EXPECT_EQ(record.warnings[0].find("unknown"), std::string::npos) << where;
            }
        }
    }
}

} // namespace
} // namespace marlix
