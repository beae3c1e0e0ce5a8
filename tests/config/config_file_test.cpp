// The main file's line syntax: sections, headers, line ends, byte order marks, comments.
#include "runtime/config/config.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace marlix {
namespace {

// Feeds configuration text to the parser and compares the resulting record and its warnings, first
// from strings and then from files on disk. Bad input never stops a parse in these tests: a faulty
// line adds a numbered warning, its setting keeps the default, and the lines after it still count.
// Reading from disk adds checks made before parsing, on the kind of file and its size, and
// file_found tells whether they passed.
RuntimeConfig parsed(std::string_view text) {
    RuntimeConfig c;
    parse_config_text(c, text);
    return c;
}

TEST(ConfigFile, FileLevelCases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;
        u32 width; // Display.Width afterwards
    };
    // 480 is the default width, so rows that expect it show that no Width setting took effect. A
    // line that fails as a header leaves the current section alone: after the misplaced mark or
    // the commented [Audio], Width still belongs to Display. An unknown section is reported at
    // each setting under it, not at its header. The junk row gives its length, 11, because the
    // text contains a null byte that would otherwise end it.
    const Case cases[] = {
        {"byte order mark on line 1", "\xEF\xBB\xBF[Display]\nWidth = 640\n", {}, 640},
        {"byte order mark on a later line is kept",
         "[Display]\n\xEF\xBB\xBF[Audio]\nWidth = 640\n",
         {"line 2: expected key=value"},
         640},
        {"CR LF line ends", "[Display]\r\nWidth = 640\r\n\r\n", {}, 640},
        {"key outside a section",
         "Width = 640\n[]\nWidth = 700\n",
         {"line 1: key outside a section", "line 3: key outside a section"},
         480},
        {"unknown section, once per setting",
         "[Sound]\na=1\nb=2\nc=3\n",
         {"line 2: unknown section [sound]", "line 3: unknown section [sound]",
          "line 4: unknown section [sound]"},
         480},
        {"profile sections are skipped but still need '='",
         "[glowfield]\nanything = 1\n[Draw Distance]\nfar = 9\nno equals here\n",
         {"line 5: expected key=value"},
         480},
        {"a header with a comment is no header",
         "[Display]\n[Audio] ; sound\nWidth = 640\n",
         {"line 2: expected key=value"},
         640},
        {"header names are trimmed and lower-cased", "[ DISPLAY ]\nWIDTH = 640\n", {}, 640},
        {"value comment", "[Display]\nWidth = 1280 ; wide\n", {}, 1280},
        {"line numbers count blank and comment lines",
         "; top\n\n[Display]\n# note\n\nWidth = 1\n",
         {"line 6: Display.Width must be between 320 and 16384"},
         480},
        {"a section header seen again becomes current again",
         "[Display]\n[Audio]\nVolume = 5\n[Display]\nWidth = 640\n",
         {},
         640},
        {"binary junk and a lone bracket",
         std::string("\x01\x02\xFF\0zz\n[\n=\n", 11),
         {"line 1: expected key=value", "line 2: expected key=value",
          "line 3: key outside a section"},
         480},
    };
    for (const Case& c : cases) {
        const RuntimeConfig record = parsed(c.text);
        EXPECT_EQ(record.warnings, c.warnings) << c.name;
        EXPECT_EQ(record.display.width, c.width) << c.name;
    }
}

TEST(ConfigFile, ByteOrderMarkParsesLikeTheFileWithout) {
    const std::string body = "[Rendering]\nInternalScale = 3\nMSAA = 3\n";
    const RuntimeConfig plain = parsed(body);
    // If the mark were kept, the first line would not be a header and both settings would fall
    // outside a section.
    const RuntimeConfig marked = parsed("\xEF\xBB\xBF" + body);
    EXPECT_EQ(marked.warnings, plain.warnings);
    EXPECT_EQ(marked.rendering.internal_scale, 3u);
}

