// The game's data: its files in USRDIR, found by listing the folder, and its save.
#include "sample_game.h"

#define USRDIR "disc0:/PSP_GAME/USRDIR"

// Byte offsets into the raw entry that sceIoDread fills; the size is taken from its low 32 bits
// alone.
enum { dirent_size = 352, dirent_mode = 0, dirent_size_low = 8, dirent_name = 88 };
enum { mode_file = 0x2000 };

// A negative value means no block is held.
static int texture_block = -1;

// Lists USRDIR and returns the sizes of the two files the game needs (0 when absent).
static int list_usrdir(u32* texture_size, u32* hud_size) {
    static u8 entry[dirent_size];
    *texture_size = *hud_size = 0;
    const int dir = sceIoDopen(USRDIR);
    if (dir < 0) return 0;
    int listed = 0;
    // Both the end of the folder (0) and a read error (negative) stop the loop.
    while (sceIoDread(dir, entry) > 0) {
        // Counted before the file test, so folders are included in the returned number.
        ++listed;
        if ((*(u32*)(entry + dirent_mode) & mode_file) == 0) continue;
        const char* name = (const char*)(entry + dirent_name);
        const u32 size = *(u32*)(entry + dirent_size_low);
        if (text_equal(name, TEXTURE_FILE)) *texture_size = size;
        if (text_equal(name, HUD_FILE)) *hud_size = size;
    }
    sceIoDclose(dir);
    return listed;
}

// Returns the bytes read or a negative error. Callers compare the result with the exact size, so a
// short read fails like a missing file.
static int read_file(const char* path, void* buffer, u32 size) {
    const int fd = sceIoOpen(path, 1, 0);
    if (fd < 0) return fd;
    const int got = sceIoRead(fd, buffer, size);
    sceIoClose(fd);
    return got;
}

static int load_texture(struct GameData* data, u32 size) {
    // An absent file arrives as size 0 and is turned away here.
    if (size != texture_bytes) return 0;
    texture_block = sceKernelAllocPartitionMemory(2, "texture", 0, size + 16, 0);
    if (texture_block < 0) return 0;
    u32 at = (u32)sceKernelGetBlockHeadAddr(texture_block);
    // The 16 spare bytes pay for this rounding: a block at 0x08900104 gives 0x08900110.
    // bind_texture drops the low four address bits, so an unaligned texture would be sampled from
    // the wrong place.
    at = (at + 15) & ~15u;
    // On failure the block stays held until release_game_data, while data->texture remains null
    // and the cube is drawn untextured.
    if (read_file(USRDIR "/" TEXTURE_FILE, (void*)at, size) != (int)size) return 0;
    data->texture = (const u32*)at;
    data->texture_crc = crc32((const void*)at, size);
    return 1;
}

static int load_hud(struct GameData* data, u32 size) {
    struct HudTable* hud = &data->hud;
    if (size < 8 || size > sizeof *hud) return 0;
    if (read_file(USRDIR "/" HUD_FILE, hud, size) != (int)size) return 0;
    // The file must be exactly the 8-byte header plus its items. The limit on count also keeps
    // draw_hud within the sprite array, which is sized from hud_max_items.
    if (hud->magic != hud_magic || hud->count > hud_max_items ||
        8 + hud->count * sizeof(struct HudItem) != size)
        return 0;
    data->hud_crc = crc32(hud, size);
    return 1;
}

void load_game_data(struct GameData* data) {
    memset(data, 0, sizeof *data);
    u32 texture_size, hud_size;
    data->files_listed = list_usrdir(&texture_size, &hud_size);
    const int texture_ok = load_texture(data, texture_size);
    const int hud_ok = load_hud(data, hud_size);
    // load_hud reads straight into the table, so a rejected file can leave a nonzero count;
    // clearing it makes draw_hud draw no items.
    if (!hud_ok) data->hud.count = 0;
    data->status = texture_ok && hud_ok ? boot_saved : boot_failed;
}

