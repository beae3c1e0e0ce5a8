#include "psp_import.h"

    PSP_IMPORT_MODULE sceDisplay
    PSP_IMPORT_FUNCTION sceDisplay, 0x0E20F177, sceDisplaySetMode
    PSP_IMPORT_MODULE_END sceDisplay

    PSP_IMPORT_MODULE LoadExecForUser
    PSP_IMPORT_FUNCTION LoadExecForUser, 0x05572A5F, sceKernelExitGame
    PSP_IMPORT_MODULE_END LoadExecForUser
