/*
 * Checks how a guest path becomes a host path under the game root, mainly by comparing the result
 * of resolve_guest_path. The device prefix is dropped, the rest is split into elements at either
 * kind of slash, and each element is matched against the host tree, exactly first and then
 * ignoring case. An element of two dots is refused before any file is touched, while links found
 * in the tree are followed. The link test also opens and reads through the handlers, so path and
 * contents are checked together.
 */
#include "tests/io/io_fixture.h"

#include <filesystem>

namespace marlix::test {
namespace {

namespace fs = std::filesystem;

using GuestPaths = IoFixture;

TEST_F(GuestPaths, DevicePrefixesSeparatorsAndDotsAllMapUnderTheRoot) {
    tree.write("PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF", "x");
    const fs::path logo = rt->game_root / "PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF";
    // Empty and single-dot elements vanish, and a bare device or an empty path is the root itself.
    // Two dots count as a parent element just when they stand alone, so a..b is a plain name, and
    // a colon after the device prefix stays in the name. Neither a..b nor x:y exists in the tree:
    // a path resolves whether or not its file is there.
    const struct {
        const char* guest;
        fs::path host;
    } cases[] = {
        {"disc0:/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF", logo},
        {"disc0:\\PSP_GAME\\USRDIR\\RUNDATA\\PSP\\MOVIES\\LOGO.PMF", logo},
        {"umd0://PSP_GAME//USRDIR/RUNDATA/PSP/MOVIES///LOGO.PMF", logo},
        {"ms0:/./PSP_GAME/./USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF", logo},
        {"PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF", logo},
        {"disc0:", rt->game_root},
        {"", rt->game_root},
        {"disc0:/a..b", rt->game_root / "a..b"},
        {"host0:/x:y", rt->game_root / "x:y"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_guest_path(*rt, c.guest), c.host) << c.guest;
}

TEST_F(GuestPaths, MissingNamesAreFoundIgnoringLetterCase) {
    tree.write("psp_game/usrdir/data.bin", "d");
    // These two names differ just in case, so the test needs a host file system that keeps them
    // apart.
    tree.write("psp_game/usrdir/Exact.BIN", "e");
    tree.write("psp_game/usrdir/EXACT.bin", "f");
    EXPECT_EQ(resolve_guest_path(*rt, "disc0:/PSP_GAME/USRDIR/DATA.BIN"),
              rt->game_root / "psp_game/usrdir/data.bin");
    // An exact spelling always wins over another that differs only in case.
    EXPECT_EQ(resolve_guest_path(*rt, "disc0:/PSP_GAME/USRDIR/Exact.BIN"),
              rt->game_root / "psp_game/usrdir/Exact.BIN");
    // A name missing in every spelling keeps the game's own.
    EXPECT_EQ(resolve_guest_path(*rt, "disc0:/PSP_GAME/USRDIR/NONE.BIN"),
              rt->game_root / "psp_game/usrdir/NONE.BIN");
    // A file added after the directory was listed is still found.
    tree.write("psp_game/usrdir/later.bin", "l");
    // The earlier lookups have already searched this directory, so a remembered listing alone
    // would miss the new file.
    EXPECT_EQ(resolve_guest_path(*rt, "disc0:/PSP_GAME/USRDIR/LATER.BIN"),
              rt->game_root / "psp_game/usrdir/later.bin");
}

// The refusal goes by element, not by where the path ends up: ms0:/PSP/../SAVEDATA would stay
// inside the root and is still refused. Backslashes and single dots do not hide a parent element,
// and the message repeats the guest's text unchanged.
TEST_F(GuestPaths, EveryRouteOutOfTheRootTheGuestSpellsIsRefused) {
    const struct {
        const char* guest;
        const char* message;
    } cases[] = {
        {"ms0:/PSP/../SAVEDATA", "Rejected PSP path traversal: ms0:/PSP/../SAVEDATA"},
        {"disc0:/..", "Rejected PSP path traversal: disc0:/.."},
        {"disc0:\\PSP_GAME\\..\\..\\etc",
         "Rejected PSP path traversal: disc0:\\PSP_GAME\\..\\..\\etc"},
        {"disc0:/PSP_GAME/./../..", "Rejected PSP path traversal: disc0:/PSP_GAME/./../.."},
    };
    for (const auto& c : cases) {
        try {
            resolve_guest_path(*rt, c.guest);
            // Without this line a path that resolves normally would pass the test unnoticed,
            // because the check sits in the handler.
            ADD_FAILURE() << c.guest << " was accepted";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Rooted-looking elements are plain names inside the root.
    EXPECT_EQ(resolve_guest_path(*rt, "disc0:///etc/passwd"), rt->game_root / "etc/passwd");
}

// The guest cannot make links, so those in the tree are the player's own (a tree assembled from
// several places): they are followed, inside the tree or out of it.
TEST_F(GuestPaths, LinksInThePlayersTreeAreFollowedWhereverTheyLead) {
    TempDirectory outside;
    outside.write("USRDIR/DATA.BIN", "outside data");
    outside.write("single.txt", "one file");
    tree.write("PSP_GAME/USRDIR/REAL.BIN", "r");
    fs::create_directories(rt->game_root / "PSP_GAME");
    fs::create_directory_symlink(outside.path() / "USRDIR", rt->game_root / "PSP_GAME/LINKDIR");
    fs::create_symlink(outside.path() / "single.txt", rt->game_root / "PSP_GAME/LINK.TXT");
    fs::create_symlink(rt->game_root / "PSP_GAME/USRDIR/REAL.BIN",
                       rt->game_root / "PSP_GAME/USRDIR/ALIAS.BIN");
    // The host column names the link and not its target, so resolving must not replace a link by
    // the place it leads to. The lower-case row shows that case is also ignored for the link's
    // name and for names behind it.
    const struct {
        const char* guest;
        const char* host;
        const char* bytes;
    } cases[] = {
        {"disc0:/PSP_GAME/LINKDIR/DATA.BIN", "PSP_GAME/LINKDIR/DATA.BIN", "outside data"},
        {"disc0:/PSP_GAME/linkdir/data.bin", "PSP_GAME/LINKDIR/DATA.BIN", "outside data"},
        {"disc0:/PSP_GAME/LINK.TXT", "PSP_GAME/LINK.TXT", "one file"},
        {"disc0:/PSP_GAME/USRDIR/ALIAS.BIN", "PSP_GAME/USRDIR/ALIAS.BIN", "r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_guest_path(*rt, c.guest), rt->game_root / c.host) << c.guest;
        const u32 fd = open(c.guest);
        // A failed open ends the test here, since reading from an error code would just add a
        // misleading second failure.
        ASSERT_LT(fd, 0x80000000u) << c.guest;
        const u32 length = static_cast<u32>(std::string(c.bytes).size());
        // Asks for more than any of these files holds, so the count returned is the full length of
        // the target.
        EXPECT_EQ(call(sceIoRead, {fd, buffer_address, 64}), length) << c.guest;
        EXPECT_EQ(guest_bytes(buffer_address, length), c.bytes) << c.guest;
    }
}

} // namespace
} // namespace marlix::test
