#include "psp_import.h"

    PSP_IMPORT_MODULE ThreadManForUser
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x446D8DE6, sceKernelCreateThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xF475845D, sceKernelStartThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xCEADEB47, sceKernelDelayThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x9ACE131E, sceKernelSleepThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xD59EAD2F, sceKernelWakeupThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x278C0DF5, sceKernelWaitThreadEnd
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x293B45B8, sceKernelGetThreadId
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x369ED59D, sceKernelGetSystemTimeLow
    PSP_IMPORT_MODULE_END ThreadManForUser
