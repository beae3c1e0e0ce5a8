#include "psp_import.h"

    PSP_IMPORT_MODULE ThreadManForUser
    PSP_IMPORT_FUNCTION_WIDE ThreadManForUser, 0x446D8DE6, sceKernelCreateThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xF475845D, sceKernelStartThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x809CE29B, sceKernelExitDeleteThread
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x278C0DF5, sceKernelWaitThreadEnd
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xCEADEB47, sceKernelDelayThread
    PSP_IMPORT_FUNCTION_WIDE ThreadManForUser, 0xD6DA4BA1, sceKernelCreateSema
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x28B6489C, sceKernelDeleteSema
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x3F53E640, sceKernelSignalSema
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x4E3A1105, sceKernelWaitSema
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x55C20A00, sceKernelCreateEventFlag
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xEF9E4C70, sceKernelDeleteEventFlag
    PSP_IMPORT_FUNCTION ThreadManForUser, 0x1FB15A32, sceKernelSetEventFlag
    PSP_IMPORT_FUNCTION_WIDE ThreadManForUser, 0x402FCF22, sceKernelWaitEventFlag
    PSP_IMPORT_FUNCTION_WIDE ThreadManForUser, 0xC07BB470, sceKernelCreateFpl
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xD979E9BF, sceKernelAllocateFpl
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xF6414A71, sceKernelFreeFpl
    PSP_IMPORT_FUNCTION ThreadManForUser, 0xED1410E0, sceKernelDeleteFpl
    PSP_IMPORT_MODULE_END ThreadManForUser

    PSP_IMPORT_MODULE SysMemUserForUser
    PSP_IMPORT_FUNCTION SysMemUserForUser, 0x7591C7DB, sceKernelSetCompiledSdkVersion
    PSP_IMPORT_FUNCTION_WIDE SysMemUserForUser, 0x237DBD4F, sceKernelAllocPartitionMemory
    PSP_IMPORT_FUNCTION SysMemUserForUser, 0x9D9A5BA1, sceKernelGetBlockHeadAddr
    PSP_IMPORT_FUNCTION SysMemUserForUser, 0xB6D61D02, sceKernelFreePartitionMemory
    PSP_IMPORT_MODULE_END SysMemUserForUser

    PSP_IMPORT_MODULE UtilsForUser
    PSP_IMPORT_FUNCTION UtilsForUser, 0x79D1C3FA, sceKernelDcacheWritebackAll
    PSP_IMPORT_MODULE_END UtilsForUser

    PSP_IMPORT_MODULE InterruptManager
    PSP_IMPORT_FUNCTION InterruptManager, 0xCA04A2B9, sceKernelRegisterSubIntrHandler
    PSP_IMPORT_FUNCTION InterruptManager, 0xD61E6961, sceKernelReleaseSubIntrHandler
    PSP_IMPORT_FUNCTION InterruptManager, 0xFB8E22EC, sceKernelEnableSubIntr
    PSP_IMPORT_FUNCTION InterruptManager, 0x8A389411, sceKernelDisableSubIntr
    PSP_IMPORT_MODULE_END InterruptManager

    PSP_IMPORT_MODULE IoFileMgrForUser
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x109F50BC, sceIoOpen
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x6A638D83, sceIoRead
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0x810C4BC3, sceIoClose
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0xB29DDF9C, sceIoDopen
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0xE3EB004C, sceIoDread
    PSP_IMPORT_FUNCTION IoFileMgrForUser, 0xEB092469, sceIoDclose
    PSP_IMPORT_MODULE_END IoFileMgrForUser

    PSP_IMPORT_MODULE sceDisplay
    PSP_IMPORT_FUNCTION sceDisplay, 0x0E20F177, sceDisplaySetMode
    PSP_IMPORT_FUNCTION sceDisplay, 0x289D82FE, sceDisplaySetFrameBuf
    PSP_IMPORT_FUNCTION sceDisplay, 0x984C27E7, sceDisplayWaitVblankStart
    PSP_IMPORT_MODULE_END sceDisplay

    PSP_IMPORT_MODULE sceGe_user
    PSP_IMPORT_FUNCTION sceGe_user, 0xE47E40E4, sceGeEdramGetAddr
    PSP_IMPORT_FUNCTION sceGe_user, 0xA4FC06A4, sceGeSetCallback
    PSP_IMPORT_FUNCTION sceGe_user, 0x05DB22CE, sceGeUnsetCallback
    PSP_IMPORT_FUNCTION sceGe_user, 0xAB49E76A, sceGeListEnQueue
    PSP_IMPORT_FUNCTION sceGe_user, 0x03444EB4, sceGeListSync
    PSP_IMPORT_FUNCTION sceGe_user, 0xB287BD61, sceGeDrawSync
    PSP_IMPORT_MODULE_END sceGe_user

    PSP_IMPORT_MODULE sceCtrl
    PSP_IMPORT_FUNCTION sceCtrl, 0x6A2774F3, sceCtrlSetSamplingCycle
    PSP_IMPORT_FUNCTION sceCtrl, 0x1F4011E6, sceCtrlSetSamplingMode
    PSP_IMPORT_FUNCTION sceCtrl, 0x1F803938, sceCtrlReadBufferPositive
    PSP_IMPORT_MODULE_END sceCtrl

    PSP_IMPORT_MODULE sceUtility
    PSP_IMPORT_FUNCTION sceUtility, 0x50C4CD57, sceUtilitySavedataInitStart
    PSP_IMPORT_FUNCTION sceUtility, 0xD4B95FFB, sceUtilitySavedataUpdate
    PSP_IMPORT_FUNCTION sceUtility, 0x8874DBE0, sceUtilitySavedataGetStatus
    PSP_IMPORT_FUNCTION sceUtility, 0x9790B33C, sceUtilitySavedataShutdownStart
    PSP_IMPORT_MODULE_END sceUtility

    PSP_IMPORT_MODULE sceAudio
    PSP_IMPORT_FUNCTION sceAudio, 0x5EC81C55, sceAudioChReserve
    PSP_IMPORT_FUNCTION sceAudio, 0x6FC46853, sceAudioChRelease
    PSP_IMPORT_FUNCTION sceAudio, 0x136CAF51, sceAudioOutputBlocking
    PSP_IMPORT_FUNCTION sceAudio, 0x38553111, sceAudioSRCChReserve
    PSP_IMPORT_FUNCTION sceAudio, 0x5C37C0AE, sceAudioSRCChRelease
    PSP_IMPORT_FUNCTION sceAudio, 0xE0727056, sceAudioSRCOutputBlocking
    PSP_IMPORT_MODULE_END sceAudio
    PSP_IMPORT_MODULE sceSasCore
    PSP_IMPORT_FUNCTION_WIDE sceSasCore, 0x42778A9F, __sceSasInit
    PSP_IMPORT_FUNCTION_WIDE sceSasCore, 0x99944089, __sceSasSetVoice
    PSP_IMPORT_FUNCTION sceSasCore, 0xAD84D37F, __sceSasSetPitch
    PSP_IMPORT_FUNCTION_WIDE sceSasCore, 0x440CA7D8, __sceSasSetVolume
    PSP_IMPORT_FUNCTION sceSasCore, 0x76F01ACA, __sceSasSetKeyOn
    PSP_IMPORT_FUNCTION sceSasCore, 0xA0CF2FA4, __sceSasSetKeyOff
    PSP_IMPORT_FUNCTION sceSasCore, 0xA3589D81, __sceSasCore
    PSP_IMPORT_MODULE_END sceSasCore
    PSP_IMPORT_MODULE sceAtrac3plus
    PSP_IMPORT_FUNCTION sceAtrac3plus, 0x0FAE370E, sceAtracSetHalfwayBufferAndGetID
    PSP_IMPORT_FUNCTION sceAtrac3plus, 0x61EB33F5, sceAtracReleaseAtracID
    PSP_IMPORT_FUNCTION sceAtrac3plus, 0x5D268707, sceAtracGetStreamDataInfo
    PSP_IMPORT_FUNCTION sceAtrac3plus, 0x7DB31251, sceAtracAddStreamData
    PSP_IMPORT_FUNCTION_WIDE sceAtrac3plus, 0x6A8C3CD5, sceAtracDecodeData
    PSP_IMPORT_FUNCTION sceAtrac3plus, 0x868120B5, sceAtracSetLoopNum
    PSP_IMPORT_MODULE_END sceAtrac3plus
    PSP_IMPORT_MODULE sceMpeg
    PSP_IMPORT_FUNCTION sceMpeg, 0x682A619B, sceMpegInit
    PSP_IMPORT_FUNCTION sceMpeg, 0x874624D6, sceMpegFinish
    PSP_IMPORT_FUNCTION sceMpeg, 0xD7A29F46, sceMpegRingbufferQueryMemSize
    PSP_IMPORT_FUNCTION_WIDE sceMpeg, 0x37295ED8, sceMpegRingbufferConstruct
    PSP_IMPORT_FUNCTION sceMpeg, 0x13407F13, sceMpegRingbufferDestruct
    PSP_IMPORT_FUNCTION sceMpeg, 0xB5F6DC87, sceMpegRingbufferAvailableSize
    PSP_IMPORT_FUNCTION sceMpeg, 0xB240A59E, sceMpegRingbufferPut
    PSP_IMPORT_FUNCTION sceMpeg, 0xD8C5F121, sceMpegCreate
    PSP_IMPORT_FUNCTION sceMpeg, 0x606A4649, sceMpegDelete
    PSP_IMPORT_FUNCTION sceMpeg, 0x21FF80E4, sceMpegQueryStreamOffset
    PSP_IMPORT_FUNCTION sceMpeg, 0x42560F23, sceMpegRegistStream
    PSP_IMPORT_FUNCTION sceMpeg, 0xA780CF7E, sceMpegMallocAvcEsBuf
    PSP_IMPORT_FUNCTION sceMpeg, 0xCEB870B1, sceMpegFreeAvcEsBuf
    PSP_IMPORT_FUNCTION sceMpeg, 0x167AFD9E, sceMpegInitAu
    PSP_IMPORT_FUNCTION sceMpeg, 0xFE246728, sceMpegGetAvcAu
    PSP_IMPORT_FUNCTION sceMpeg, 0xE1CE83A7, sceMpegGetAtracAu
    PSP_IMPORT_FUNCTION_WIDE sceMpeg, 0x0E3C2E9D, sceMpegAvcDecode
    PSP_IMPORT_FUNCTION sceMpeg, 0x800C44DF, sceMpegAtracDecode
    PSP_IMPORT_MODULE_END sceMpeg
