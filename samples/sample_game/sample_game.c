// The sample game: boots like a game for the console, then runs its logic and render threads
// until Start is pressed. See sample_game.h for how the threads share the work.
#include "sample_game.h"

enum { sdk_version = 0x06060010 };
enum { vblank_interrupt = 30, vblank_sub = 15 };
enum { flag_packet = 1, flag_quit = 2 };
enum { wait_or = 0x01, wait_clear = 0x20 };
enum { pool_blocks = 2, list_words = 2048 };
enum { max_offset_x = 12, max_offset_y = 8 }; // tenths of a unit
static const float move_step = 0.05f;

static struct GameData data;
static int frame_sema, frame_flag, packet_pool, ge_callback = -1;
static struct FramePacket* mailbox; // the packet the render thread takes next
static volatile u32 vblank_ticks;   // counted by the vblank sub-interrupt handler
static volatile u32 lists_finished; // counted by the GE finish callback
static u32 display_list[list_words] __attribute__((aligned(16)));

static int vblank_handler(int sub, void* arg) {
    (void)sub, (void)arg;
    ++vblank_ticks;
    return -1;
}

static void list_finished(int id, void* arg) {
    (void)id, (void)arg;
    ++lists_finished;
}

static float clamp(float v, float limit) {
    return v > limit ? limit : v < -limit ? -limit : v;
}

// The stick counts once it leaves its dead zone; the d-pad gives full steps.
static float axis(u32 buttons, u32 negative, u32 positive, u8 stick) {
    float v = (buttons & positive) ? 1.0f : (buttons & negative) ? -1.0f : 0.0f;
    const int centred = (int)stick - 128;
    if (v == 0 && (centred > 40 || centred < -40)) v = (float)centred / 128.0f;
    return v;
}

static int logic_thread(u32 args, void* argp) {
    (void)args, (void)argp;
    float x = 0, y = 0;
    for (;;) {
        sceKernelWaitSema(frame_sema, 1, 0);
        struct PadRecord pad;
        sceCtrlReadBufferPositive(&pad, 1);
        if (pad.buttons & button_start) break;
        sample_sas_press(pad.buttons);
        x = clamp(x + move_step * axis(pad.buttons, button_left, button_right, pad.lx),
                  max_offset_x / 10.0f);
        y = clamp(y + move_step * axis(pad.buttons, button_down, button_up, 255 - pad.ly),
                  max_offset_y / 10.0f);
        struct FramePacket* packet;
        if (sceKernelAllocateFpl(packet_pool, (void**)&packet, 0) < 0) break;
        packet->ticks = vblank_ticks;
        packet->offset_x = x;
        packet->offset_y = y;
        // Game time is the count of vblanks seen: when a slow host makes the frame limiter
        // skip ahead, the clock (and the vblank counter) jumps, but the game moves on by one
        // frame, so what a frame shows depends on its number alone.
        packet->angle = (float)packet->ticks * 0.03f;
        mailbox = packet;
        sceKernelSetEventFlag(frame_flag, flag_packet);
    }
    sceKernelSetEventFlag(frame_flag, flag_quit);
    return sceKernelExitDeleteThread(0);
}

static int render_thread(u32 args, void* argp) {
    (void)args, (void)argp;
    const u32 edram = (u32)sceGeEdramGetAddr();
    const u32 framebuffers[2] = {edram, edram + 0x88000};
    int back = 0;
    for (;;) {
        u32 bits = 0;
        sceKernelWaitEventFlag(frame_flag, flag_packet | flag_quit, wait_or | wait_clear, &bits, 0);
        if (bits & flag_quit) break;
        struct FramePacket packet = *mailbox;
        sceKernelFreeFpl(packet_pool, mailbox);

        build_frame(display_list, &packet, framebuffers[back]);
        sceKernelDcacheWritebackAll();
        const int list = sceGeListEnQueue(display_list, 0, ge_callback, 0);
        if (list < 0) break;
        sceGeListSync(list, 0);
        sceDisplaySetFrameBuf((void*)framebuffers[back], 512, 3, 1);
        sceDisplayWaitVblankStart();
        back ^= 1;
        sceKernelSignalSema(frame_sema, 1);
    }
    sceGeDrawSync(0);
    return sceKernelExitDeleteThread(0);
}

static void start_threads(int* logic, int* render) {
    *logic = sceKernelCreateThread("logic", logic_thread, 0x18, 0x4000, 0, 0);
    *render = sceKernelCreateThread("render", render_thread, 0x20, 0x4000, 0, 0);
    sceKernelStartThread(*logic, 0, 0);
    sceKernelStartThread(*render, 0, 0);
}

static void set_up_system(void) {
    static struct {
        void (*signal_func)(int, void*);
        void* signal_arg;
        void (*finish_func)(int, void*);
        void* finish_arg;
    } callbacks = {0, 0, list_finished, 0};
    sceDisplaySetMode(0, 480, 272);
    ge_callback = sceGeSetCallback(&callbacks);
    sceCtrlSetSamplingCycle(0);
    sceCtrlSetSamplingMode(1);
    sceKernelRegisterSubIntrHandler(vblank_interrupt, vblank_sub, vblank_handler, 0);
    sceKernelEnableSubIntr(vblank_interrupt, vblank_sub);
    frame_sema = sceKernelCreateSema("frame", 0, 1, 1, 0);
    frame_flag = sceKernelCreateEventFlag("frame", 0, 0, 0);
    packet_pool = sceKernelCreateFpl("packets", 2, 0, sizeof(struct FramePacket), pool_blocks, 0);
}

static void tear_down_system(void) {
    sceKernelDisableSubIntr(vblank_interrupt, vblank_sub);
    sceKernelReleaseSubIntrHandler(vblank_interrupt, vblank_sub);
    sceGeUnsetCallback(ge_callback);
    sceKernelDeleteFpl(packet_pool);
    sceKernelDeleteEventFlag(frame_flag);
    sceKernelDeleteSema(frame_sema);
    release_scene();
    release_game_data();
}

// The loader's script places this section first, so the entry opens the executable.
__attribute__((section(".text.module_start"))) int module_start(u32 args, void* argp) {
    (void)args, (void)argp;
    sceKernelSetCompiledSdkVersion(sdk_version);
    load_game_data(&data);
    data.status = check_save(&data);
    sample_sas_start();
    build_scene(&data);
    sceDisplaySetMode(0, 480, 272);
    play_boot_movie((u32)sceGeEdramGetAddr());
    set_up_system();

    int logic, render;
    start_sound();
    start_music();
    start_threads(&logic, &render);
    sceKernelWaitThreadEnd(logic, 0);
    sceKernelWaitThreadEnd(render, 0);
    stop_music();
    stop_sound();
    tear_down_system();
    return sceKernelExitDeleteThread(0);
}
