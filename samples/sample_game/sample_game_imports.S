#include "psp_import.h"

    PSP_IMPORT_MODULE IoFileMgrForUser
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x109F50BC, sceIoOpen
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x6A638D83, sceIoRead
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x810C4BC3, sceIoClose
    PSP_IMPORT_MODULE_END IoFileMgrForUser

    PSP_IMPORT_MODULE sceDisplay
    PSP_IMPORT_FUNCTION sceDisplay, 0x0E20F177, sceDisplaySetMode
    PSP_IMPORT_FUNCTION sceDisplay, 0x289D82FE, sceDisplaySetFrameBuf
    PSP_IMPORT_MODULE_END sceDisplay

    PSP_IMPORT_MODULE ThreadManForUser
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x369ED59D, sceKernelGetSystemTimeLow
    PSP_IMPORT_MODULE_END ThreadManForUser

    PSP_IMPORT_MODULE LoadExecForUser
    PSP_IMPORT_FUNCTION LoadExecForUser, 0x05572A5F, sceKernelExitGame
    PSP_IMPORT_MODULE_END LoadExecForUser
