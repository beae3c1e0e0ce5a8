// The game's sound effect: one SAS voice playing SFX.VAG (raw VAG blocks written by the build's
// sample_data tool) each time the cross button goes down.
//
// sample_sas_start sets the synthesizer up at boot; the logic thread hands every pad reading to
// sample_sas_press; sample_sas_grain renders the next 256 stereo frames for the audio output.
#include "sample_game.h"

#define SFX_PATH "disc0:/PSP_GAME/USRDIR/" SFX_FILE

enum { sfx_voice = 0, sfx_capacity = 16384, full_volume = 4096, unity_pitch = 0x1000 };

static u32 sas_core[16] __attribute__((aligned(64)));
static u8 sfx[sfx_capacity] __attribute__((aligned(64)));
static i16 grain[2 * sas_grain] __attribute__((aligned(64)));
static int sfx_ready;
static u32 last_buttons;

// The effect's bytes, a whole number of blocks, or 0 when the file is missing or too large.
static int load_sound_effect(void) {
    const int fd = sceIoOpen(SFX_PATH, 1, 0);
    if (fd < 0) return 0;
    const int got = sceIoRead(fd, sfx, sfx_capacity);
    sceIoClose(fd);
    return got > 0 && got < sfx_capacity ? got & ~15 : 0;
}

int sample_sas_start(void) {
    const int size = load_sound_effect();
    if (__sceSasInit(sas_core, sas_grain, 1, 0, 44100) < 0 || size == 0) return -1;
    if (__sceSasSetVoice(sas_core, sfx_voice, sfx, size, 0) < 0 ||
        __sceSasSetPitch(sas_core, sfx_voice, unity_pitch) < 0 ||
        __sceSasSetVolume(sas_core, sfx_voice, full_volume, full_volume, 0, 0) < 0)
        return -1;
    sfx_ready = 1;
    return 0;
}

// A press restarts the effect from its beginning, also while it is still sounding.
void sample_sas_press(u32 buttons) {
    const u32 pressed = buttons & ~last_buttons;
    last_buttons = buttons;
    if (!sfx_ready || (pressed & button_cross) == 0) return;
    __sceSasSetKeyOff(sas_core, sfx_voice);
    __sceSasSetKeyOn(sas_core, sfx_voice);
}

const i16* sample_sas_grain(void) {
    if (__sceSasCore(sas_core, grain) < 0) memset(grain, 0, sizeof grain);
    return grain;
}
