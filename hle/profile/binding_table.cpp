/*
 * Lists the PSP system calls the profile answers and hands them to the runtime. Each row ties a
 * module name and a NID, the 32-bit number by which PSP imports identify a function, to a readable
 * name and a handler. binding_table exposes the constant array as a span, rows_before cuts a
 * prefix off a table at the first row of a module, and bind_rows registers whichever span it gets.
 * Row order therefore decides what rows_before returns. Several calls share one handler, so a
 * change to such a handler reaches each call bound to it.
 */
#include "hle/profile/binding_table.h"

#include "hle/atrac/atrac_handlers.h"
#include "hle/audio/audio_channels.h"
#include "hle/ctrl/controller.h"
#include "hle/display/display_state.h"
#include "hle/display/frame_path.h"
#include "hle/ge/ge_user.h"
#include "hle/io/file_handlers.h"
#include "hle/io/modules.h"
#include "hle/kernel/callbacks.h"
#include "hle/kernel/event_flags.h"
#include "hle/kernel/fixed_pools.h"
#include "hle/kernel/partition_memory.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/sub_interrupts.h"
#include "hle/kernel/system_memory.h"
#include "hle/kernel/thread_handlers.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "hle/profile/trivial_handlers.h"
#include "hle/rtc/rtc.h"
#include "hle/sas/handlers/sas_handlers.h"
#include "hle/utility/savedata.h"
#include "runtime/imports/hle_bridge.h"

