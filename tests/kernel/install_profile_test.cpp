// Profile installation: the state it leaves, and the handler table it binds.
#include "hle/kernel/callbacks.h"
#include "hle/kernel/thread_manager.h"
#include "hle/profile/binding_table.h"
#include "hle/profile/install_profile.h"
#include "hle/profile/trivial_handlers.h"
#include "runtime/memory.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>
#include <set>

namespace marlix {
namespace {

using test::KernelFixture;

// One expected line of the binding table, compared by position. Rows must stay in registration
// order and cannot be sorted or grouped: IoFileMgrForUser, for example, has rows both before and
// after those of sceRtc.
struct ExpectedRow {
    const char* module;
    // The 32-bit id by which PSP code imports a function. It is looked up together with the module
    // name, so the pair is the key and not the number alone.
    u32 nid;
    // 'B' bound to its own handler, 'Z' to the return-zero handler, 'O' to the return-one
    // handler, 'U' unbound (a service not built yet: the row's handler is null). Binding a row
    // changes its letter here.
    char state;
};

// Every row in registration order.
constexpr ExpectedRow expected_rows[] = {
    {"SysMemUserForUser", 0x7591C7DB, 'B'},
    {"SysMemUserForUser", 0xF77D77CB, 'Z'},
    {"SysMemUserForUser", 0xA291F107, 'B'},
    {"SysMemUserForUser", 0x237DBD4F, 'B'},
    {"SysMemUserForUser", 0x9D9A5BA1, 'B'},
    {"SysMemUserForUser", 0xB6D61D02, 'B'},
    {"ThreadManForUser", 0x446D8DE6, 'B'},
    {"ThreadManForUser", 0xF475845D, 'B'},
    {"ThreadManForUser", 0x809CE29B, 'B'},
    {"ThreadManForUser", 0x383F7BCC, 'B'},
    {"ThreadManForUser", 0x9FA03CD3, 'B'},
    {"ThreadManForUser", 0x9944F31F, 'B'},
    {"ThreadManForUser", 0x75156E8F, 'B'},
    {"ThreadManForUser", 0x293B45B8, 'B'},
    {"ThreadManForUser", 0x71BC9871, 'B'},
    {"ThreadManForUser", 0x110DEC9A, 'B'},
    {"ThreadManForUser", 0xC8CD158C, 'B'},
    {"ThreadManForUser", 0xBA6B92E2, 'B'},
    {"ThreadManForUser", 0xE1619D7C, 'B'},
    {"ThreadManForUser", 0xDB738F35, 'B'},
    {"ThreadManForUser", 0x82BC5777, 'B'},
    {"ThreadManForUser", 0x369ED59D, 'B'},
    {"ThreadManForUser", 0x64D4540E, 'Z'},
    {"ThreadManForUser", 0x8218B4DD, 'Z'},
    {"ThreadManForUser", 0xEA748E31, 'B'},
    {"ThreadManForUser", 0x9ACE131E, 'B'},
    {"ThreadManForUser", 0x82826F70, 'B'},
    {"ThreadManForUser", 0xD59EAD2F, 'B'},
    {"ThreadManForUser", 0xFCCFAD26, 'B'},
    {"ThreadManForUser", 0xAA73C935, 'B'},
    {"ThreadManForUser", 0x278C0DF5, 'B'},
    {"ThreadManForUser", 0xCEADEB47, 'B'},
    {"ThreadManForUser", 0x68DA9E36, 'B'},
    {"ThreadManForUser", 0xE81CAF8F, 'B'},
    {"ThreadManForUser", 0xEDBA5844, 'B'},
    {"ThreadManForUser", 0x349D6D6C, 'B'},
    {"ThreadManForUser", 0xD6DA4BA1, 'B'},
    {"ThreadManForUser", 0x28B6489C, 'B'},
    {"ThreadManForUser", 0x3F53E640, 'B'},
    {"ThreadManForUser", 0x4E3A1105, 'B'},
    {"ThreadManForUser", 0x6D212BAC, 'B'},
    {"ThreadManForUser", 0x58B1F937, 'B'},
    {"ThreadManForUser", 0x55C20A00, 'B'},
    {"ThreadManForUser", 0xEF9E4C70, 'B'},
    {"ThreadManForUser", 0x1FB15A32, 'B'},
    {"ThreadManForUser", 0x812346E4, 'B'},
    {"ThreadManForUser", 0x402FCF22, 'B'},
    {"ThreadManForUser", 0x328C546A, 'B'},
    {"ThreadManForUser", 0x30FD48F0, 'B'},
    {"ThreadManForUser", 0xC07BB470, 'B'},
    {"ThreadManForUser", 0xD979E9BF, 'B'},
    {"ThreadManForUser", 0x623AE665, 'B'},
    {"ThreadManForUser", 0xF6414A71, 'B'},
    {"ThreadManForUser", 0xED1410E0, 'B'},
    {"sceSuspendForUser", 0x3E0271D3, 'B'},
    {"sceSuspendForUser", 0xA14F40B2, 'B'},
    {"sceSuspendForUser", 0xA569E425, 'B'},
    {"sceSuspendForUser", 0xEADB1BD7, 'B'},
    {"sceSuspendForUser", 0x3AEE7261, 'B'},
    {"sceSuspendForUser", 0x090CCB3F, 'Z'},
    {"UtilsForUser", 0x37FB5C42, 'B'},
    {"UtilsForUser", 0x6AD345D7, 'B'},
    {"UtilsForUser", 0xBFA98062, 'Z'},
    {"UtilsForUser", 0x79D1C3FA, 'Z'},
    {"UtilsForUser", 0xB435DEC5, 'Z'},
    {"UtilsForUser", 0x3EE30821, 'Z'},
    {"UtilsForUser", 0x34B9FA9E, 'Z'},
    {"UtilsForUser", 0x920F104A, 'Z'},
    {"UtilsForUser", 0xC2DF770E, 'Z'},
    {"UtilsForUser", 0x80001C4C, 'Z'},
    {"UtilsForUser", 0x16641D70, 'Z'},
    {"UtilsForUser", 0x4FD31C9D, 'Z'},
    {"UtilsForUser", 0xFB05FAD0, 'Z'},
    {"sceCtrl", 0x6A2774F3, 'B'},
    {"sceCtrl", 0x02BAAD91, 'B'},
    {"sceCtrl", 0x1F4011E6, 'B'},
    {"sceCtrl", 0xDA6B76A1, 'B'},
    {"sceCtrl", 0x3A622550, 'B'},
    {"sceCtrl", 0x1F803938, 'B'},
    {"sceCtrl", 0xC152080A, 'B'},
    {"sceCtrl", 0x60B81F86, 'B'},
    {"sceCtrl", 0xB1D0E5CD, 'B'},
    {"sceCtrl", 0x0B588501, 'B'},
    {"sceGe_user", 0xE47E40E4, 'B'},
    {"sceGe_user", 0x1F6752AD, 'B'},
    {"sceGe_user", 0xB77905EA, 'B'},
    {"sceGe_user", 0xA4FC06A4, 'B'},
    {"sceGe_user", 0x05DB22CE, 'B'},
    {"sceGe_user", 0xAB49E76A, 'B'},
    {"sceGe_user", 0x1C0D95A6, 'B'},
    {"sceGe_user", 0x5FB86AB0, 'B'},
    {"sceGe_user", 0xE0D68148, 'B'},
    {"sceGe_user", 0x03444EB4, 'B'},
    {"sceGe_user", 0xB287BD61, 'B'},
    {"sceGe_user", 0xDC93CFEF, 'B'},
    {"sceGe_user", 0x438A385A, 'B'},
    {"sceGe_user", 0x0BF608FB, 'B'},
    {"InterruptManager", 0xCA04A2B9, 'B'},
    {"InterruptManager", 0xD61E6961, 'B'},
    {"InterruptManager", 0xFB8E22EC, 'B'},
    {"InterruptManager", 0x8A389411, 'B'},
    {"InterruptManager", 0x5CB5A78B, 'B'},
    {"InterruptManager", 0x7860E0DC, 'B'},
    {"InterruptManager", 0xFC4374B8, 'B'},
    {"sceDisplay", 0x0E20F177, 'B'},
    {"sceDisplay", 0xDEA197D4, 'B'},
    {"sceDisplay", 0x289D82FE, 'B'},
    {"sceDisplay", 0xEEDA2E54, 'B'},
    {"sceDisplay", 0xDBA6C4C4, 'B'},
    {"sceDisplay", 0x9C6EAAD7, 'B'},
    {"sceDisplay", 0x4D4E10EC, 'B'},
    {"sceDisplay", 0x36CDFADE, 'B'},
    {"sceDisplay", 0x8EB9EC49, 'B'},
    {"sceDisplay", 0x984C27E7, 'B'},
    {"sceDisplay", 0x46F186C3, 'B'},
    {"sceDisplay", 0xB4F378FA, 'O'},
    {"sceUtility", 0x50C4CD57, 'B'},
    {"sceUtility", 0xD4B95FFB, 'B'},
    {"sceUtility", 0x8874DBE0, 'B'},
    {"sceUtility", 0x9790B33C, 'B'},
    {"sceAudio", 0x5EC81C55, 'B'},
    {"sceAudio", 0x6FC46853, 'B'},
    {"sceAudio", 0xB011922F, 'B'},
    {"sceAudio", 0xCB2E439E, 'B'},
    {"sceAudio", 0x95FD0C2D, 'B'},
    {"sceAudio", 0xB7E1D8E7, 'B'},
    {"sceAudio", 0xE2D56B2D, 'B'},
    {"sceAudio", 0x13F592BC, 'B'},
    {"sceAudio", 0x136CAF51, 'B'},
    {"sceAudio", 0x01562BA3, 'B'},
    {"sceAudio", 0x38553111, 'B'},
    {"sceAudio", 0x5C37C0AE, 'B'},
    {"sceAudio", 0x2D53F36E, 'B'},
    {"sceAudio", 0xE0727056, 'B'},
    {"sceAtrac3plus", 0x0FAE370E, 'B'},
    {"sceAtrac3plus", 0x61EB33F5, 'B'},
    {"sceAtrac3plus", 0x5D268707, 'B'},
    {"sceAtrac3plus", 0x7DB31251, 'B'},
    {"sceAtrac3plus", 0x6A8C3CD5, 'B'},
    {"sceAtrac3plus", 0x9AE849A7, 'B'},
    {"sceAtrac3plus", 0xA554A158, 'B'},
    {"sceAtrac3plus", 0xA2BBA8BE, 'B'},
    {"sceAtrac3plus", 0xFAA4F89B, 'B'},
    {"sceAtrac3plus", 0x868120B5, 'B'},
    {"sceAtrac3plus", 0xE88F759B, 'B'},
    {"sceAtrac3plus", 0x2DD3E298, 'B'},
    {"sceAtrac3plus", 0x644E5607, 'B'},
    {"sceWlanDrv", 0xD7763699, 'Z'},
    {"sceSasCore", 0x42778A9F, 'B'},
    {"sceSasCore", 0x99944089, 'B'},
    {"sceSasCore", 0xB7660A23, 'B'},
    {"sceSasCore", 0xAD84D37F, 'B'},
    {"sceSasCore", 0x440CA7D8, 'B'},
    {"sceSasCore", 0x019B25EB, 'B'},
    {"sceSasCore", 0x9EC3676A, 'B'},
    {"sceSasCore", 0x5F9529F6, 'B'},
    {"sceSasCore", 0xCBCD4F79, 'B'},
    {"sceSasCore", 0x76F01ACA, 'B'},
    {"sceSasCore", 0xA0CF2FA4, 'B'},
    {"sceSasCore", 0x787D04D5, 'B'},
    {"sceSasCore", 0x2C8E6AB3, 'B'},
    {"sceSasCore", 0x68A46B95, 'B'},
    {"sceSasCore", 0x74AE582A, 'B'},
    {"sceSasCore", 0x33D4AB37, 'B'},
    {"sceSasCore", 0x267A6DD2, 'B'},
    {"sceSasCore", 0xD5A229C9, 'B'},
    {"sceSasCore", 0xF983B186, 'B'},
    {"sceSasCore", 0xA3589D81, 'B'},
    {"sceSasCore", 0x50A14DFC, 'B'},
    {"scePower", 0x04B7766E, 'Z'},
    {"scePower", 0xDFA8BAF8, 'Z'},
    {"sceUmdUser", 0xAEE7404D, 'Z'},
    {"sceUmdUser", 0xBD2BDE07, 'Z'},
    {"sceUmdUser", 0x46EBB729, 'O'},
    {"sceUmdUser", 0x6B4A146C, 'B'},
    {"sceUmdUser", 0x8EF08FCE, 'Z'},
    {"sceUmdUser", 0xC6183D47, 'Z'},
    {"LoadExecForUser", 0x4AC57943, 'Z'},
    {"sceMpeg", 0x682A619B, 'Z'},
    {"sceMpeg", 0x874624D6, 'Z'},
    {"sceMpeg", 0xD7A29F46, 'B'},
    {"sceMpeg", 0xC132E22F, 'B'},
    {"sceMpeg", 0x37295ED8, 'B'},
    {"sceMpeg", 0xD8C5F121, 'B'},
    {"sceMpeg", 0x21FF80E4, 'B'},
    {"sceMpeg", 0x611E9E11, 'B'},
    {"sceMpeg", 0x42560F23, 'B'},
    {"sceMpeg", 0x591A4AA2, 'B'},
    {"sceMpeg", 0x707B7629, 'B'},
    {"sceMpeg", 0xA780CF7E, 'B'},
    {"sceMpeg", 0xCEB870B1, 'B'},
    {"sceMpeg", 0x167AFD9E, 'B'},
    {"sceMpeg", 0xF8DCB679, 'B'},
    {"sceMpeg", 0x800C44DF, 'B'},
    {"sceMpeg", 0x0E3C2E9D, 'B'},
    {"sceMpeg", 0x740FCCD1, 'B'},
    {"sceMpeg", 0xE1CE83A7, 'B'},
    {"sceMpeg", 0xFE246728, 'B'},
    {"sceMpeg", 0xB240A59E, 'B'},
    {"sceMpeg", 0xB5F6DC87, 'B'},
    {"sceMpeg", 0x606A4649, 'B'},
    {"sceMpeg", 0x13407F13, 'B'},
    {"ModuleMgrForUser", 0xB7F46618, 'B'},
    {"ModuleMgrForUser", 0x50F0C1EC, 'B'},
    {"ModuleMgrForUser", 0xD1FF982A, 'B'},
    {"ModuleMgrForUser", 0x2E0911AA, 'B'},
    {"IoFileMgrForUser", 0x54F5FB11, 'B'},
    {"IoFileMgrForUser", 0xB293727F, 'Z'},
    {"IoFileMgrForUser", 0xB29DDF9C, 'B'},
    {"IoFileMgrForUser", 0xE3EB004C, 'B'},
    {"IoFileMgrForUser", 0xEB092469, 'B'},
    {"sceRtc", 0xC41C2853, 'B'},
    {"sceRtc", 0x3F7AD767, 'B'},
    {"sceRtc", 0x6FF40ACC, 'B'},
    {"sceRtc", 0x7ED29E40, 'B'},
    {"sceRtc", 0x4CFA57B0, 'B'},
    {"sceRtc", 0xE7C27D1B, 'B'},
    {"sceRtc", 0x34885E0D, 'B'},
    {"sceRtc", 0x779242A2, 'B'},
    {"sceRtc", 0x9ED0AE87, 'B'},
    {"IoFileMgrForUser", 0xACE946E8, 'B'},
    {"IoFileMgrForUser", 0x109F50BC, 'B'},
    {"IoFileMgrForUser", 0x27EB27B8, 'B'},
    {"IoFileMgrForUser", 0x68963324, 'B'},
    {"IoFileMgrForUser", 0x810C4BC3, 'B'},
    {"IoFileMgrForUser", 0x6A638D83, 'B'},
};

// The key of an import without an expected state. It stands for a pair that must have no row at
// all, unlike state 'U', which is a row whose handler is null.
struct Pair {
    const char* module;
    u32 nid;
};

// Imports of the game that no handler serves.
constexpr Pair unbound_imports[] = {
    {"IoFileMgrForUser", 0x42EC03AC},
    {"IoFileMgrForUser", 0x71B19E77},
    {"IoFileMgrForUser", 0x779103A0},
    {"IoFileMgrForUser", 0x06A70004},
    {"IoFileMgrForUser", 0x89AA9906},
    {"IoFileMgrForUser", 0xA0B5A7C2},
    {"IoFileMgrForUser", 0xE23EEC33},
    {"IoFileMgrForUser", 0xFF5940B6},
    {"IoFileMgrForUser", 0x3251EA56},
    {"Kernel_Library", 0x092968F4},
    {"Kernel_Library", 0x5F10D406},
    {"LoadExecForUser", 0x05572A5F},
    {"ModuleMgrForUser", 0xD8B73127},
    {"ModuleMgrForUser", 0xF0A26395},
    {"ModuleMgrForUser", 0x8F2DF740},
    {"StdioForUser", 0x172D316E},
    {"StdioForUser", 0xA6BAB2E9},
    {"StdioForUser", 0xF78BA90A},
    {"SysMemUserForUser", 0x13A5ABEF},
    {"UtilsForUser", 0x71EC4271},
    {"UtilsForUser", 0x91E4F6A7},
    {"UtilsForUser", 0x27CC57F0},
    {"sceDisplay", 0x773DD3A3},
    {"sceUmdUser", 0x20628E6F},
    {"sceUmdUser", 0x56202973},
    {"sceUtility", 0x1579A159},
    {"sceUtility", 0x2AD8E239},
    {"sceUtility", 0x34B78343},
    {"sceUtility", 0x64D50C56},
    {"sceUtility", 0x67AF3428},
    {"sceUtility", 0x95FC253B},
    {"sceUtility", 0x9A1C91D7},
    {"sceUtility", 0xA5DA2406},
    {"sceUtility", 0xC629AF26},
    {"scePower", 0xEA382A27},
    {"sceNet", 0x0BF0A3AE},
    {"sceNet", 0x281928A9},
    {"sceNet", 0x39AF39A6},
    {"sceNet", 0x89360950},
    {"sceNetAdhoc", 0x157E6225},
    {"sceNetAdhoc", 0x4DA4C788},
    {"sceNetAdhoc", 0x6F92741B},
    {"sceNetAdhoc", 0x7F27BB5E},
    {"sceNetAdhoc", 0x877F6D66},
    {"sceNetAdhoc", 0x8BEA2B3E},
    {"sceNetAdhoc", 0x9AC2EEAC},
    {"sceNetAdhoc", 0x9DF81198},
    {"sceNetAdhoc", 0xA62C6F57},
    {"sceNetAdhoc", 0xABED3790},
    {"sceNetAdhoc", 0xDFE53E03},
    {"sceNetAdhoc", 0xE08BDAC1},
    {"sceNetAdhoc", 0xE1D621D7},
    {"sceNetAdhoc", 0xFC6FC07B},
    {"sceNetAdhocctl", 0x08FFF7A0},
    {"sceNetAdhocctl", 0x0AD043ED},
    {"sceNetAdhocctl", 0x20B317A0},
    {"sceNetAdhocctl", 0x34401D65},
    {"sceNetAdhocctl", 0x5E7F79C9},
    {"sceNetAdhocctl", 0x81AEE1BE},
    {"sceNetAdhocctl", 0x8916C003},
    {"sceNetAdhocctl", 0x9D689E13},
    {"sceNetAdhocctl", 0xE26F226E},
    {"sceNetAdhocctl", 0xEC0635C1},
    {"sceNetAdhocMatching", 0x2A2A1E07},
    {"sceNetAdhocMatching", 0x32B156B3},
    {"sceNetAdhocMatching", 0x5E3D4B79},
    {"sceNetAdhocMatching", 0x7945ECDA},
    {"sceNetAdhocMatching", 0x93EF3843},
    {"sceNetAdhocMatching", 0xB58E61B7},
    {"sceNetAdhocMatching", 0xCA5EDA6F},
    {"sceNetAdhocMatching", 0xEA3C6108},
    {"sceNetAdhocMatching", 0xF16EAF4F},
    {"sceRtc", 0x011F03C1},
};

// Walks the real table and expected_rows side by side, so adding, removing or moving a binding
// needs the same change in expected_rows. The pairs collected on the way then serve to check that
// the unbound imports really are absent.
TEST(BindingTable, HoldsEveryPairOnceInRegistrationOrder) {
    const auto table = ombrel::binding_table();
    // Stops the test on a mismatch, because the loop below runs to the table's length and would
    // index past the end of expected_rows if the table were longer.
    ASSERT_EQ(table.size(), std::size(expected_rows));
    // Holds std::string and not a char pointer, so that equal names compare equal wherever their
    // text is stored.
    std::set<std::pair<std::string, u32>> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ExpectedRow& e = expected_rows[i];
        EXPECT_EQ(std::string(table[i].module), e.module) << i;
        // The index is printed because one inserted or missing row shifts all rows after it; the
        // first failing index is the place to look.
        EXPECT_EQ(table[i].nid, e.nid) << i << " " << e.module;
        // emplace reports false in second when the pair is already in the set, which means that
        // the table binds the same import twice.
        EXPECT_TRUE(seen.emplace(table[i].module, table[i].nid).second) << "twice: " << e.module;
        const auto handler = table[i].handler;
        switch (e.state) {
        // Trivial rows must use exactly the shared handler. A private function that also returns
        // zero would fail here and would need the letter 'B'.
        case 'Z': EXPECT_EQ(handler, ombrel::return_zero_handler) << hex32(e.nid); break;
        case 'O': EXPECT_EQ(handler, ombrel::return_one_handler) << hex32(e.nid); break;
        case 'U': EXPECT_EQ(handler, nullptr) << hex32(e.nid); break;
        case 'B':
            // 'B' is defined by exclusion: the handler is not null and is neither of the two
            // shared ones. A service that goes from a trivial handler to a real one therefore
            // fails under its old letter until that is changed to 'B'.
            EXPECT_NE(handler, nullptr) << hex32(e.nid);
            EXPECT_NE(handler, ombrel::return_zero_handler) << hex32(e.nid);
            EXPECT_NE(handler, ombrel::return_one_handler) << hex32(e.nid);
            break;
        // A mistyped letter fails here instead of letting its row pass unchecked.
        default: ADD_FAILURE() << "no expected state for " << e.module << " " << hex32(e.nid);
        }
    }
    // Relies on the set filled by the loop above, so it has to come after it. When one of these
    // imports gets a handler, its pair must leave unbound_imports and appear in expected_rows at
    // its place in the registration order.
    for (const Pair& p : unbound_imports)
        EXPECT_EQ(seen.count({p.module, p.nid}), 0u) << p.module << " " << hex32(p.nid);
}

// Asks only for a handler that is not null, so rows served by the return-zero handler, such as
// ThreadManForUser 0x64D4540E, pass as well. It reads the table alone, so marking a row of these
// two modules 'U' in expected_rows does not get round it.
TEST(BindingTable, ThreadAndClockRowsAreBound) {
    for (const auto& row : ombrel::binding_table()) {
        // Copied into a std::string so that the comparisons below compare text and not addresses.
        const std::string module = row.module;
        if (module == "ThreadManForUser" || module == "sceRtc") {
            EXPECT_NE(row.handler, nullptr) << row.name;
        }
    }
}

// Constructing the fixture is enough to install the profile; the checks up to the two calls at the
// end read the state as installation left it. Those calls come last because they create a thread
// and a callback and so change the tables.
TEST(InstallProfile, LeavesOneRunningThreadAndFreshTables) {
    KernelFixture fx;
    ThreadManagerState& s = thread_manager();
    // An assertion, since the at(0) below needs a thread with uid 0 to exist.
    ASSERT_EQ(s.threads.size(), 1u);
    const KernelThread& t = s.threads.at(0);
    EXPECT_EQ(t.name, "module_start");
    EXPECT_EQ(t.state, ThreadState::Running);
    // 32 is the 0x20 that the create_thread call below passes too, so that new thread is exactly
    // as urgent as module_start.
    EXPECT_EQ(t.priority, 32u);
    // The stack spans 0x0C000000 - 0x0BFF0000 = 0x10000 bytes, or 64 KiB. The k0 block takes its
    // top 0x100 bytes, from 0x0BFFFF00 up to the end.
    EXPECT_EQ(t.stack_end, 0x0C000000u);
    EXPECT_EQ(t.stack_base, 0x0BFF0000u);
    EXPECT_EQ(t.k0_block, 0x0BFFFF00u);
    // The manager's mark sits at the low end of this stack, which keeps the whole 64 KiB above it
    // for module_start.
    EXPECT_EQ(s.stack_top, t.stack_base);
    EXPECT_EQ(s.current_uid, 0);
    // The running thread is recorded both in the manager and in these globals, and installation
    // must leave the two in agreement.
    EXPECT_EQ(current_thread_uid, 0);
    EXPECT_STREQ(current_thread_name, "module_start");
    // Register 26 is k0 on MIPS. It points at the thread's block, and sp starts at the same
    // address, so a stack that grows downward never runs into the block.
    EXPECT_EQ(fx.ctx().gpr[26], t.k0_block);
    EXPECT_EQ(fx.ctx().gpr[reg_sp], t.k0_block);
    // The block lives in guest memory, so it is read back with load32: the word at 0x0BFFFF00 +
    // 0xC8 = 0x0BFFFFC8 holds the stack base, and the one at 0x0BFFFFF8 has all its bits set.
    EXPECT_EQ(load32(fx.rt(), t.k0_block + 0xC8), t.stack_base);
    EXPECT_EQ(load32(fx.rt(), t.k0_block + 0xF8), 0xFFFFFFFFu);
    EXPECT_EQ(virtual_time_us, 0u);
    // The hook is a global that installation sets, so a test that installs a profile without this
    // fixture has to clear it itself when it is done.
    EXPECT_EQ(post_hle_hook, post_hle_callback_hook);
    // Guest addresses 0 and 4 are return targets and not game code. A thread that jumps to 0 ends,
    // and a callback or interrupt handler that jumps to 4 gives control back to the saved frame,
    // so both need a function there.
    EXPECT_EQ(fx.rt().functions.at(0).name, "psp_thread_return");
    EXPECT_EQ(fx.rt().functions.at(4).name, "psp_interrupt_return");

    // The first new thread gets uid 1, because 0 belongs to module_start.
    EXPECT_EQ(fx.call(test::threadman, test::nid::create_thread,
                      {0, KernelFixture::main_entry, 0x20, 0x1000, 0}),
              1u);
    // Callback ids come from a range of their own that starts at 512, so the thread created just
    // before does not shift them.
    EXPECT_EQ(fx.call(test::threadman, 0xE81CAF8F, {0, KernelFixture::main_entry, 0}), 512u);
}

// Kernel state is global and outlives a single installation. The test dirties the thread table,
// the clock and the pending events, installs again, and expects nothing of them to remain.
TEST(InstallProfile, AgainStartsFromNothing) {
    KernelFixture fx;
    // Uses up uid 1, so the next_uid check below would fail if the counter were not set back.
    fx.call(test::threadman, test::nid::create_thread,
            {0, KernelFixture::main_entry, 0x20, 0x1000, 0});
    virtual_time_us = 12345;
    // The [] creates the entry for thread 0 as well as the event. The table itself must be empty
    // afterwards, so draining the queue and leaving the entry behind would not be enough.
    pending_ge_callbacks()[0].push_back({1, 2, 3, 4});
    fx.reset();
    EXPECT_EQ(thread_manager().threads.size(), 1u);
    EXPECT_EQ(thread_manager().next_uid, 1);
    EXPECT_EQ(virtual_time_us, 0u);
    EXPECT_TRUE(pending_ge_callbacks().empty());
}

// Calling an import that has no handler must end the run with a reason that tells which import it
// was, so that a missing service is noticed at its first call.
TEST(InstallProfile, UnboundImportsStopTheRunByNameOrNid) {
    // One case for each form of the message: where the function's name is known it follows the
    // module, and otherwise the nid is printed as 0x and eight hex digits.
    const std::pair<Pair, const char*> cases[] = {
        {{"IoFileMgrForUser", 0x42EC03AC}, "Missing HLE import IoFileMgrForUser::sceIoWrite"},
        {{"sceNet", 0x0BF0A3AE}, "Missing HLE import sceNet::0x0BF0A3AE"},
    };
    for (const auto& [pair, reason] : cases) {
        // A new fixture for each case, because the first missing import leaves its runtime stopped
        // with its own reason.
        KernelFixture fx;
        // The return value is ignored, since the call has no handler to produce one; the stop flag
        // and the reason are the result.
        fx.call(pair.module, pair.nid);
        EXPECT_TRUE(fx.rt().stopped);
        EXPECT_EQ(fx.rt().stop_reason, reason);
    }
}

TEST(InstallProfile, TrivialHandlers) {
    KernelFixture fx;
    // Goes through the import call and not the table, so it checks that the shared handlers really
    // deliver their value to the guest. These two are the rows marked 'O'.
    EXPECT_EQ(fx.call("sceUmdUser", 0x46EBB729), 1u);
    EXPECT_EQ(fx.call("sceDisplay", 0xB4F378FA), 1u);
    // v0 starts at 7 so that the 0 below must have been written by the handler and cannot be left
    // over from earlier.
    fx.ctx().gpr[reg_v0] = 7;
    EXPECT_EQ(fx.call("UtilsForUser", 0x79D1C3FA), 0u);
}

} // namespace
} // namespace marlix