TEST(ConfigFile, HugeLineIsOneBadValue) {
    // The value has 1,048,576 digits, more than any integer type holds. It must give the ordinary
    // range warning rather than wrap to some accepted number.
    const std::string text = "[Display]\nWidth = " + std::string(1 << 20, '9') + "\nHeight = 200\n";
    const RuntimeConfig record = parsed(text);
    // Stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(record.warnings.size(), 1u);
    EXPECT_EQ(record.warnings[0], "line 2: Display.Width must be between 320 and 16384");
    EXPECT_EQ(record.display.height, 200u);
}

TEST(ConfigFile, WarningsQuoteOnlyAShortPrefixOfTheLine) {
    const std::string key(15 << 20, 'k');
    // At about 30 MiB this text is over the limit for files, which parse_config_text does not
    // apply. The long name is used both as a key and as a section, so both kinds of warning are
    // tested.
    const std::string text = "[Display]\n" + key + " = 1\n[" + key + "]\nWidth = 640\n";
    const RuntimeConfig record = parsed(text);
    // 15 << 20 is 15,728,640: the warning keeps the first 256 characters and gives the full
    // length.
    const std::string prefix = std::string(256, 'k') + "... (15728640 bytes)";
    ASSERT_EQ(record.warnings.size(), 2u);
    EXPECT_EQ(record.warnings[0], "line 2: unknown [Display] key '" + prefix + "'");
    // The section is named by the first setting under it.
    EXPECT_EQ(record.warnings[1], "line 4: unknown section [" + prefix + "]");
}

TEST(ConfigFile, ReadsFromDiskAndTellsWhetherTheFileOpened) {
    test::TempDirectory dir;
    const auto file = dir.write("OmbrelNative.ini", "[Display]\nWidth = 800\n");
    const RuntimeConfig found = parse_config_file(file);
    EXPECT_TRUE(found.file_found);
    EXPECT_EQ(found.config_path, file);
    EXPECT_EQ(found.display.width, 800u);

    // A missing file is not worth a warning, but the path that was tried is still recorded.
    const RuntimeConfig missing = parse_config_file(dir.path() / "absent.ini");
    EXPECT_FALSE(missing.file_found);
    EXPECT_EQ(missing.config_path, dir.path() / "absent.ini");
    EXPECT_TRUE(missing.warnings.empty());

    // A directory of that name is no configuration file.
    std::filesystem::create_directory(dir.path() / "folder.ini");
    EXPECT_FALSE(parse_config_file(dir.path() / "folder.ini").file_found);
}

// Devices and pipes give bytes forever or block; a file past the size limit is no settings file.
TEST(ConfigFile, ReadsOnlyRegularFilesOfASaneSize) {
    test::TempDirectory dir;
    const RuntimeConfig device = parse_config_file("/dev/zero");
    EXPECT_FALSE(device.file_found);
    EXPECT_TRUE(device.warnings.empty());

    const auto pipe = dir.path() / "pipe.ini";
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(parse_config_file(pipe).file_found);

    const auto big = dir.write("big.ini", "[Display]\nWidth = 800\n");
    // Growing the file fills it with null bytes and leaves the two settings at the front. It is
    // now one byte over the limit.
    std::filesystem::resize_file(big, (16u << 20) + 1);
    const RuntimeConfig refused = parse_config_file(big);
    EXPECT_FALSE(refused.file_found);
    // Width = 800 is at the start of the file, so the default here shows that not even the first
    // part was parsed.
    EXPECT_EQ(refused.display.width, RuntimeConfig{}.display.width);
    ASSERT_EQ(refused.warnings.size(), 1u);
    EXPECT_EQ(refused.warnings[0],
              big.string() + " is larger than 16 MiB and was not read; the defaults are used");

    // One byte less is exactly 16 MiB, which is still accepted. The settings come before the run
    // of null bytes, so that tail does not affect them.
    std::filesystem::resize_file(big, 16u << 20);
    const RuntimeConfig at_limit = parse_config_file(big);
    EXPECT_TRUE(at_limit.file_found);
    EXPECT_EQ(at_limit.display.width, 800u);
}

} // namespace
} // namespace marlix
