// The sample game's shared declarations: the system functions it imports, the layout of its
// data files, and the state its threads hand to each other.
//
// The game runs three threads. The boot thread (module_start) loads the data, checks the
// save, plays the boot movie, starts the other two and waits for them to end; it also starts and
// stops the sound thread of sample_sound.c. The logic thread reads the pad once
// per frame and fills a frame packet taken from a fixed pool; the render thread turns each
// packet into a display list, runs it through the GE and shows the result at the next vblank.
// A semaphore paces the logic thread to the render thread, an event flag tells the render
// thread that a packet (or the order to stop) is waiting.
#ifndef SAMPLE_GAME_H
#define SAMPLE_GAME_H

typedef unsigned int u32;
typedef int i32;
typedef unsigned short u16;
typedef short i16;
typedef unsigned char u8;

/* Kernel */
int sceKernelSetCompiledSdkVersion(u32 version);
int sceKernelCreateThread(const char* name, int (*entry)(u32, void*), int priority, u32 stack,
                          u32 attr, void* option);
int sceKernelStartThread(int uid, u32 length, void* argp);
int sceKernelExitDeleteThread(int status);
int sceKernelWaitThreadEnd(int uid, u32* timeout);
int sceKernelDelayThread(u32 microseconds);
int sceKernelCreateSema(const char* name, u32 attr, int initial, int max, void* option);
int sceKernelDeleteSema(int uid);
int sceKernelSignalSema(int uid, int count);
int sceKernelWaitSema(int uid, int count, u32* timeout);
int sceKernelCreateEventFlag(const char* name, u32 attr, u32 bits, void* option);
int sceKernelDeleteEventFlag(int uid);
int sceKernelSetEventFlag(int uid, u32 bits);
int sceKernelWaitEventFlag(int uid, u32 bits, u32 mode, u32* result, u32* timeout);
int sceKernelCreateFpl(const char* name, int partition, u32 attr, u32 size, u32 count,
                       void* option);
int sceKernelAllocateFpl(int uid, void** block, u32* timeout);
int sceKernelFreeFpl(int uid, void* block);
int sceKernelDeleteFpl(int uid);
int sceKernelAllocPartitionMemory(int partition, const char* name, int type, u32 size, void* at);
void* sceKernelGetBlockHeadAddr(int uid);
int sceKernelFreePartitionMemory(int uid);
int sceKernelDcacheWritebackAll(void);
int sceKernelRegisterSubIntrHandler(int interrupt, int sub, void* handler, void* arg);
int sceKernelReleaseSubIntrHandler(int interrupt, int sub);
int sceKernelEnableSubIntr(int interrupt, int sub);
int sceKernelDisableSubIntr(int interrupt, int sub);

/* Files */
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, u32 size);
int sceIoClose(int fd);
int sceIoDopen(const char* path);
int sceIoDread(int fd, void* entry);
int sceIoDclose(int fd);

/* Display, GE, pad, savedata */
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* top, int stride, int format, int sync);
int sceDisplayWaitVblankStart(void);
void* sceGeEdramGetAddr(void);
int sceGeSetCallback(void* callback_data);
int sceGeUnsetCallback(int id);
int sceGeListEnQueue(const void* list, const void* stall, int callback_id, void* arg);
int sceGeListSync(int list_id, int mode);
int sceGeDrawSync(int mode);
int sceCtrlSetSamplingCycle(int cycle);
int sceCtrlSetSamplingMode(int mode);
int sceCtrlReadBufferPositive(void* records, int count);
int sceUtilitySavedataInitStart(void* params);
int sceUtilitySavedataUpdate(int arg);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataShutdownStart(void);

/* Sound */
int sceAudioChReserve(int channel, int samples, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);
int sceAudioSRCChReserve(int samples, int frequency, int channels);
int sceAudioSRCChRelease(void);
int sceAudioSRCOutputBlocking(int volume, void* buffer);
/* SAS synthesizer */
int sceAtracSetHalfwayBufferAndGetID(void* buffer, u32 read_size, u32 buffer_size);
int sceAtracReleaseAtracID(int id);
int sceAtracGetStreamDataInfo(int id, u32* write_at, u32* writable, u32* file_offset);
int sceAtracAddStreamData(int id, u32 bytes);
int sceAtracDecodeData(int id, i16* out, u32* samples, u32* finished, u32* frames_left);
int sceAtracSetLoopNum(int id, int loops);
int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetVolume(void* core, int voice, int left, int right, int effect_left, int effect_right);
int __sceSasSetPitch(void* core, int voice, int pitch);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
int __sceSasCore(void* core, void* out);
/* Movies */
int sceMpegInit(void);
int sceMpegFinish(void);
int sceMpegRingbufferQueryMemSize(int packets);
int sceMpegRingbufferConstruct(u32* ring, int packets, void* data, int size,
                               int (*callback)(void*, int, void*), void* arg);