// Resetting the id makes a second call do nothing. GameData still points into the freed block, so
// no frame may be drawn from it afterwards.
void release_game_data(void) {
    if (texture_block >= 0) sceKernelFreePartitionMemory(texture_block);
    texture_block = -1;
}

/* Savedata */

enum {
    param_size = 1536,
    param_result = 28,
    param_mode = 48,
    param_game = 60,
    param_save = 76,
    param_file = 100,
    param_buffer = 116,
    param_buffer_size = 120,
    param_data_size = 124,
};
enum { mode_load = 0, mode_save = 1 };
enum { status_running = 2, status_finished = 3 };
enum { result_no_data = 0x80110307 };
enum { save_magic = 0x5653534F /* "OSSV" */, save_version = 1 };

// Five 32-bit words without padding, which lets check_save compare records word by word.
struct SaveRecord {
    u32 magic;
    u32 version;
    u32 texture_crc;
    u32 hud_crc;
    u32 check; // crc32 of the words above
};

// Kept after run_savedata returns, because check_save then reads the data size from it.
static u8 params[param_size] __attribute__((aligned(4)));
static struct SaveRecord record;

static u32 word(u32 offset) {
    return *(u32*)(params + offset);
}

static void set_word(u32 offset, u32 value) {
    *(u32*)(params + offset) = value;
}

// Fills the parameter block, runs the utility to its end the way a game polls it, and
// returns the request's result.
static int run_savedata(u32 mode, u32 data_size) {
    memset(params, 0, sizeof params);
    set_word(0, param_size);
    set_word(param_mode, mode);
    copy_text((char*)params + param_game, "OMBR00001", 13);
    copy_text((char*)params + param_save, "DEMO0", 20);
    set_word(param_buffer, (u32)&record);
    set_word(param_buffer_size, sizeof record);
    set_word(param_data_size, data_size);
    if (sceUtilitySavedataInitStart(params) != 0) return -1;
    for (;;) {
        const int status = sceUtilitySavedataGetStatus();
        if (status == status_finished) break;
        if (status < 0) return status;
        // The utility advances through these updates while it is running; the 1000 microsecond
        // delay below lets other threads run between polls.
        if (status == status_running) sceUtilitySavedataUpdate(1);
        sceKernelDelayThread(1000);
    }
    sceUtilitySavedataShutdownStart();
    sceUtilitySavedataGetStatus();
    return (int)word(param_result);
}

static void seal(struct SaveRecord* r, const struct GameData* data) {
    r->magic = save_magic;
    r->version = save_version;
    r->texture_crc = data->texture_crc;
    r->hud_crc = data->hud_crc;
    // Computed last, over the 16 bytes of the four words set above.
    r->check = crc32(r, 16);
}

int check_save(const struct GameData* data) {
    if (data->status == boot_failed) return boot_failed;
    // Clears what an earlier call left, so old contents cannot pass for loaded data.
    memset(&record, 0, sizeof record);
    const int loaded = run_savedata(mode_load, 0);
    // No save exists yet, so one is written. The constant is above INT_MAX, hence the cast to
    // match the signed result.
    if (loaded == (int)result_no_data) {
        seal(&record, data);
        return run_savedata(mode_save, sizeof record) == 0 ? boot_saved : boot_failed;
    }
    // The load was requested with data size 0, so a matching size here was filled in by the
    // utility.
    if (loaded != 0 || word(param_data_size) != sizeof record) return boot_failed;
    struct SaveRecord expected;
    // The expected record comes from the files just loaded; if the texture or HUD file has changed
    // since the save, the checksums differ and the check fails.
    seal(&expected, data);
    const u32* a = (const u32*)&record;
    const u32* b = (const u32*)&expected;
    for (u32 i = 0; i < sizeof record / 4; ++i)
        if (a[i] != b[i]) return boot_failed;
    return boot_verified;
}