namespace ombrel {

using namespace marlix;

namespace {

// These constants are the module strings of the rows. rows_before compares them by content, so a
// caller must pass exactly the same spelling. Names declared in ombrel hide equal names that the
// using directive brings in from marlix, so short ones such as io or audio mean these strings in
// the table.
constexpr const char* sysmem = "SysMemUserForUser";
// The CB forms of sleep, delay, semaphore wait and event flag wait share the handler of their
// plain form. On the PSP the CB forms also let callbacks run during the wait, a difference the
// table does not express. Two rows carry their NID as the name and go to return_zero_handler.
constexpr const char* threadman = "ThreadManForUser";
// Lock and try-lock of the volatile memory share one handler, and so do power lock and power
// unlock; the table draws no line between the two calls of either pair.
constexpr const char* suspend = "sceSuspendForUser";
// Only the GPI and GPO rows have handlers of their own. The eleven cache rows, for the data and
// instruction caches alike, go to return_zero_handler, so range and whole-cache calls are answered
// the same way.
constexpr const char* utils = "UtilsForUser";
// Peek and read share a handler for each of the three views: positive buttons, negative buttons
// and latch. On the PSP a buffer read waits for a fresh sample where a peek does not, so a change
// to these handlers must suit both calls.
constexpr const char* ctrl = "sceCtrl";
// Head and tail enqueue have separate handlers, as do list sync and draw sync, so a change to how
// lists are queued or waited for may be needed in two places.
constexpr const char* ge = "sceGe_user";
constexpr const char* intr = "InterruptManager";
// The four vblank waits, plain and start, each with its CB form, share process_vblank. On the PSP
// a plain wait returns at once inside the vblank interval, where a start wait holds out for the
// next one; here both take the same path.
constexpr const char* display = "sceDisplay";
// The four rows follow one savedata dialog: start it, poll its status and update it, then shut it
// down. No other utility dialog has a row.
constexpr const char* utility = "sceUtility";
// Both blocking outputs of the SRC and Output2 families go to audio_output_src_blocking. Their
// reserve calls keep separate handlers, and the SRC release is the only release row the two
// families have.
constexpr const char* audio = "sceAudio";
// The rows follow a streamed sound: set the halfway buffer and get an ID, decode, ask for stream
// info and add data as the buffer drains, then release the ID. No other row hands out an ID.
constexpr const char* atrac = "sceAtrac3plus";
// Zero, the answer of this module's single row, is what the PSP reports for a WLAN switch that is
// off.
constexpr const char* wlan = "sceWlanDrv";
// The plain core call and the one with mixing have a handler each, so a change to how voices are
// rendered has to hold for both. The leading underscores belong to the exported names.
constexpr const char* sas = "sceSasCore";
// Register and unregister both go to return_zero_handler; giving only one of them a real handler
// would split the pair.
constexpr const char* power = "scePower";
// Four of the six rows go to return_zero_handler. The medium check goes to return_one_handler, a
// nonzero answer telling the guest that a disc is present, and the drive status has a handler of
// its own.
constexpr const char* umd = "sceUmdUser";
constexpr const char* loadexec = "LoadExecForUser";
// Init and finish go to return_zero_handler. The other 22 rows bind the 22 handlers that
// mpeg_handlers.h declares, one row each; a handler added there needs a row here to be registered
// through this table.
constexpr const char* mpeg = "sceMpeg";
constexpr const char* modmgr = "ModuleMgrForUser";
// This module's rows stand in two groups, one before and one after the sceRtc rows. rows_before
// stops at the first group, so a cut at this name also drops the sceRtc rows and the second group
// with open, seek, read and close.
constexpr const char* io = "IoFileMgrForUser";
// The two conversions between UTC and local time share one handler, and so do the two
// current-clock calls; making local time differ from UTC would mean telling these calls apart.
constexpr const char* rtc = "sceRtc";

// clang-format off
constexpr BindingRow rows[] = {
    {sysmem, 0x7591C7DB, "sceKernelSetCompiledSdkVersion", sceKernelSetCompiledSdkVersion},
    {sysmem, 0xF77D77CB, "sceKernelSetCompilerVersion", return_zero_handler},
    {sysmem, 0xA291F107, "sceKernelMaxFreeMemSize", sceKernelMaxFreeMemSize},
    {sysmem, 0x237DBD4F, "sceKernelAllocPartitionMemory", sceKernelAllocPartitionMemory},
    {sysmem, 0x9D9A5BA1, "sceKernelGetBlockHeadAddr", sceKernelGetBlockHeadAddr},
    {sysmem, 0xB6D61D02, "sceKernelFreePartitionMemory", sceKernelFreePartitionMemory},

    {threadman, 0x446D8DE6, "sceKernelCreateThread", sceKernelCreateThread},
    {threadman, 0xF475845D, "sceKernelStartThread", sceKernelStartThread},
    {threadman, 0x809CE29B, "sceKernelExitDeleteThread", sceKernelExitDeleteThread},
    {threadman, 0x383F7BCC, "sceKernelTerminateDeleteThread", terminate_and_delete_thread},
    {threadman, 0x9FA03CD3, "sceKernelDeleteThread", delete_dormant_thread},
    {threadman, 0x9944F31F, "sceKernelSuspendThread", suspend_thread},
    {threadman, 0x75156E8F, "sceKernelResumeThread", resume_thread},
    {threadman, 0x293B45B8, "sceKernelGetThreadId", sceKernelGetThreadId},
    {threadman, 0x71BC9871, "sceKernelChangeThreadPriority", change_thread_priority},
    {threadman, 0x110DEC9A, "sceKernelUSec2SysClock", sceKernelUSec2SysClock},
    {threadman, 0xC8CD158C, "sceKernelUSec2SysClockWide", sceKernelUSec2SysClockWide},
    {threadman, 0xBA6B92E2, "sceKernelSysClock2USec", sceKernelSysClock2USec},
    {threadman, 0xE1619D7C, "sceKernelSysClock2USecWide", sceKernelSysClock2USecWide},
    {threadman, 0xDB738F35, "sceKernelGetSystemTime", sceKernelGetSystemTime},
    {threadman, 0x82BC5777, "sceKernelGetSystemTimeWide", sceKernelGetSystemTimeWide},
    {threadman, 0x369ED59D, "sceKernelGetSystemTimeLow", sceKernelGetSystemTimeLow},
    {threadman, 0x64D4540E, "0x64D4540E", return_zero_handler},
    {threadman, 0x8218B4DD, "0x8218B4DD", return_zero_handler},
    {threadman, 0xEA748E31, "sceKernelChangeCurrentThreadAttr", sceKernelChangeCurrentThreadAttr},
    {threadman, 0x9ACE131E, "sceKernelSleepThread", sleep_thread_handler},
    {threadman, 0x82826F70, "sceKernelSleepThreadCB", sleep_thread_handler},
    {threadman, 0xD59EAD2F, "sceKernelWakeupThread", wakeup_thread_handler},
    {threadman, 0xFCCFAD26, "sceKernelCancelWakeupThread", cancel_thread_wakeups},
    {threadman, 0xAA73C935, "sceKernelExitThread", exit_thread_with_status},
    {threadman, 0x278C0DF5, "sceKernelWaitThreadEnd", sceKernelWaitThreadEnd},
    {threadman, 0xCEADEB47, "sceKernelDelayThread", sceKernelDelayThread},
    {threadman, 0x68DA9E36, "sceKernelDelayThreadCB", sceKernelDelayThread},
    {threadman, 0xE81CAF8F, "sceKernelCreateCallback", sceKernelCreateCallback},
    {threadman, 0xEDBA5844, "sceKernelDeleteCallback", sceKernelDeleteCallback},
    {threadman, 0x349D6D6C, "sceKernelCheckCallback", check_thread_callbacks},
    {threadman, 0xD6DA4BA1, "sceKernelCreateSema", sceKernelCreateSema},
    {threadman, 0x28B6489C, "sceKernelDeleteSema", sceKernelDeleteSema},
    {threadman, 0x3F53E640, "sceKernelSignalSema", sceKernelSignalSema},
    {threadman, 0x4E3A1105, "sceKernelWaitSema", sceKernelWaitSema},
    {threadman, 0x6D212BAC, "sceKernelWaitSemaCB", sceKernelWaitSema},
    {threadman, 0x58B1F937, "sceKernelPollSema", poll_semaphore},
    {threadman, 0x55C20A00, "sceKernelCreateEventFlag", sceKernelCreateEventFlag},
    {threadman, 0xEF9E4C70, "sceKernelDeleteEventFlag", sceKernelDeleteEventFlag},
    {threadman, 0x1FB15A32, "sceKernelSetEventFlag", sceKernelSetEventFlag},
    {threadman, 0x812346E4, "sceKernelClearEventFlag", sceKernelClearEventFlag},
    {threadman, 0x402FCF22, "sceKernelWaitEventFlag", sceKernelWaitEventFlag},
    {threadman, 0x328C546A, "sceKernelWaitEventFlagCB", sceKernelWaitEventFlag},
    {threadman, 0x30FD48F0, "sceKernelPollEventFlag", sceKernelPollEventFlag},
    {threadman, 0xC07BB470, "sceKernelCreateFpl", sceKernelCreateFpl},
    {threadman, 0xD979E9BF, "sceKernelAllocateFpl", sceKernelAllocateFpl},
    {threadman, 0x623AE665, "sceKernelTryAllocateFpl", try_allocate_fpl_block},
    {threadman, 0xF6414A71, "sceKernelFreeFpl", free_fpl_block},
    {threadman, 0xED1410E0, "sceKernelDeleteFpl", delete_fpl},

    {suspend, 0x3E0271D3, "sceKernelVolatileMemLock", sceKernelVolatileMemLock},
    {suspend, 0xA14F40B2, "sceKernelVolatileMemTryLock", sceKernelVolatileMemLock},
    {suspend, 0xA569E425, "sceKernelVolatileMemUnlock", sceKernelVolatileMemUnlock},
    {suspend, 0xEADB1BD7, "sceKernelPowerLock", sceKernelPowerLock},
    {suspend, 0x3AEE7261, "sceKernelPowerUnlock", sceKernelPowerLock},
    {suspend, 0x090CCB3F, "sceKernelPowerTick", return_zero_handler},

    {utils, 0x37FB5C42, "sceKernelGetGPI", sceKernelGetGPI},
    {utils, 0x6AD345D7, "sceKernelSetGPO", sceKernelSetGPO},
    {utils, 0xBFA98062, "sceKernelDcacheInvalidateRange", return_zero_handler},
    {utils, 0x79D1C3FA, "sceKernelDcacheWritebackAll", return_zero_handler},
    {utils, 0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll", return_zero_handler},
    {utils, 0x3EE30821, "sceKernelDcacheWritebackRange", return_zero_handler},
    {utils, 0x34B9FA9E, "sceKernelDcacheWritebackInvalidateRange", return_zero_handler},
    {utils, 0x920F104A, "sceKernelIcacheInvalidateAll", return_zero_handler},
    {utils, 0xC2DF770E, "sceKernelIcacheInvalidateRange", return_zero_handler},
    {utils, 0x80001C4C, "sceKernelDcacheProbe", return_zero_handler},
    {utils, 0x16641D70, "sceKernelDcacheReadTag", return_zero_handler},
    {utils, 0x4FD31C9D, "sceKernelIcacheProbe", return_zero_handler},
    {utils, 0xFB05FAD0, "sceKernelIcacheReadTag", return_zero_handler},

    {ctrl, 0x6A2774F3, "sceCtrlSetSamplingCycle", ctrl_set_sampling_cycle},
    {ctrl, 0x02BAAD91, "sceCtrlGetSamplingCycle", ctrl_get_sampling_cycle},
    {ctrl, 0x1F4011E6, "sceCtrlSetSamplingMode", ctrl_set_sampling_mode},
    {ctrl, 0xDA6B76A1, "sceCtrlGetSamplingMode", ctrl_get_sampling_mode},
    {ctrl, 0x3A622550, "sceCtrlPeekBufferPositive", read_ctrl_buffer_positive},
    {ctrl, 0x1F803938, "sceCtrlReadBufferPositive", read_ctrl_buffer_positive},
    {ctrl, 0xC152080A, "sceCtrlPeekBufferNegative", read_ctrl_buffer_negative},
    {ctrl, 0x60B81F86, "sceCtrlReadBufferNegative", read_ctrl_buffer_negative},
    {ctrl, 0xB1D0E5CD, "sceCtrlPeekLatch", read_ctrl_latch},
    {ctrl, 0x0B588501, "sceCtrlReadLatch", read_ctrl_latch},

    {ge, 0xE47E40E4, "sceGeEdramGetAddr", sceGeEdramGetAddr},
    {ge, 0x1F6752AD, "sceGeEdramGetSize", sceGeEdramGetSize},
    {ge, 0xB77905EA, "sceGeEdramSetAddrTranslation", sceGeEdramSetAddrTranslation},
    {ge, 0xA4FC06A4, "sceGeSetCallback", set_ge_callback},
    {ge, 0x05DB22CE, "sceGeUnsetCallback", remove_ge_callback},
    {ge, 0xAB49E76A, "sceGeListEnQueue", enqueue_display_list_tail},
    {ge, 0x1C0D95A6, "sceGeListEnQueueHead", enqueue_display_list_head},
    {ge, 0x5FB86AB0, "sceGeListDeQueue", dequeue_display_list},
    {ge, 0xE0D68148, "sceGeListUpdateStallAddr", update_list_stall},
    {ge, 0x03444EB4, "sceGeListSync", sync_display_list},
    {ge, 0xB287BD61, "sceGeDrawSync", wait_ge_draw},
    {ge, 0xDC93CFEF, "sceGeGetCmd", read_ge_register},
    {ge, 0x438A385A, "sceGeSaveContext", store_ge_context},
    {ge, 0x0BF608FB, "sceGeRestoreContext", load_ge_context},

    {intr, 0xCA04A2B9, "sceKernelRegisterSubIntrHandler", register_sub_interrupt_handler},
    {intr, 0xD61E6961, "sceKernelReleaseSubIntrHandler", release_sub_interrupt_handler},
    {intr, 0xFB8E22EC, "sceKernelEnableSubIntr", enable_sub_interrupt},
    {intr, 0x8A389411, "sceKernelDisableSubIntr", disable_sub_interrupt},
    {intr, 0x5CB5A78B, "sceKernelSuspendSubIntr", suspend_sub_interrupts},
    {intr, 0x7860E0DC, "sceKernelResumeSubIntr", resume_sub_interrupts},
    {intr, 0xFC4374B8, "sceKernelIsSubInterruptOccurred", query_sub_interrupt_occurred},

    {display, 0x0E20F177, "sceDisplaySetMode", set_display_mode},
    {display, 0xDEA197D4, "sceDisplayGetMode", get_display_mode},
    {display, 0x289D82FE, "sceDisplaySetFrameBuf", set_display_framebuffer},
    {display, 0xEEDA2E54, "sceDisplayGetFrameBuf", get_display_framebuffer},
    {display, 0xDBA6C4C4, "sceDisplayGetFramePerSec", get_display_frame_rate},
    {display, 0x9C6EAAD7, "sceDisplayGetVcount", get_vblank_count},
    {display, 0x4D4E10EC, "sceDisplayIsVblank", in_vblank_interval},
    {display, 0x36CDFADE, "sceDisplayWaitVblank", process_vblank},
    {display, 0x8EB9EC49, "sceDisplayWaitVblankCB", process_vblank},
    {display, 0x984C27E7, "sceDisplayWaitVblankStart", process_vblank},
    {display, 0x46F186C3, "sceDisplayWaitVblankStartCB", process_vblank},
    {display, 0xB4F378FA, "sceDisplayIsForeground", return_one_handler},

    {utility, 0x50C4CD57, "sceUtilitySavedataInitStart", savedata_init_start},
    {utility, 0xD4B95FFB, "sceUtilitySavedataUpdate", savedata_update},
    {utility, 0x8874DBE0, "sceUtilitySavedataGetStatus", savedata_get_status},
    {utility, 0x9790B33C, "sceUtilitySavedataShutdownStart", savedata_shutdown_start},

    {audio, 0x5EC81C55, "sceAudioChReserve", audio_reserve_channel},
    {audio, 0x6FC46853, "sceAudioChRelease", audio_release_channel},
    {audio, 0xB011922F, "sceAudioGetChannelRestLength", audio_get_channel_rest},
    {audio, 0xCB2E439E, "sceAudioSetChannelDataLen", audio_set_channel_sample_count},
    {audio, 0x95FD0C2D, "sceAudioChangeChannelConfig", audio_set_channel_format},
    {audio, 0xB7E1D8E7, "sceAudioChangeChannelVolume", audio_set_channel_volume},
    {audio, 0xE2D56B2D, "sceAudioOutputPanned", audio_output_panned},
    {audio, 0x13F592BC, "sceAudioOutputPannedBlocking", audio_output_panned_blocking},
    {audio, 0x136CAF51, "sceAudioOutputBlocking", audio_output_blocking},
    {audio, 0x01562BA3, "sceAudioOutput2Reserve", audio_reserve_output2_channel},
    {audio, 0x38553111, "sceAudioSRCChReserve", audio_reserve_src_channel},
    {audio, 0x5C37C0AE, "sceAudioSRCChRelease", audio_release_src_channel},
    {audio, 0x2D53F36E, "sceAudioOutput2OutputBlocking", audio_output_src_blocking},
    {audio, 0xE0727056, "sceAudioSRCOutputBlocking", audio_output_src_blocking},

    {atrac, 0x0FAE370E, "sceAtracSetHalfwayBufferAndGetID", atrac_set_halfway_buffer},
    {atrac, 0x61EB33F5, "sceAtracReleaseAtracID", atrac_release_id},
    {atrac, 0x5D268707, "sceAtracGetStreamDataInfo", atrac_get_stream_info},
    {atrac, 0x7DB31251, "sceAtracAddStreamData", atrac_add_stream_data},
    {atrac, 0x6A8C3CD5, "sceAtracDecodeData", atrac_decode},
    {atrac, 0x9AE849A7, "sceAtracGetRemainFrame", atrac_get_remaining_frames},
    {atrac, 0xA554A158, "sceAtracGetBitrate", atrac_get_bitrate},
    {atrac, 0xA2BBA8BE, "sceAtracGetSoundSample", atrac_get_sound_sample},
    {atrac, 0xFAA4F89B, "sceAtracGetLoopStatus", atrac_get_loop_status},
    {atrac, 0x868120B5, "sceAtracSetLoopNum", atrac_set_loop_count},
    {atrac, 0xE88F759B, "sceAtracGetInternalErrorInfo", atrac_get_internal_error},
    {atrac, 0x2DD3E298, "sceAtracGetBufferInfoForResetting", atrac_get_reset_buffer_info},
    {atrac, 0x644E5607, "sceAtracResetPlayPosition", atrac_reset_position},

    {wlan, 0xD7763699, "sceWlanGetSwitchState", return_zero_handler},

    {sas, 0x42778A9F, "__sceSasInit", sas_init},
    {sas, 0x99944089, "__sceSasSetVoice", sas_set_voice},
    {sas, 0xB7660A23, "__sceSasSetNoise", sas_set_noise},
    {sas, 0xAD84D37F, "__sceSasSetPitch", sas_set_pitch},
    {sas, 0x440CA7D8, "__sceSasSetVolume", sas_set_volume},
    {sas, 0x019B25EB, "__sceSasSetADSR", sas_set_adsr},
    {sas, 0x9EC3676A, "__sceSasSetADSRmode", sas_set_adsr_mode},
    {sas, 0x5F9529F6, "__sceSasSetSL", sas_set_sustain_level},
    {sas, 0xCBCD4F79, "__sceSasSetSimpleADSR", sas_set_envelope_words},
    {sas, 0x76F01ACA, "__sceSasSetKeyOn", sas_key_on},
    {sas, 0xA0CF2FA4, "__sceSasSetKeyOff", sas_key_off},
    {sas, 0x787D04D5, "__sceSasSetPause", sas_set_pause},
    {sas, 0x2C8E6AB3, "__sceSasGetPauseFlag", sas_get_pause_flags},
    {sas, 0x68A46B95, "__sceSasGetEndFlag", sas_get_end_flags},
    {sas, 0x74AE582A, "__sceSasGetEnvelopeHeight", sas_get_envelope_height},
    {sas, 0x33D4AB37, "__sceSasRevType", sas_set_effect_type},
    {sas, 0x267A6DD2, "__sceSasRevParam", sas_set_effect_delay},
    {sas, 0xD5A229C9, "__sceSasRevEVOL", sas_set_effect_volume},
    {sas, 0xF983B186, "__sceSasRevVON", sas_set_effect_switches},
    {sas, 0xA3589D81, "__sceSasCore", sas_core},
    {sas, 0x50A14DFC, "__sceSasCoreWithMix", sas_core_with_mix},

    {power, 0x04B7766E, "scePowerRegisterCallback", return_zero_handler},
    {power, 0xDFA8BAF8, "scePowerUnregisterCallback", return_zero_handler},

    {umd, 0xAEE7404D, "sceUmdRegisterUMDCallBack", return_zero_handler},
    {umd, 0xBD2BDE07, "sceUmdUnRegisterUMDCallBack", return_zero_handler},
    {umd, 0x46EBB729, "sceUmdCheckMedium", return_one_handler},
    {umd, 0x6B4A146C, "sceUmdGetDriveStat", sceUmdGetDriveStat},
    {umd, 0x8EF08FCE, "sceUmdWaitDriveStat", return_zero_handler},
    {umd, 0xC6183D47, "sceUmdActivate", return_zero_handler},

    {loadexec, 0x4AC57943, "sceKernelRegisterExitCallback", return_zero_handler},

    {mpeg, 0x682A619B, "sceMpegInit", return_zero_handler},
    {mpeg, 0x874624D6, "sceMpegFinish", return_zero_handler},
    {mpeg, 0xD7A29F46, "sceMpegRingbufferQueryMemSize", mpeg_ring_query_memory_size},
    {mpeg, 0xC132E22F, "sceMpegQueryMemSize", mpeg_query_memory_size},
    {mpeg, 0x37295ED8, "sceMpegRingbufferConstruct", mpeg_ring_construct},
    {mpeg, 0xD8C5F121, "sceMpegCreate", mpeg_create},
    {mpeg, 0x21FF80E4, "sceMpegQueryStreamOffset", mpeg_query_stream_offset},
    {mpeg, 0x611E9E11, "sceMpegQueryStreamSize", mpeg_query_stream_size},
    {mpeg, 0x42560F23, "sceMpegRegistStream", mpeg_register_stream},
    {mpeg, 0x591A4AA2, "sceMpegUnRegistStream", mpeg_unregister_stream},
    {mpeg, 0x707B7629, "sceMpegFlushAllStream", mpeg_flush_streams},
    {mpeg, 0xA780CF7E, "sceMpegMallocAvcEsBuf", mpeg_reserve_es_buffer},
    {mpeg, 0xCEB870B1, "sceMpegFreeAvcEsBuf", mpeg_release_es_buffer},
    {mpeg, 0x167AFD9E, "sceMpegInitAu", mpeg_init_au},
    {mpeg, 0xF8DCB679, "sceMpegQueryAtracEsSize", mpeg_query_atrac_es_size},
    {mpeg, 0x800C44DF, "sceMpegAtracDecode", mpeg_decode_atrac},
    {mpeg, 0x0E3C2E9D, "sceMpegAvcDecode", mpeg_decode_avc},
    {mpeg, 0x740FCCD1, "sceMpegAvcDecodeStop", mpeg_stop_avc_decode},
    {mpeg, 0xE1CE83A7, "sceMpegGetAtracAu", mpeg_get_atrac_au},
    {mpeg, 0xFE246728, "sceMpegGetAvcAu", mpeg_get_avc_au},
    {mpeg, 0xB240A59E, "sceMpegRingbufferPut", mpeg_ring_put},
    {mpeg, 0xB5F6DC87, "sceMpegRingbufferAvailableSize", mpeg_ring_free_packets},
    {mpeg, 0x606A4649, "sceMpegDelete", mpeg_delete},
    {mpeg, 0x13407F13, "sceMpegRingbufferDestruct", mpeg_ring_destruct},

    {modmgr, 0xB7F46618, "sceKernelLoadModuleByID", sceKernelLoadModuleByID},
    {modmgr, 0x50F0C1EC, "sceKernelStartModule", sceKernelStartModule},
    {modmgr, 0xD1FF982A, "sceKernelStopModule", stop_module},
    {modmgr, 0x2E0911AA, "sceKernelUnloadModule", unload_module},

    {io, 0x54F5FB11, "sceIoDevctl", sceIoDevctl},
    {io, 0xB293727F, "sceIoChangeAsyncPriority", return_zero_handler},
    {io, 0xB29DDF9C, "sceIoDopen", sceIoDopen},
    {io, 0xE3EB004C, "sceIoDread", sceIoDread},
    {io, 0xEB092469, "sceIoDclose", sceIoDclose},

    {rtc, 0xC41C2853, "sceRtcGetTickResolution", rtc_tick_resolution},
    {rtc, 0x3F7AD767, "sceRtcGetCurrentTick", rtc_current_tick},
    {rtc, 0x6FF40ACC, "sceRtcGetTick", rtc_date_to_tick},
    {rtc, 0x7ED29E40, "sceRtcSetTick", rtc_tick_to_date},
    {rtc, 0x4CFA57B0, "sceRtcGetCurrentClock", rtc_current_clock},
    {rtc, 0xE7C27D1B, "sceRtcGetCurrentClockLocalTime", rtc_current_clock},
    {rtc, 0x34885E0D, "sceRtcConvertUtcToLocalTime", rtc_convert_utc_local},
    {rtc, 0x779242A2, "sceRtcConvertLocalTimeToUTC", rtc_convert_utc_local},
    {rtc, 0x9ED0AE87, "sceRtcCompareTick", rtc_compare_tick},

    {io, 0xACE946E8, "sceIoGetstat", sceIoGetstat},
    {io, 0x109F50BC, "sceIoOpen", sceIoOpen},
    {io, 0x27EB27B8, "sceIoLseek", sceIoLseek},
    {io, 0x68963324, "sceIoLseek32", sceIoLseek32},
    {io, 0x810C4BC3, "sceIoClose", sceIoClose},
    {io, 0x6A638D83, "sceIoRead", sceIoRead},
};
// clang-format on

} // namespace

// Returns a view, not a copy. The array is a namespace-scope constant, so the span stays usable
// for the whole run.
std::span<const BindingRow> binding_table() {
    return rows;
}

// Registers rows in table order by module string, NID and handler; the readable name is not passed
// on. A row with a null handler is skipped, which lets a table list a call without binding it. An
// empty span registers nothing, and a prefix from rows_before works as well as the full table.
void bind_rows(Runtime& rt, std::span<const BindingRow> table) {
    for (const BindingRow& row : table)
        if (row.handler != nullptr) register_hle(rt, row.module, row.nid, row.handler);
}

// Returns the rows ahead of the first one whose module equals the given name. In this table
// ThreadManForUser gives the 6 SysMemUserForUser rows, and sceSuspendForUser gives 54, those 6 and
// the 48 ThreadManForUser rows. The first row's own module gives an empty span. A name found
// nowhere gives the whole table, so a misspelt name cuts nothing off.
std::span<const BindingRow> rows_before(std::span<const BindingRow> table,
                                        std::string_view module) {
    // The loop tests the bound before it reads table[n], and leaves n at table.size() when no row
    // matches.
    std::size_t n = 0;
    while (n < table.size() && table[n].module != module) ++n;
    // The result shares the storage of the table passed in and must not outlive it.
    return table.first(n);
}

} // namespace ombrel