int sceMpegRingbufferDestruct(u32* ring);
int sceMpegRingbufferAvailableSize(u32* ring);
int sceMpegRingbufferPut(u32* ring, int packets, int available);
int sceMpegCreate(u32* mpeg, void* data, int size, u32* ring);
int sceMpegDelete(u32* mpeg);
int sceMpegQueryStreamOffset(u32* mpeg, void* header, u32* offset);
int sceMpegRegistStream(u32* mpeg, int type, int number);
int sceMpegMallocAvcEsBuf(u32* mpeg);
int sceMpegFreeAvcEsBuf(u32* mpeg, int es);
int sceMpegInitAu(u32* mpeg, int es, u32* au);
int sceMpegGetAvcAu(u32* mpeg, int stream, u32* au, u32* attribute);
int sceMpegGetAtracAu(u32* mpeg, int stream, u32* au, u32* attribute);
int sceMpegAvcDecode(u32* mpeg, u32* au, int width, u32* buffer, int* got);
int sceMpegAtracDecode(u32* mpeg, u32* au, void* pcm, int init);

/* Pad buttons */
enum {
    button_start = 0x0008,
    button_up = 0x0010,
    button_right = 0x0020,
    button_down = 0x0040,
    button_left = 0x0080,
    button_cross = 0x4000,
};

struct PadRecord {
    u32 timestamp;
    u32 buttons;
    u8 lx, ly;
    u8 reserved[6];
};

/* The data files in USRDIR, written by the build's sample_data tool. */
#define TEXTURE_FILE "TEXTURE.BIN"
#define HUD_FILE "HUD.TBL"
#define SFX_FILE "SFX.VAG"
enum { sas_grain = 256 }; // stereo frames the synthesizer renders per call
enum { texture_side = 64, texture_bytes = texture_side * texture_side * 4 };
enum { hud_magic = 0x31445548 /* "HUD1" */, hud_max_items = 16 };

enum HudKind {
    hud_panel = 0,    // a flat rectangle
    hud_icon = 1,     // the texture
    hud_ticks = 2,    // a bar that grows with the vblank-handler count
    hud_position = 3, // a marker that follows the object's horizontal offset
    hud_status = 4,   // a square in the colour of the boot status
};

struct HudItem {
    i16 x, y, w, h;
    u32 colour; // A B G R from the high byte down, as the GE reads it
    u32 kind;
};

struct HudTable {
    u32 magic;
    u32 count;
    struct HudItem items[hud_max_items];
};

/* Boot status, shown by the status square. */
enum BootStatus {
    boot_saved = 0,    // no save was found: one was written
    boot_verified = 1, // the save of an earlier run was loaded and matches the data
    boot_failed = 2,   // data or save could not be used
};

struct GameData {
    const u32* texture; // 16-byte aligned, in the partition heap; 0 when missing
    struct HudTable hud;
    u32 texture_crc;
    u32 hud_crc;
    int files_listed; // entries dread returned for USRDIR
    int status;       // a BootStatus
};

/* One frame's worth of game state, handed from the logic thread to the render thread. */
struct FramePacket {
    u32 ticks;
    float offset_x, offset_y;
    float angle;
};

/* sample_data.c */
void load_game_data(struct GameData* data);
void release_game_data(void);
int check_save(const struct GameData* data);

/* sample_frame.c */
void build_scene(const struct GameData* data);
void release_scene(void);
// Writes the frame's display list at `list` (a few hundred words) and returns its end.
u32* build_frame(u32* list, const struct FramePacket* packet, u32 framebuffer);
extern u32 depth_buffer;

/* sample_sound.c: a sound thread that plays a melody until told to stop. */
void start_sound(void);
void stop_sound(void);
/* sample_music.c: a thread that streams the looping background music until told to stop. */
void start_music(void);
void stop_music(void);
/* sample_sas.c */
int sample_sas_start(void);
void sample_sas_press(u32 buttons);
// The next grain of the sound effect: sas_grain interleaved stereo frames.
const i16* sample_sas_grain(void);
/* sample_movie.c */
// Plays the boot movie into the framebuffer at `framebuffer` (512 pixels a row, 32-bit).
void play_boot_movie(u32 framebuffer);

/* sample_math.c */
void* memset(void* d, int c, unsigned n);
void* memcpy(void* d, const void* s, unsigned n);
u32 crc32(const void* bytes, u32 length);
float sine(float x);
float cosine(float x);
int text_equal(const char* a, const char* b);
void copy_text(char* to, const char* from, u32 size);

#endif
