/*
 * Gives readable names to imported PSP functions. A constant list of rows is turned into a hash
 * table by build_hle_name_table, and hle_function_name looks a function up by module and NID.
 * Insertion and lookup build their key through the same function, which the bridge also uses for
 * its call counts, so a counted key can be matched to a name. The table affects only the text of
 * messages and reports: a function may have a handler without a row here, or a row without a
 * handler.
 */
#include "runtime/imports/hle_names.h"

#include "runtime/format.h"

namespace marlix {

namespace {

// One row of the built-in list. It holds pointers to string literals so that the whole list can be
// a compile-time constant; std::string copies are made only when the table is built. A new row
// needs the exact module name the executable imports from, since lookup is case-sensitive and the
// same NID under another module is a different key.
struct NameRow {
    const char* module;
    u32 nid;
    const char* name;
};

// In the order the rows are added.
constexpr NameRow name_rows[] = {
    // IoFileMgrForUser
    {"IoFileMgrForUser", 0x109F50BC, "sceIoOpen"},
    {"IoFileMgrForUser", 0x810C4BC3, "sceIoClose"},
    {"IoFileMgrForUser", 0x6A638D83, "sceIoRead"},
    {"IoFileMgrForUser", 0x42EC03AC, "sceIoWrite"},
    {"IoFileMgrForUser", 0x27EB27B8, "sceIoLseek"},
    {"IoFileMgrForUser", 0x68963324, "sceIoLseek32"},
    {"IoFileMgrForUser", 0xACE946E8, "sceIoGetstat"},
    {"IoFileMgrForUser", 0x54F5FB11, "sceIoDevctl"},
    {"IoFileMgrForUser", 0xB293727F, "sceIoChangeAsyncPriority"},
    {"IoFileMgrForUser", 0xB29DDF9C, "sceIoDopen"},
    {"IoFileMgrForUser", 0xE3EB004C, "sceIoDread"},
    {"IoFileMgrForUser", 0xEB092469, "sceIoDclose"},
    // SysMemUserForUser
    {"SysMemUserForUser", 0xA291F107, "sceKernelMaxFreeMemSize"},
    {"SysMemUserForUser", 0x7591C7DB, "sceKernelSetCompiledSdkVersion"},
    {"SysMemUserForUser", 0xF77D77CB, "sceKernelSetCompilerVersion"},
    {"SysMemUserForUser", 0x237DBD4F, "sceKernelAllocPartitionMemory"},
    {"SysMemUserForUser", 0xB6D61D02, "sceKernelFreePartitionMemory"},
    {"SysMemUserForUser", 0x9D9A5BA1, "sceKernelGetBlockHeadAddr"},
    {"SysMemUserForUser", 0x13A5ABEF, "sceKernelPrintf"},
    // ThreadManForUser
    {"ThreadManForUser", 0x446D8DE6, "sceKernelCreateThread"},
    {"ThreadManForUser", 0xF475845D, "sceKernelStartThread"},
    {"ThreadManForUser", 0x809CE29B, "sceKernelExitDeleteThread"},
    {"ThreadManForUser", 0x293B45B8, "sceKernelGetThreadId"},
    {"ThreadManForUser", 0xCEADEB47, "sceKernelDelayThread"},
    {"ThreadManForUser", 0x278C0DF5, "sceKernelWaitThreadEnd"},
    {"ThreadManForUser", 0x68DA9E36, "sceKernelDelayThreadCB"},
    {"ThreadManForUser", 0xE81CAF8F, "sceKernelCreateCallback"},
    {"ThreadManForUser", 0xEDBA5844, "sceKernelDeleteCallback"},
    {"ThreadManForUser", 0xD6DA4BA1, "sceKernelCreateSema"},
    {"ThreadManForUser", 0x28B6489C, "sceKernelDeleteSema"},
    {"ThreadManForUser", 0x3F53E640, "sceKernelSignalSema"},
    {"ThreadManForUser", 0x4E3A1105, "sceKernelWaitSema"},
    {"ThreadManForUser", 0x110DEC9A, "sceKernelUSec2SysClock"},
    {"ThreadManForUser", 0xC8CD158C, "sceKernelUSec2SysClockWide"},
    {"ThreadManForUser", 0xBA6B92E2, "sceKernelSysClock2USec"},
    {"ThreadManForUser", 0xE1619D7C, "sceKernelSysClock2USecWide"},
    {"ThreadManForUser", 0xDB738F35, "sceKernelGetSystemTime"},
    {"ThreadManForUser", 0x82BC5777, "sceKernelGetSystemTimeWide"},
    {"ThreadManForUser", 0x369ED59D, "sceKernelGetSystemTimeLow"},
    {"ThreadManForUser", 0xEA748E31, "sceKernelChangeCurrentThreadAttr"},
    {"ThreadManForUser", 0x55C20A00, "sceKernelCreateEventFlag"},
    {"ThreadManForUser", 0xEF9E4C70, "sceKernelDeleteEventFlag"},
    {"ThreadManForUser", 0x1FB15A32, "sceKernelSetEventFlag"},
    {"ThreadManForUser", 0x812346E4, "sceKernelClearEventFlag"},
    {"ThreadManForUser", 0x402FCF22, "sceKernelWaitEventFlag"},
    {"ThreadManForUser", 0x328C546A, "sceKernelWaitEventFlagCB"},
    {"ThreadManForUser", 0x30FD48F0, "sceKernelPollEventFlag"},
    {"ThreadManForUser", 0xC07BB470, "sceKernelCreateFpl"},
    {"ThreadManForUser", 0xD979E9BF, "sceKernelAllocateFpl"},
    // sceSuspendForUser
    {"sceSuspendForUser", 0xEADB1BD7, "sceKernelPowerLock"},
    {"sceSuspendForUser", 0x3AEE7261, "sceKernelPowerUnlock"},
    {"sceSuspendForUser", 0x090CCB3F, "sceKernelPowerTick"},
    {"sceSuspendForUser", 0x3E0271D3, "sceKernelVolatileMemLock"},
    {"sceSuspendForUser", 0xA14F40B2, "sceKernelVolatileMemTryLock"},
    {"sceSuspendForUser", 0xA569E425, "sceKernelVolatileMemUnlock"},
    // UtilsForUser
    {"UtilsForUser", 0x37FB5C42, "sceKernelGetGPI"},
    {"UtilsForUser", 0x6AD345D7, "sceKernelSetGPO"},
    {"UtilsForUser", 0xBFA98062, "sceKernelDcacheInvalidateRange"},
    {"UtilsForUser", 0x79D1C3FA, "sceKernelDcacheWritebackAll"},
    {"UtilsForUser", 0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll"},
    {"UtilsForUser", 0x3EE30821, "sceKernelDcacheWritebackRange"},
    {"UtilsForUser", 0x34B9FA9E, "sceKernelDcacheWritebackInvalidateRange"},
    {"UtilsForUser", 0x80001C4C, "sceKernelDcacheProbe"},
    {"UtilsForUser", 0x16641D70, "sceKernelDcacheReadTag"},
    {"UtilsForUser", 0x4FD31C9D, "sceKernelIcacheProbe"},
    {"UtilsForUser", 0xFB05FAD0, "sceKernelIcacheReadTag"},
    {"UtilsForUser", 0x920F104A, "sceKernelIcacheInvalidateAll"},
    {"UtilsForUser", 0xC2DF770E, "sceKernelIcacheInvalidateRange"},
    // sceCtrl
    {"sceCtrl", 0x6A2774F3, "sceCtrlSetSamplingCycle"},
    {"sceCtrl", 0x02BAAD91, "sceCtrlGetSamplingCycle"},
    {"sceCtrl", 0x1F4011E6, "sceCtrlSetSamplingMode"},
    {"sceCtrl", 0xDA6B76A1, "sceCtrlGetSamplingMode"},
    {"sceCtrl", 0x3A622550, "sceCtrlPeekBufferPositive"},
    {"sceCtrl", 0xC152080A, "sceCtrlPeekBufferNegative"},
    {"sceCtrl", 0x1F803938, "sceCtrlReadBufferPositive"},
    {"sceCtrl", 0x60B81F86, "sceCtrlReadBufferNegative"},
    {"sceCtrl", 0xB1D0E5CD, "sceCtrlPeekLatch"},
    {"sceCtrl", 0x0B588501, "sceCtrlReadLatch"},
    // sceGe_user
    {"sceGe_user", 0xE47E40E4, "sceGeEdramGetAddr"},
    {"sceGe_user", 0x1F6752AD, "sceGeEdramGetSize"},
    {"sceGe_user", 0xB77905EA, "sceGeEdramSetAddrTranslation"},
    // sceUmdUser
    {"sceUmdUser", 0x46EBB729, "sceUmdCheckMedium"},
    {"sceUmdUser", 0x6B4A146C, "sceUmdGetDriveStat"},
    {"sceUmdUser", 0x8EF08FCE, "sceUmdWaitDriveStat"},
    {"sceUmdUser", 0xAEE7404D, "sceUmdRegisterUMDCallBack"},
    {"sceUmdUser", 0xBD2BDE07, "sceUmdUnRegisterUMDCallBack"},
    {"sceUmdUser", 0xC6183D47, "sceUmdActivate"},
    // LoadExecForUser
    {"LoadExecForUser", 0x4AC57943, "sceKernelRegisterExitCallback"},
};

} // namespace

// The key used by the name table. It forwards to hle_key so that names and call counts cannot
// drift into different spellings.
std::string hle_name_key(const std::string& module, u32 nid) {
    return hle_key(module, nid);
}

// Takes a view so that the bridge can pass its module name without first making a string.
std::string hle_key(std::string_view module, u32 nid) {
    std::string key(module);
    key += ':';
    // hex32 pads to eight digits, so NID 0x090CCB3F of sceSuspendForUser gives
    // "sceSuspendForUser:0x090CCB3F" with its leading zero. A key written without that zero would
    // not be found.
    key += hex32(nid);
    return key;
}

// Adds one name to a table, or replaces the one already there. Module and name are taken by value
// so that they can be moved into the entry.
void add_hle_name(HleNameTable& table, std::string module, u32 nid, std::string name) {
    // The key must be built before the next line moves module away.
    std::string key = hle_name_key(module, nid);
    // With insert_or_assign, the last name added for a key wins, so calling this after
    // build_hle_name_table overrides a built-in name.
    table.insert_or_assign(std::move(key), HleName{std::move(module), nid, std::move(name)});
}

HleNameTable build_hle_name_table() {
    HleNameTable table;
    // Rows are added in list order, so if two had the same module and NID, the later one would
    // give the name.
    for (const NameRow& row : name_rows) add_hle_name(table, row.module, row.nid, row.name);
    return table;
}

// Returns a copy of the name, which stays valid if the table later changes. An unknown function
// gives no value and is not an error; each caller picks its own fallback, the NID in hexadecimal
// for the bridge's stop message and "unknown" for the histogram.
std::optional<std::string> hle_function_name(const HleNameTable& table, const std::string& module,
                                             u32 nid) {
    // Uses find, since the table is const and a lookup must not add entries.
    const auto found = table.find(hle_name_key(module, nid));
    if (found == table.end()) return std::nullopt;
    return found->second.name;
}

} // namespace marlix
